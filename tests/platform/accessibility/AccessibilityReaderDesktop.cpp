#include "platform/accessibility/AtspiAccessibilityReader.h"

#include "TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <glib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 30000;
const QString kTitle = u"Quarterly report"_s;
const QString kText = u"Quarterly numbers are in, and they look good"_s;

// An element reference on the accessibility bus: its connection's name and its object path.
struct BusReference {
    QString name;
    QDBusObjectPath path;
};

const QDBusArgument &operator>>(const QDBusArgument &argument, BusReference &reference)
{
    argument.beginStructure();
    argument >> reference.name >> reference.path;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const BusReference &reference)
{
    argument.beginStructure();
    argument << reference.name << reference.path;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(BusReference)

namespace {

// Whether the accessibility registry lists an application of `processId`, asked without libatspi: the
// reader's first contact with it must be the one under test.
bool registryLists(qint64 processId)
{
    const QDBusReply<QString> address = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s, u"GetAddress"_s));
    if (!address.isValid())
        return false;
    QDBusConnection bus = QDBusConnection::connectToBus(address.value(), u"quorvel-test-a11y"_s);
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.a11y.atspi.Registry"_s,
                                                       u"/org/a11y/atspi/accessible/root"_s,
                                                       u"org.a11y.atspi.Accessible"_s, u"GetChildren"_s);
    const QDBusReply<QList<BusReference>> children = bus.call(call);
    if (!children.isValid())
        return false;
    for (const BusReference &child : children.value()) {
        const QDBusReply<uint> pid = bus.interface()->servicePid(child.name);
        if (pid.isValid() && qint64(pid.value()) == processId)
            return true;
    }
    return false;
}

// Iterates GLib's default main context, as Qt's event loop does on the GUI thread, until `done` holds or
// `limitMs` has passed.
bool iterateDefaultContextUntil(const std::function<bool()> &done, int limitMs)
{
    // Wakes the blocking iteration now and then, so that `done` is looked at whatever else comes.
    const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

// A GTK 3 test window of a test's own, ended with the test.
class OwnTextWindow : public QProcess
{
public:
    ~OwnTextWindow() override
    {
        kill();
        waitForFinished(kWaitMs);
    }
};

// A GTK 3 test window of the test's own, once it is shown and the accessibility registry lists it.
bool startTextWindow(QProcess &window, const QStringList &arguments)
{
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(qEnvironmentVariable("GTK3_TEXT_WINDOW"), arguments);
    if (!window.waitForStarted(kWaitMs))
        return false;
    if (!QTest::qWaitFor([&] { return window.canReadLine() || window.state() != QProcess::Running; }, kWaitMs)
        || !window.readLine().startsWith("ready"))
        return false;
    return QTest::qWaitFor([&] { return registryLists(window.processId()); }, kWaitMs);
}

// Whether the test window says its window has (`active` true) or has lost the keyboard focus, as its latest
// line tells; waits for that line within the bound.
bool windowBecomes(QProcess &window, bool active)
{
    const QByteArray wanted = active ? "active" : "inactive";
    QByteArray latest;
    return QTest::qWaitFor([&] {
        while (window.canReadLine())
            latest = window.readLine().trimmed();
        return latest == wanted;
    }, kWaitMs);
}

struct XcbDisconnect {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

} // namespace

// The accessibility reader against a GTK 3 window of the test's own. GTK 3 applications offer a reader a
// private connection, which libatspi attaches to GLib's default main context: while the GUI thread
// iterates that context, as Qt's does, it must not take the replies the reader waits for.
class AccessibilityReaderDesktopTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    QProcess m_window;
    qint64 m_pid = 0;

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs the desktop of scripts/with-desktop");
        qDBusRegisterMetaType<BusReference>();
        qDBusRegisterMetaType<QList<BusReference>>();
        m_env.emplace();
        QVERIFY2(!qEnvironmentVariableIsEmpty("GTK3_TEXT_WINDOW"),
                 "the GTK 3 test window was not built: GTK 3's headers are missing (scripts/setup test installs them)");
        m_window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_window.start(qEnvironmentVariable("GTK3_TEXT_WINDOW"), {kTitle, kText});
        QVERIFY(m_window.waitForStarted(kWaitMs));
        m_pid = m_window.processId();
        QTRY_VERIFY_WITH_TIMEOUT(m_window.canReadLine() || m_window.state() != QProcess::Running, kWaitMs);
        QVERIFY(m_window.readLine().startsWith("ready"));
        QTRY_VERIFY_WITH_TIMEOUT(registryLists(m_pid), kWaitMs);
    }

    void cleanupTestCase()
    {
        if (m_window.state() != QProcess::NotRunning) {
            m_window.kill();
            m_window.waitForFinished(kWaitMs);
        }
    }

    // The first contact is a warm-up, then reads follow, asked from another thread while this one
    // iterates the default context. The budget and call time-out leave a loaded machine room; a reply
    // taken by this thread would cost a call its whole time-out and fail it.
    void readsWhileTheGuiThreadIteratesTheDefaultContext()
    {
        AtspiAccessibilityReader reader(std::chrono::milliseconds(2500), std::chrono::milliseconds(1000));
        std::atomic<bool> warmed = false;
        std::atomic<bool> answered = false;
        QElapsedTimer timer;
        timer.start();
        reader.warmUp(m_pid, [&](bool a) {
            answered = a;
            warmed = true;
        });
        QVERIFY(iterateDefaultContextUntil([&] { return warmed.load(); }, kWaitMs));
        const qint64 warmUpMs = timer.elapsed();
        qInfo("warm-up in %lld ms", warmUpMs);
        QVERIFY(answered);
        QVERIFY2(warmUpMs <= 3500, qPrintable(QString::number(warmUpMs)));

        for (int read = 0; read < 20; ++read) {
            auto snapshot = std::async(std::launch::async, [&] { return reader.readApplication(m_pid); });
            QVERIFY(iterateDefaultContextUntil(
                [&] { return snapshot.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kWaitMs));
            const AccessibilitySnapshot result = snapshot.get();
            QCOMPARE(result.windowTitle, std::optional(kTitle));
            QVERIFY2(result.focusedElement, qPrintable(QString::number(result.focusedElementStatus)));
            QCOMPARE(result.focusedElement->text, std::optional(kText));
        }
    }

    // An application that owns its name on the bus but answers nothing (stopped): the warm-up ends within
    // its 3 s however many calls it makes, and a read within its budget, also the one behind the warm-up.
    void applicationThatNeverAnswersCostsNoMoreThanTheDeadlines()
    {
        constexpr std::chrono::milliseconds budget(300);
        AtspiAccessibilityReader reader(budget, std::chrono::milliseconds(1000));
        // The helper runs before the clock starts (starting it is not what is measured).
        QTRY_VERIFY_WITH_TIMEOUT(reader.readApplication(1).focusedElementStatus
                                     != int(AccessibilitySnapshot::NotAnswered),
                                 kWaitMs);
        QCOMPARE(::kill(pid_t(m_pid), SIGSTOP), 0);
        const auto resume = qScopeGuard([pid = m_pid] { ::kill(pid_t(pid), SIGCONT); });

        std::atomic<bool> warmed = false;
        std::atomic<bool> answered = true;
        std::atomic<qint64> warmUpMs = 0;
        QElapsedTimer timer;
        timer.start();
        reader.warmUp(m_pid, [&](bool a) {
            warmUpMs = timer.elapsed();
            answered = a;
            warmed = true;
        });
        // A read asked for meanwhile waits behind the warm-up within its own budget.
        QElapsedTimer readTimer;
        readTimer.start();
        const AccessibilitySnapshot during = reader.readApplication(m_pid);
        const qint64 duringMs = readTimer.elapsed();
        QVERIFY(QTest::qWaitFor([&] { return warmed.load(); }, kWaitMs));
        readTimer.restart();
        const AccessibilitySnapshot after = reader.readApplication(m_pid);
        const qint64 afterMs = readTimer.elapsed();
        qInfo("warm-up of a stopped application: %lld ms; reads %lld ms and %lld ms", warmUpMs.load(), duringMs,
              afterMs);
        QVERIFY(!answered);
        // 3 s, and the little it takes to tell this process.
        QVERIFY2(warmUpMs <= AtspiAccessibilityReader::kWarmUpTimeout.count() + 200, qPrintable(QString::number(warmUpMs)));
        // The budget, and the little it takes this thread to wake up at its end.
        for (const qint64 ms : {duringMs, afterMs})
            QVERIFY2(ms <= budget.count() + 50, qPrintable(QString::number(ms)));
        QVERIFY(!during.focusedElement && !after.focusedElement);

        // Running again, it is read again.
        QCOMPARE(::kill(pid_t(m_pid), SIGCONT), 0);
        QTRY_VERIFY_WITH_TIMEOUT(reader.readApplication(m_pid).focusedElement, kWaitMs);
    }

    // A warm-up that takes long (here of an application that answers nothing, as one busy building what it
    // exposes at its first contact) holds up no read of another application: that read is answered within
    // its own budget, with the text.
    void aReadDuringASlowWarmUpIsAnsweredInTime()
    {
        const QString otherText = u"Minutes of the meeting"_s;
        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(qEnvironmentVariable("GTK3_TEXT_WINDOW"), {u"Minutes"_s, otherText});
        QVERIFY(other.waitForStarted(kWaitMs));
        const auto endOther = qScopeGuard([&other] {
            other.kill();
            other.waitForFinished(kWaitMs);
        });
        QTRY_VERIFY_WITH_TIMEOUT(other.canReadLine() || other.state() != QProcess::Running, kWaitMs);
        QVERIFY(other.readLine().startsWith("ready"));
        QTRY_VERIFY_WITH_TIMEOUT(registryLists(other.processId()), kWaitMs);

        constexpr std::chrono::milliseconds budget(300);
        AtspiAccessibilityReader reader(budget, std::chrono::milliseconds(1000));
        const auto readsOther = [&] {
            const AccessibilitySnapshot snapshot = reader.readApplication(other.processId());
            return snapshot.focusedElement && snapshot.focusedElement->text == std::optional(otherText);
        };
        QTRY_VERIFY_WITH_TIMEOUT(readsOther(), kWaitMs);

        QCOMPARE(::kill(pid_t(m_pid), SIGSTOP), 0);
        const auto resume = qScopeGuard([pid = m_pid] { ::kill(pid_t(pid), SIGCONT); });
        std::atomic<bool> warmed = false;
        reader.warmUp(m_pid, [&](bool) { warmed = true; });
        for (int read = 0; read < 3; ++read) {
            QElapsedTimer timer;
            timer.start();
            const bool answered = readsOther();
            const qint64 elapsed = timer.elapsed();
            qInfo("read during the warm-up: %lld ms", elapsed);
            QVERIFY(answered);
            QVERIFY2(elapsed <= budget.count() + 50, qPrintable(QString::number(elapsed)));
        }
        QVERIFY(!warmed); // the warm-up was under way all along
        QVERIFY(QTest::qWaitFor([&] { return warmed.load(); }, kWaitMs));
    }

    // Another client's keyboard grab (the role key's own, at every press) takes the focus from the window for
    // a moment: GTK deactivates it and unflags its focused text. A read asked for in that moment still
    // gives the text, once the grab is over. The grab is in place, and the window has let the focus go,
    // before the read is asked for; it ends 20 ms after.
    void readsTheTextThroughAKeyboardGrab()
    {
        const QString text = u"Dear Sam, the grab lasts twenty milliseconds"_s;
        OwnTextWindow window;
        QVERIFY(startTextWindow(window, {u"Letter"_s, text}));
        AtspiAccessibilityReader reader(std::chrono::milliseconds(2500), std::chrono::milliseconds(1000));
        QVERIFY(windowBecomes(window, true));
        QTRY_VERIFY_WITH_TIMEOUT(reader.readApplication(window.processId()).focusedElement, kWaitMs);

        const std::unique_ptr<xcb_connection_t, XcbDisconnect> display(xcb_connect(nullptr, nullptr));
        QVERIFY(!xcb_connection_has_error(display.get()));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(display.get())).data->root;
        const std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)> grab(
            xcb_grab_keyboard_reply(display.get(),
                                    xcb_grab_keyboard(display.get(), 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                                      XCB_GRAB_MODE_ASYNC),
                                    nullptr),
            &std::free);
        QVERIFY(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
        QVERIFY(windowBecomes(window, false));

        QElapsedTimer timer;
        timer.start();
        auto snapshot = std::async(std::launch::async, [&] { return reader.readApplication(window.processId()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the grab's length, not a wait for an event
        xcb_ungrab_keyboard(display.get(), XCB_CURRENT_TIME);
        QVERIFY(xcb_flush(display.get()) > 0);
        const AccessibilitySnapshot result = snapshot.get();
        qInfo("a read through a 20 ms keyboard grab: %lld ms", timer.elapsed());
        QVERIFY2(result.focusedElement, qPrintable(QString::number(result.focusedElementStatus)));
        QCOMPARE(result.focusedElement->text, std::optional(text));
    }

    // The look again is only for a window the focus has left: an active window whose focus is on nothing is
    // answered at once, not at the end of the budget.
    void anActiveWindowWithoutAFocusedElementIsAnsweredAtOnce()
    {
        OwnTextWindow window;
        QVERIFY(startTextWindow(window, {u"Empty"_s, u"Nothing here takes the focus"_s, u"unfocused"_s}));
        constexpr std::chrono::milliseconds budget(2500);
        AtspiAccessibilityReader reader(budget, std::chrono::milliseconds(1000));
        QVERIFY(windowBecomes(window, true));
        // The first contact, which is not what is measured.
        QTRY_VERIFY_WITH_TIMEOUT(reader.readApplication(window.processId()).windowTitle == std::optional(u"Empty"_s),
                                 kWaitMs);
        QElapsedTimer timer;
        timer.start();
        const AccessibilitySnapshot snapshot = reader.readApplication(window.processId());
        const qint64 elapsed = timer.elapsed();
        qInfo("a read of an active window without a focused element: %lld ms", elapsed);
        QVERIFY(!snapshot.focusedElement);
        QCOMPARE(snapshot.focusedElementStatus, int(AccessibilitySnapshot::NoFocusedElement));
        QVERIFY2(elapsed < budget.count() / 4, qPrintable(QString::number(elapsed)));
    }

    // The helper process is ours to lose: killed, it is started again at the next read. The window read is
    // the test's own, shown last and so active: the window manager need not give the focus back to the shared
    // one when the windows of earlier tests close.
    void helperThatDiedIsStartedAgain()
    {
        const QString text = u"Read before and after the helper died"_s;
        OwnTextWindow window;
        QVERIFY(startTextWindow(window, {u"Again"_s, text}));
        QVERIFY(windowBecomes(window, true));
        AtspiAccessibilityReader reader(std::chrono::milliseconds(2500), std::chrono::milliseconds(1000));
        const auto readsText = [&] {
            const AccessibilitySnapshot snapshot = reader.readApplication(window.processId());
            return snapshot.focusedElement && snapshot.focusedElement->text == std::optional(text);
        };
        QTRY_VERIFY_WITH_TIMEOUT(readsText(), kWaitMs);
        const auto helper = reader.helperProcessId();
        QVERIFY(helper);
        QCOMPARE(::kill(pid_t(*helper), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(readsText(), kWaitMs);
        QVERIFY(reader.helperProcessId() && *reader.helperProcessId() != *helper);
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    AccessibilityReaderDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AccessibilityReaderDesktop.moc"
