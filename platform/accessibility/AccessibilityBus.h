#pragma once

#include <QObject>
#include <QString>

class QSettings;

// Browsers and Electron applications expose their windows on the accessibility bus only while its
// "IsEnabled" status is true, which outside GNOME nothing sets unless a screen reader runs. This sets it,
// as screen readers do, for as long as it lives, unless the user preference "exposeAccessibility" is false;
// then the status is left as it is.
//
// The status outlives the process: the bus's launcher keeps it in the user's desktop settings
// (org.gnome.desktop.interface toolkit-accessibility). So when it was off, a marker file says so from
// before it is switched on until it is off again: at the end of this object (the application's quit), or,
// after a quit that never ran (kill -9), at the next start: by the next quit when that start sets it again,
// at once when that start is told to leave it alone.
//
// Start-up does not wait: the status is asked for and set in the background (needs a Qt event loop) and
// failures are logged. Only the restore at the end waits, at most a second, for the bus.
class AccessibilityExposure final
{
public:
    // An empty `markerPath` means `defaultMarkerPath()`.
    explicit AccessibilityExposure(const QSettings *userDefaults, QString markerPath = {});
    ~AccessibilityExposure();
    AccessibilityExposure(const AccessibilityExposure &) = delete;
    AccessibilityExposure &operator=(const AccessibilityExposure &) = delete;

    // "$XDG_DATA_HOME/Quorvel/accessibility-enabled-by-quorvel".
    [[nodiscard]] static QString defaultMarkerPath();

private:
    void switchOn();

    QString m_markerPath;
    QObject m_calls; // the context of the answers still awaited; they are dropped with it
};
