#pragma once

// Says in the log what ended the process when it ends without a quit. Qt's platform plugin ends the process
// with exit() when its display connection breaks (the X server went away, or the Wayland compositor and its
// XWayland with it); then only exit handlers run, and without this nothing of ours would say why Quorvel is
// gone. The handler then ends the process at once (status 1), before static storage is destroyed under the
// threads still running. A meeting under way is left as a kill leaves it, for the next start to finish.
namespace ExitReport {

// Installs the exit handler, once. Call it once the application object exists: exit handlers run in the
// reverse order of their installation, so this one runs while Qt's logging still stands.
void install();

// The application quits as asked: the handler says nothing.
void noteQuit();

// A display connection of our own broke (DisplayLostHandler): says in the log that the display went away and
// ends the process at once with status 1, as the exit handler does. Xlib calls it from inside the call that met
// the broken connection, which may come before Qt's own connection has noticed.
[[noreturn]] void displayLost();

} // namespace ExitReport
