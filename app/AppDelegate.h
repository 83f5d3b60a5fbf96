#pragma once

#include <QList>

class QWindow;

// What happens when the user starts Quorvel again while it runs.
class AppDelegate
{
public:
    // True leaves the reopen to the default behaviour; false when the main window was brought back.
    bool applicationShouldHandleReopen(const QList<QWindow *> &windows, bool hasVisibleWindows);
};
