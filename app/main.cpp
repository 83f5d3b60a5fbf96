#include "app/DisplayPlatform.h"
#include "app/ExitReport.h"
#include "app/KestrinApp.h"
#include "app/PlatformEnvironment.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "core/AppVersion.h"
#include "platform/BrokenPipes.h"
#include "platform/PrivateFiles.h"
#include "platform/ToolkitCaches.h"

#include <QApplication>

#include <cstdio>
#include <optional>
#include <vector>

// Xlib last: its macros clash with Qt's names.
#include <X11/Xlib.h>

int main(int argc, char *argv[])
{
    // First, before Qt opens its own Xlib display: the key watch uses Xlib on a thread of its own.
    XInitThreads();
    // Before anything is made: Qt's own files included.
    const mode_t userUmask = keepNewFilesPrivate();
    ignoreBrokenPipes();
    if (const char *message = missingDisplayMessage()) {
        std::fputs(message, stderr);
        return 1;
    }
    std::optional<DisplayProbe> displayProbe(std::in_place);
    if (!displayProbe->message().isEmpty()) {
        std::fputs(displayProbe->message().constData(), stderr);
        return 1;
    }
    std::vector<char *> qtArguments(argv, argv + argc);
    char platformOption[] = "-platform";
    char xcb[] = "xcb";
    if (asksForXcb() && !qtArguments.empty())
        qtArguments.insert(qtArguments.begin() + 1, {platformOption, xcb});
    qtArguments.push_back(nullptr);
    int qtArgumentCount = int(qtArguments.size()) - 1;
    // The libraries' caches follow the verdict on the cache root before the application object starts them.
    const ToolkitCaches toolkitCaches = ToolkitCaches::followCacheRootVerdict();
    // Qt takes "-platform xcb" out of the arguments: the ones forwarded to a running instance are the user's.
    QApplication application(qtArgumentCount, qtArguments.data());
    displayProbe.reset();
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
    ExitReport::install();
    logDisplayPlatform();

    PlatformEnvironment platform(userUmask, toolkitCaches.userVariables());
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
    const int status = application.exec();
    ExitReport::noteQuit();
    return status;
}
