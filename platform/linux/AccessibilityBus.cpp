#include "platform/linux/AccessibilityBus.h"

#include "platform/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QSettings>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcAccessibilityBus, "AccessibilityBus")

void exposeApplicationsToAccessibility(const QSettings *userDefaults)
{
    if (userDefaults && !userDefaults->value(u"exposeAccessibility"_s, true).toBool()) {
        qCInfo(lcAccessibilityBus, "exposeAccessibility is false: the accessibility bus status is left alone");
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcAccessibilityBus, "No session bus: applications are not asked to expose their text");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                       u"org.freedesktop.DBus.Properties"_s, u"Set"_s);
    call << u"org.a11y.Status"_s << u"IsEnabled"_s << QVariant::fromValue(QDBusVariant(true));
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher *finished) {
        if (finished->isError()) {
            qCWarning(lcAccessibilityBus, "The accessibility bus refused to be enabled: %s",
                      qUtf8Printable(finished->error().message()));
        }
        finished->deleteLater();
    });
}
