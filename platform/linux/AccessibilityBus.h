#pragma once

class QSettings;

// Browsers and Electron applications expose their windows on the accessibility bus only while its
// "IsEnabled" status is true, which outside GNOME nothing sets unless a screen reader runs. Sets it, as
// screen readers do, unless the user preference "exposeAccessibility" is false; then the status is left
// as it is. Returns at once; a failure is logged. Needs a Qt event loop for the answer.
void exposeApplicationsToAccessibility(const QSettings *userDefaults);
