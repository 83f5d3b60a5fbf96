#include "app/ExitReport.h"

#include "platform/DisplayConnection.h"
#include "platform/Logging.h"

#include <atomic>
#include <cstdlib>

QUORVEL_LOGGING_CATEGORY(lcExit, "App")

namespace {

// Process-wide by nature: an exit handler and a message handler have no other way to learn that the quit
// was ours.
std::atomic_bool quitting{false};
std::atomic_bool installed{false};
std::atomic_flag reported = ATOMIC_FLAG_INIT;
QtMessageHandler qtHandler = nullptr;

enum class Cause { Unknown, DisplayGone };

[[noreturn]] void endWithoutQuitting(Cause cause)
{
    if (!reported.test_and_set()) {
        if (cause == Cause::DisplayGone || applicationDisplayConnectionBroken()) {
            qCWarning(lcExit, "The X display went away (its X server, or the Wayland compositor running XWayland, "
                              "ended): Quorvel ends without quitting; a meeting under way is finished at the next "
                              "start");
        } else {
            qCWarning(lcExit, "Quorvel ends without quitting (its display connection or a library ended the "
                              "process); a meeting under way is finished at the next start");
        }
    }
    // The exit() that would follow (Qt's or Xlib's, on a display gone away) destroys static storage while the
    // render, microphone and pool threads still run on it, and crashes: end here instead, as a kill would,
    // with the status those give.
    std::_Exit(1);
}

void atExit()
{
    if (!quitting.load())
        endWithoutQuitting(Cause::Unknown);
}

// Qt warns that the X11 connection broke just before it calls exit(): libraries loaded after the exit
// handler was installed (the OpenGL driver's) would tear their statics down before it ran.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (qtHandler)
        qtHandler(type, context, message);
    if (type != QtDebugMsg && type != QtInfoMsg && !quitting.load() && !reported.test()
        && applicationDisplayConnectionBroken())
        endWithoutQuitting(Cause::Unknown);
}

} // namespace

namespace ExitReport {

void install()
{
    if (installed.exchange(true))
        return;
    // Made before the handler is installed, so that it is destroyed after the handler ran.
    Q_UNUSED(lcExit());
    std::atexit(atExit);
    qtHandler = qInstallMessageHandler(messageHandler);
}

void noteQuit()
{
    quitting.store(true);
}

void displayLost()
{
    if (quitting.load()) {
        // What is left of the quit (the tap's restore of its key, the windows' teardown) needs the display.
        if (!reported.test_and_set())
            qCWarning(lcExit, "The X display went away while Quorvel was quitting");
        std::_Exit(1);
    }
    endWithoutQuitting(Cause::DisplayGone);
}

} // namespace ExitReport
