// The dictation key held over applications people use, with the real application on the X11 desktop of
// scripts/with-desktop (Xvfb and openbox): the window in front keeps its focus through the hold, the keys
// typed meanwhile reach it, and the X server's auto-repeat of the key, which Quorvel turns off while it runs,
// is as it was after Quorvel has gone, also after a kill.
//
// The server repeats a key held through XTest as it repeats a physical one: the repeat is XKB's, in the
// server, for whatever keyboard device the press came from (here the XTest one), at the server's delay and
// rate (660 ms, then 25 a second under Xvfb). So a key held with `xdotool keydown` for 2.5 s is pressed
// again about 45 times, unless its own repeat is off.
#include "KeyRepeatProbe.h"
#include "RunningQuorvel.h"
#include "StartedApplication.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>

#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Xlib last: its macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = RunningQuorvel::kWaitMs;
constexpr qint64 kHoldMs = 2500;

int xdotool(const QStringList &arguments)
{
    return QProcess::execute(u"xdotool"_s, arguments);
}

// The test's own connection to the display: what the server says of windows, and the focus events of the
// window it watches.
class TestDisplay
{
public:
    TestDisplay()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~TestDisplay()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    TestDisplay(const TestDisplay &) = delete;
    TestDisplay &operator=(const TestDisplay &) = delete;

    [[nodiscard]] bool isOpen() const { return m_display != nullptr; }

    // The window the window manager calls active.
    [[nodiscard]] std::optional<Window> activeWindow() const
    {
        unsigned char *bytes = nullptr;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        std::optional<Window> window;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display),
                               XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &bytes)
                == Success
            && bytes) {
            if (count == 1 && format == 32 && *reinterpret_cast<const Window *>(bytes) != None)
                window = *reinterpret_cast<const Window *>(bytes);
            XFree(bytes);
        }
        return window;
    }

    // The window the window manager calls active, when its class is `windowClass`.
    [[nodiscard]] std::optional<Window> activeWindowOf(const QString &windowClass) const
    {
        const std::optional<Window> window = activeWindow();
        if (!window)
            return std::nullopt;
        XClassHint hint{};
        if (!XGetClassHint(m_display, *window, &hint))
            return std::nullopt;
        const bool matches = QString::fromLocal8Bit(hint.res_class) == windowClass;
        XFree(hint.res_name);
        XFree(hint.res_class);
        return matches ? window : std::nullopt;
    }
    [[nodiscard]] QString title(Window window) const
    {
        QString text;
        unsigned char *bytes = nullptr;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(m_display, "UTF8_STRING", False), &type, &format, &count, &after, &bytes)
                == Success
            && bytes) {
            text = QString::fromUtf8(reinterpret_cast<const char *>(bytes), int(count));
            XFree(bytes);
        }
        return text;
    }

    // From now on the window's focus changes are counted.
    void watchFocus(Window window)
    {
        m_watched = window;
        XSelectInput(m_display, window, FocusChangeMask);
        XSync(m_display, False);
    }
    // The times the watched window lost the focus since the last call, up to everything the server had done
    // when this was asked: its FocusOut events of any mode (a grab's included), but for those of detail
    // NotifyPointer, which tell the window under the pointer that the focus, elsewhere, moved (a grab of the
    // whole keyboard sends a pair of each while the pointer is over the window).
    // Each as "mode/detail" (Xlib's numbers), in the order they came.
    [[nodiscard]] QStringList focusLossesSince()
    {
        XSync(m_display, False);
        QStringList losses;
        XEvent event;
        while (XCheckTypedWindowEvent(m_display, m_watched, FocusOut, &event)) {
            if (event.xfocus.detail != NotifyPointer)
                losses.append(u"%1/%2"_s.arg(event.xfocus.mode).arg(event.xfocus.detail));
        }
        while (XCheckTypedWindowEvent(m_display, m_watched, FocusIn, &event)) {
        }
        return losses;
    }

private:
    Display *m_display;
    Window m_watched = None;
};

// One thread of a child process held still through ptrace while the others run on, as a long piece of work holds
// it: the thread whose id is the process's own is the GUI thread. Goes on again at the end of this object.
class StoppedThread
{
public:
    explicit StoppedThread(pid_t thread)
        : m_thread(thread)
    {
        if (::ptrace(PTRACE_SEIZE, m_thread, nullptr, nullptr) != 0)
            return;
        m_seized = true;
        int status = 0;
        m_stopped = ::ptrace(PTRACE_INTERRUPT, m_thread, nullptr, nullptr) == 0
            && ::waitpid(m_thread, &status, __WALL) == m_thread && WIFSTOPPED(status);
    }
    ~StoppedThread() { (void)goOn(); }
    StoppedThread(const StoppedThread &) = delete;
    StoppedThread &operator=(const StoppedThread &) = delete;

    [[nodiscard]] bool isStopped() const { return m_stopped; }
    [[nodiscard]] bool goOn()
    {
        if (!std::exchange(m_seized, false))
            return false;
        m_stopped = false;
        return ::ptrace(PTRACE_DETACH, m_thread, nullptr, nullptr) == 0;
    }

private:
    pid_t m_thread;
    bool m_seized = false;
    bool m_stopped = false;
};

} // namespace

class RoleKeyHoldDesktopTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::unique_ptr<TestDisplay> m_x;
    std::unique_ptr<KeyRepeatProbe> m_keys;

    [[nodiscard]] QString notePath() const
    {
        return m_folder.filePath(u"data/Quorvel/role-key-repeat-off-by-quorvel"_s);
    }

    // Quorvel first: its main window comes up in front at the start, the application's then takes its place
    // (once Quorvel's is there, so that it cannot take the focus later).
    [[nodiscard]] bool startWithItsWindowInFront(RunningQuorvel &quorvel) const
    {
        return quorvel.start() && quorvel.waitFor([&] {
            const std::optional<Window> active = m_x->activeWindow();
            return active && m_x->title(*active) == u"Quorvel"_s;
        });
    }

    // What the application saved of its document (mousepad's, after Ctrl+S) comes to be `expected`.
    [[nodiscard]] static bool savedAs(const QString &document, const QByteArray &expected, int waitMs = kWaitMs)
    {
        if (xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+s"_s}) != 0)
            return false;
        return QTest::qWaitFor([&] {
            QFile file(document);
            return file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == expected;
        }, waitMs);
    }

    // Quorvel running, then mousepad in front of it with `document`, empty.
    [[nodiscard]] bool startOverMousepad(RunningQuorvel &quorvel, std::optional<StartedApplication> &mousepad,
                                         const QString &document) const
    {
        QFile empty(document);
        if (!empty.open(QIODevice::WriteOnly))
            return false;
        empty.close();
        if (!startWithItsWindowInFront(quorvel)) {
            qWarning("Quorvel's main window did not come up");
            return false;
        }
        mousepad.emplace(u"mousepad"_s, QStringList{document});
        return quorvel.waitFor([&] { return m_x->activeWindowOf(u"Mousepad"_s).has_value(); });
    }

    static void setRoleKeyPreference(const QString &keysymName)
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, u"Quorvel"_s, u"Quorvel"_s);
        if (keysymName.isEmpty())
            settings.remove(u"fnRoleKey"_s);
        else
            settings.setValue(u"fnRoleKey"_s, keysymName);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("QUORVEL_BINARY"), "QUORVEL_BINARY is not set");
        QVERIFY(m_folder.isValid());
        QVERIFY(RunningQuorvel::useOwnHome(m_folder.path()));
        m_x = std::make_unique<TestDisplay>();
        m_keys = std::make_unique<KeyRepeatProbe>();
        QVERIFY(m_x->isOpen() && m_keys->isOpen());
        QVERIFY2(m_keys->globalRepeatOn(), "the X server's auto-repeat is off: a held key would not repeat anyway");
    }

    // The keys repeat, as on a server where no Quorvel ran: earlier tests in this desktop session may have
    // killed one that had turned their repeat off (the note that would have turned it on again was in their
    // own data folder).
    // The letter typed during a hold does not repeat: on a loaded machine its release can come after the
    // server's repeat delay, and the application would get a row of them (63 in one run at load 20).
    void init()
    {
        for (const char *key : {"Menu", "F9"})
            m_keys->setRepeat(m_keys->keycode(key), true);
        m_keys->setRepeat(m_keys->keycode("q"), false);
    }

    void cleanup()
    {
        xdotool({u"keyup"_s, u"Menu"_s});
        setRoleKeyPreference({});
        init();
        m_keys->setRepeat(m_keys->keycode("q"), true);
    }

    void holdingTheKeyLeavesTheFocusAlone_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("windowClass");
        QTest::newRow("mousepad (GTK 3)") << u"mousepad"_s << u"Mousepad"_s;
        QTest::newRow("Chromium, a page with a text area") << u"chromium"_s << u"Chromium"_s;
    }

    // The key held for 2.5 s over the window in front, then a letter typed before it is let go: the window
    // loses the focus at most once (when the key goes down) rather than with every repeat, and the letter
    // reaches it.
    void holdingTheKeyLeavesTheFocusAlone()
    {
        QFETCH(QString, program);
        QFETCH(QString, windowClass);
        // What reaches the application: mousepad's document, saved; the page's text area, shown in its title
        // with the number of times the page was told it lost the focus.
        const QString document = m_folder.filePath(u"document.txt"_s);
        QFile::remove(document);
        QStringList arguments{document};
        if (program == u"chromium") {
            const QString page = m_folder.filePath(u"page.html"_s);
            QFile file(page);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<!doctype html><meta charset=utf-8><title>page</title><textarea id=t autofocus></textarea>"
                       "<script>let blurs = 0; const show = () => { document.title = `typed:${t.value} blurs:${blurs}`; };"
                       "t.focus(); t.addEventListener('input', show);"
                       "window.addEventListener('blur', () => { ++blurs; show(); }); show();</script>");
            file.close();
            arguments = {u"--user-data-dir="_s + m_folder.filePath(u"chromium"_s), u"--no-first-run"_s,
                         u"--no-default-browser-check"_s, u"--disable-gpu"_s, u"--disable-quic"_s,
                         u"--disable-background-networking"_s, u"--disable-component-update"_s,
                         u"--disable-sync"_s, u"--password-store=basic"_s, u"--ozone-platform=x11"_s,
                         u"file://"_s + page};
            if (::geteuid() == 0)
                arguments.prepend(u"--no-sandbox"_s); // Chromium refuses to run as root with its sandbox
        } else {
            QFile empty(document);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        RunningQuorvel quorvel;
        QVERIFY2(startWithItsWindowInFront(quorvel), "Quorvel's main window did not come up");
        StartedApplication application(program, arguments);
        std::optional<Window> window;
        QVERIFY2(quorvel.waitFor([&] { return (window = m_x->activeWindowOf(windowClass)).has_value(); }),
                 qPrintable(program + u" showed no window in front"_s));
        if (program == u"chromium")
            QVERIFY(quorvel.waitFor([&] { return m_x->title(*window).startsWith(u"typed:"_s); }));
        // The pointer over the window, as when the user has just clicked into it.
        QVERIFY(xdotool({u"mousemove"_s, u"--window"_s, QString::number(*window), u"100"_s, u"100"_s}) == 0);
        m_x->watchFocus(*window);
        (void)m_x->focusLossesSince();

        QElapsedTimer held;
        QVERIFY(xdotool({u"keydown"_s, u"Menu"_s}) == 0);
        held.start();
        QVERIFY(quorvel.waitFor([&] { return quorvel.logCount(u"fn DOWN"_s) == 1; }));
        // The hold is a real duration. The letter comes at its end: a key pressed ends the repeat of the one
        // held before it.
        QTest::qWait(int(std::max<qint64>(0, kHoldMs - held.elapsed())));
        QVERIFY(xdotool({u"key"_s, u"q"_s}) == 0);
        QVERIFY(xdotool({u"keyup"_s, u"Menu"_s}) == 0);
        QVERIFY(quorvel.waitFor([&] { return quorvel.logCount(u"fn UP"_s) == 1; }));
        const QStringList losses = m_x->focusLossesSince();
        qInfo("%s lost the focus %lld times in a hold of %lld ms", qPrintable(program), losses.size(), held.elapsed());
        QVERIFY2(losses.size() <= 1, qPrintable(u"the window lost the focus %1 times (mode/detail: %2)"_s.arg(losses.size())
                                                    .arg(losses.join(u", "_s))));
        // The letter cancelled the recording, as another key does, and reached the application.
        QCOMPARE(quorvel.logCount(u"fn+other key"_s), 1);
        if (program == u"chromium") {
            QTRY_VERIFY_WITH_TIMEOUT(m_x->title(*window).startsWith(u"typed:q "_s), kWaitMs);
            qInfo("page: %s", qPrintable(m_x->title(*window)));
            QVERIFY2(m_x->title(*window).startsWith(u"typed:q blurs:0"_s)
                         || m_x->title(*window).startsWith(u"typed:q blurs:1"_s),
                     qPrintable(m_x->title(*window)));
        } else {
            QVERIFY(savedAs(document, "q"));
        }
    }

    // Quorvel slow to read the key's press (stopped here; building its first overlay can take as long on a
    // busy machine): a letter typed meanwhile waits in the X server and then reaches the application, and
    // cancels the recording, rather than going to Quorvel alone through the key's grab.
    void aLetterTypedBeforeThePressIsReadReachesTheApplication()
    {
        const QString document = m_folder.filePath(u"slow.txt"_s);
        RunningQuorvel quorvel;
        std::optional<StartedApplication> mousepad;
        QVERIFY(startOverMousepad(quorvel, mousepad, document));

        const auto pid = pid_t(quorvel.process().processId());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        auto goOn = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        QVERIFY(xdotool({u"keydown"_s, u"Menu"_s}) == 0);
        QVERIFY(xdotool({u"key"_s, u"q"_s}) == 0);
        goOn.dismiss();
        QCOMPARE(::kill(pid, SIGCONT), 0);
        QVERIFY(quorvel.waitFor([&] { return quorvel.logCount(u"fn+other key"_s) == 1; }));
        QVERIFY(xdotool({u"keyup"_s, u"Menu"_s}) == 0);
        QVERIFY(quorvel.waitFor([&] { return quorvel.logCount(u"fn UP"_s) == 1; }));
        QVERIFY(savedAs(document, "q"));
    }

    // Only Quorvel's GUI thread stopped, the rest of it running: the key's press and release, then letters,
    // reach the application while that thread still stands, rather than waiting in the X server for it; once it
    // goes on it hears the press and the release, each once.
    void aStoppedGuiThreadHoldsNoKey()
    {
        const QString document = m_folder.filePath(u"busy.txt"_s);
        RunningQuorvel quorvel;
        std::optional<StartedApplication> mousepad;
        QVERIFY(startOverMousepad(quorvel, mousepad, document));

        StoppedThread guiThread(pid_t(quorvel.process().processId()));
        QVERIFY2(guiThread.isStopped(), qPrintable(u"ptrace: "_s + QString::fromLocal8Bit(std::strerror(errno))));
        QVERIFY(xdotool({u"keydown"_s, u"Menu"_s}) == 0);
        QVERIFY(xdotool({u"keyup"_s, u"Menu"_s}) == 0);
        QVERIFY(xdotool({u"type"_s, u"abc"_s}) == 0);
        QVERIFY2(savedAs(document, "abc", 10000), "the keys waited for Quorvel's stopped GUI thread");
        QCOMPARE(quorvel.logCount(u"fn DOWN"_s), 0);
        QVERIFY(guiThread.goOn());

        // The tap's recording is too short: its end is the last the press and the release bring.
        QVERIFY(quorvel.waitFor([&] { return quorvel.logCount(u"[PIPELINE] Recording too short"_s) == 1; }));
        QCOMPARE(quorvel.logCount(u"fn DOWN"_s), 1);
        QCOMPARE(quorvel.logCount(u"fn UP"_s), 1);
    }

    void keyRepeatComesBackAfterAKill_data()
    {
        QTest::addColumn<QString>("nextRoleKey");
        QTest::newRow("the same dictation key") << QString();
        QTest::newRow("another dictation key at the next start") << u"F9"_s;
    }

    // Quorvel killed (-9) while it has the key's repeat off: the server keeps the setting, and the next start
    // puts it back from its note, also when it watches another key now; its quit puts back its own.
    void keyRepeatComesBackAfterAKill()
    {
        QFETCH(QString, nextRoleKey);
        const int menu = m_keys->keycode("Menu");
        const int f9 = m_keys->keycode("F9");
        {
            RunningQuorvel first;
            QVERIFY(first.start());
            QVERIFY(!m_keys->repeats(menu));
            QVERIFY(m_keys->repeats(f9));
            struct stat note {};
            QVERIFY(::stat(QFile::encodeName(notePath()).constData(), &note) == 0);
            QCOMPARE(note.st_mode & 07777, 0600u);
            first.process().kill();
            QVERIFY(first.process().waitForFinished(kWaitMs));
        }
        QVERIFY(!m_keys->repeats(menu)); // what the note is for

        setRoleKeyPreference(nextRoleKey);
        RunningQuorvel next;
        QVERIFY(next.start());
        if (!nextRoleKey.isEmpty()) {
            QVERIFY(m_keys->repeats(menu));
            QVERIFY(!m_keys->repeats(f9));
        }
        next.process().terminate();
        QVERIFY(next.process().waitForFinished(kWaitMs));
        QCOMPARE(next.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(next.process().exitCode(), 0);
        QVERIFY(m_keys->repeats(menu));
        QVERIFY(m_keys->repeats(f9));
        QVERIFY(!QFileInfo::exists(notePath()));
    }
};

QTEST_MAIN(RoleKeyHoldDesktopTest)
#include "RoleKeyHoldDesktop.moc"
