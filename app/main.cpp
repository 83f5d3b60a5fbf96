#include "app/KestrinApp.h"
#include "app/PlatformEnvironment.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "core/AppVersion.h"

#include <QApplication>

int main(int argc, char *argv[])
{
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
