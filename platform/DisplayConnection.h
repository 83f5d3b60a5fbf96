#pragma once

// Whether the display connection of the application's Qt platform has broken: on xcb, the X server went
// away (or, in a Wayland session, the compositor and its XWayland with it). False on other platforms and
// while the connection stands. GUI thread, or an exit handler while the application object still exists.
[[nodiscard]] bool applicationDisplayConnectionBroken();

// Ends the process when a display connection of our own breaks. Xlib survives no I/O error on a display: once
// it has called this, it ends the process itself with exit(), whose exit handlers would tear libraries down
// under the threads still running. The application passes the one that says so in its log and ends at once.
// Must not return.
using DisplayLostHandler = void (*)();
