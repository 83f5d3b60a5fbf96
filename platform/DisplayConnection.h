#pragma once

// Whether the display connection of the application's Qt platform has broken: on xcb, the X server went
// away (or, in a Wayland session, the compositor and its XWayland with it). False on other platforms and
// while the connection stands. GUI thread, or an exit handler while the application object still exists.
[[nodiscard]] bool applicationDisplayConnectionBroken();
