#include "platform/linux/AccessibilityBus.h"

#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QDBusMessage statusCall(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                       u"org.freedesktop.DBus.Properties"_s, method);
    call << u"org.a11y.Status"_s << u"IsEnabled"_s;
    return call;
}

std::optional<bool> isEnabled()
{
    const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(statusCall(u"Get"_s));
    if (!reply.isValid())
        return std::nullopt;
    return reply.value().variant().toBool();
}

bool setEnabled(bool enabled)
{
    QDBusMessage call = statusCall(u"Set"_s);
    call << QVariant::fromValue(QDBusVariant(enabled));
    return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
}

} // namespace

// The accessibility bus of scripts/with-desktop's session (at-spi-bus-launcher), whose "IsEnabled" status
// starts false as on any desktop without a screen reader.
class AccessibilityBusDesktopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected() || !isEnabled())
            QSKIP("needs the session and accessibility buses of scripts/with-desktop");
    }

    void cleanupTestCase()
    {
        // Other tests of the session read applications that expose themselves only while it is true.
        setEnabled(true);
    }

    void statusFollowsThePreference_data()
    {
        QTest::addColumn<QVariant>("preference");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("no preference: enabled") << QVariant() << true;
        QTest::newRow("true") << QVariant(u"true"_s) << true;
        QTest::newRow("false: left as it is") << QVariant(u"false"_s) << false;
    }

    void statusFollowsThePreference()
    {
        QFETCH(QVariant, preference);
        QFETCH(bool, enabled);
        TestEnvironment environment;
        if (preference.isValid())
            environment.userDefaults().setValue(u"exposeAccessibility"_s, preference);
        QVERIFY(setEnabled(false));

        LogCapture log;
        exposeApplicationsToAccessibility(&environment.userDefaults());
        if (enabled) {
            QTRY_COMPARE_WITH_TIMEOUT(isEnabled(), std::optional(true), 30000);
        } else {
            QCOMPARE(isEnabled(), std::optional(false)); // nothing was sent: no answer to wait for
            QCOMPARE(log.texts(u"AccessibilityBus"_s),
                     QStringList{u"exposeAccessibility is false: the accessibility bus status is left alone"_s});
        }
    }
};

QTEST_GUILESS_MAIN(AccessibilityBusDesktopTest)
#include "AccessibilityBusDesktop.moc"
