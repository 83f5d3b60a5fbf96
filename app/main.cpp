#include "app/KestrinApp.h"
#include "app/PlatformEnvironment.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "core/AppVersion.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// Without an X display Qt's platform plugin aborts with a core-dump message; say plainly what is missing
// instead. A platform chosen explicitly (tests run on "offscreen") is left to Qt.
const char *missingDisplayMessage()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strcmp(platform, "xcb") != 0)
        return nullptr;
    if (isSet("DISPLAY"))
        return nullptr;
    if (isSet("WAYLAND_DISPLAY"))
        return "quorvel: needs an X11 display, and this Wayland session has none: start XWayland or log in to an "
               "X11 session\n";
    return "quorvel: needs an X11 session, and DISPLAY is not set\n";
}

} // namespace

int main(int argc, char *argv[])
{
    if (const char *message = missingDisplayMessage()) {
        std::fputs(message, stderr);
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationVersion(appVersionString());
    QApplication::setDesktopFileName(QStringLiteral("quorvel"));
    // The tray item keeps the application alive when its windows are closed.
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = application.arguments().mid(1);
    SingleInstance instance(SingleInstance::defaultName());
    if (instance.forwardToRunningInstance(arguments))
        return 0;

    PlatformEnvironment platform;
    KestrinApp app(platform.environment());
    instance.listen();
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &app, &KestrinApp::handleArguments);
    QObject::connect(&app, &KestrinApp::quitRequested, &application, &QApplication::quit, Qt::QueuedConnection);
    // Log-out, shut-down and Ctrl+C quit as "Quit Quorvel" does: a meeting under way keeps its audio.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::received, &app, &KestrinApp::quit);
    app.showScenes();
    if (!arguments.isEmpty())
        app.handleArguments(arguments);
    return application.exec();
}
