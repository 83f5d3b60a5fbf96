#include "app/DisplayPlatform.h"

#include <QHash>
#include <QTest>

using namespace Qt::StringLiterals;

// Which Qt platform the application asks for, and when it refuses to start, by the session's variables.
class DisplayPlatformTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void platformBySession_data()
    {
        QTest::addColumn<QString>("qtPlatform");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<bool>("asksForXcb");
        QTest::addColumn<bool>("opensXDisplay"); // and so is connected to first
        QTest::addColumn<QString>("message");
        const QString noXWayland = u"quorvel: needs an X11 display, and this Wayland session has none: start "
                                   "XWayland or log in to an X11 session\n"_s;
        QTest::newRow("X11 session: Qt's default is xcb already") << QString() << u":0"_s << QString() << false << true << QString();
        QTest::newRow("Wayland session with XWayland: xcb") << QString() << u":1"_s << u"wayland-1"_s << true << true << QString();
        QTest::newRow("Wayland session without XWayland: says so")
            << QString() << QString() << u"wayland-1"_s << false << false << noXWayland;
        QTest::newRow("the user's choice of Wayland holds") << u"wayland"_s << u":1"_s << u"wayland-1"_s << false << false << QString();
        QTest::newRow("the user's xcb without XWayland: says so")
            << u"xcb"_s << QString() << u"wayland-1"_s << false << false << noXWayland;
        QTest::newRow("the user's xcb") << u"xcb"_s << u":1"_s << u"wayland-1"_s << false << true << QString();
        QTest::newRow("offscreen needs no display") << u"offscreen"_s << QString() << QString() << false << false << QString();
        QTest::newRow("no session at all")
            << QString() << QString() << QString() << false << false << u"quorvel: needs an X11 session, and DISPLAY is not set\n"_s;
    }

    void platformBySession()
    {
        QFETCH(QString, qtPlatform);
        QFETCH(QString, display);
        QFETCH(QString, waylandDisplay);
        QFETCH(bool, asksForXcb);
        QFETCH(bool, opensXDisplay);
        QFETCH(QString, message);
        const QHash<QByteArray, QByteArray> variables{{"QT_QPA_PLATFORM", qtPlatform.toUtf8()},
                                                      {"DISPLAY", display.toUtf8()},
                                                      {"WAYLAND_DISPLAY", waylandDisplay.toUtf8()}};
        const EnvironmentLookup environment = [&variables](const char *name) { return variables.value(name); };
        QCOMPARE(::asksForXcb(environment), asksForXcb);
        QCOMPARE(::opensXDisplay(environment), opensXDisplay);
        const char *said = missingDisplayMessage(environment);
        QCOMPARE(said ? QString::fromUtf8(said) : QString(), message);
    }
};

QTEST_GUILESS_MAIN(DisplayPlatformTest)
#include "DisplayPlatform.moc"
