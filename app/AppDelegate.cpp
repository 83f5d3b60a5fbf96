#include "app/AppDelegate.h"

#include <QWindow>

bool AppDelegate::applicationShouldHandleReopen(const QList<QWindow *> &windows, bool hasVisibleWindows)
{
    if (hasVisibleWindows)
        return true;
    for (QWindow *window : windows) {
        if (window->objectName() == u"main") {
            if (window->windowStates() & Qt::WindowMinimized)
                window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->requestActivate();
            return false;
        }
    }
    return true;
}
