// The context of the first dictation into a window that has just become active, with the real binary on the
// X11 desktop of scripts/with-desktop (Xvfb and openbox): the text already in the focused field goes to the
// backend as the screen text of that first dictation, not only of the ones after it.
//
// The press comes a fixed time after the window became active: that time is what the user gives Quorvel,
// and so the behaviour under test. It is a minimum, counted from the moment this test sees the activation;
// the check is on the first dictation's context alone.
#include "platform/x11/XcbSession.h"

#include "RunningQuorvel.h"
#include "StartedApplication.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = RunningQuorvel::kWaitMs;
// From the window's activation to the press.
constexpr std::chrono::milliseconds kActiveBeforePress{2000};
const QString kDocument = u"Quarterly numbers are in"_s;
// The documents open in the editor already running.
constexpr int kDrafts = 60;

int xdotool(const QStringList &arguments)
{
    return QProcess::execute(u"xdotool"_s, arguments);
}

// The window manager's _NET_ACTIVE_WINDOW as this test's own connection hears it change.
class ActivationWatch
{
public:
    ActivationWatch()
        : m_session(XcbSession::open({}))
    {
        if (!m_session)
            return;
        m_activeWindow = m_session->atom("_NET_ACTIVE_WINDOW");
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_session->connection(), m_session->root(), XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_session->connection());
    }

    [[nodiscard]] bool isOpen() const { return m_session != nullptr; }

    // The title of the active window.
    [[nodiscard]] QString activeTitle()
    {
        const auto active = m_session->property32(m_session->root(), m_activeWindow, XCB_ATOM_WINDOW);
        if (!active || active->empty() || active->front() == XCB_WINDOW_NONE)
            return {};
        return m_session->textProperty(active->front(), "_NET_WM_NAME").value_or(QString());
    }

    // Waits for a change that makes a window of `processId` the active one, other than the window active at
    // the change before; true once it came, with `since` started as it was read.
    [[nodiscard]] bool waitForActivationOf(qint64 processId, QElapsedTimer &since)
    {
        return QTest::qWaitFor([&] {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_session->connection())) {
                const bool changed = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
                                     && reinterpret_cast<xcb_property_notify_event_t *>(event)->atom == m_activeWindow;
                std::free(event);
                const xcb_window_t before = m_lastActive;
                if (changed && activeProcess() == processId && m_lastActive != before) {
                    since.start();
                    return true;
                }
            }
            return false;
        }, kWaitMs);
    }

private:
    // The process of the active window, which it keeps in m_lastActive.
    std::optional<qint64> activeProcess()
    {
        const auto active = m_session->property32(m_session->root(), m_activeWindow, XCB_ATOM_WINDOW);
        m_lastActive = active && !active->empty() ? active->front() : xcb_window_t(XCB_WINDOW_NONE);
        if (m_lastActive == XCB_WINDOW_NONE)
            return std::nullopt;
        return m_session->processOf(m_lastActive);
    }

    std::unique_ptr<XcbSession> m_session;
    xcb_atom_t m_activeWindow = XCB_ATOM_NONE;
    xcb_window_t m_lastActive = XCB_WINDOW_NONE;
};

} // namespace

class FirstPressContextDesktopTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the desktop of scripts/with-desktop");
        QVERIFY2(!qEnvironmentVariableIsEmpty("QUORVEL_BINARY"), "QUORVEL_BINARY is not set");
        QVERIFY(m_folder.isValid());
        QVERIFY(RunningQuorvel::useOwnHome(m_folder.path()));
    }

    // GNOME Text Editor (GTK 4) cannot search its own tree: its text view lies some ninety elements in, further
    // than a press's read gets on a loaded machine. The window with the document opens while Quorvel runs, as
    // a new editor or as a new window of one that has run for a while (whose other window Quorvel has read
    // before); the role key is held 2 s after that window became active.
    void theFirstDictationIntoANewWindowCarriesItsText_data()
    {
        QTest::addColumn<bool>("editorRunning");
        QTest::newRow("a new editor") << false;
        QTest::newRow("a new window of a running editor") << true;
    }

    void theFirstDictationIntoANewWindowCarriesItsText()
    {
        QFETCH(bool, editorRunning);
        // A document of its own for each row: the editor may show one it has had open in its old window.
        const QString document = m_folder.filePath(u"numbers-%1.txt"_s.arg(editorRunning ? u"window"_s : u"editor"_s));
        {
            QFile file(document);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kDocument.toUtf8());
        }
        ActivationWatch activations;
        QVERIFY(activations.isOpen());
        // Quorvel's main window comes up in front first, so that it cannot take the editor's place later.
        RunningQuorvel quorvel;
        QVERIFY(quorvel.start());
        QVERIFY(quorvel.waitFor([&] { return activations.activeTitle() == u"Quorvel"_s; }));
        const QList<std::pair<QString, QString>> renderer{{u"GSK_RENDERER"_s, u"cairo"_s}};
        QElapsedTimer sinceActive;
        std::unique_ptr<StartedApplication> running;
        std::unique_ptr<StartedApplication> editor;
        if (editorRunning) {
            // One instance on the session bus, with drafts of its own open, each in a tab; it opens the document
            // that a second start hands it.
            QStringList arguments{u"--ignore-session"_s};
            for (int draft = 1; draft <= kDrafts; ++draft)
                arguments << m_folder.filePath(u"draft-%1.txt"_s.arg(draft));
            running = std::make_unique<StartedApplication>(u"gnome-text-editor"_s, arguments, renderer);
            QVERIFY2(activations.waitForActivationOf(running->process.processId(), sinceActive),
                     "the running editor's window did not become active");
            QTest::qWait(int(std::max<qint64>(0, kActiveBeforePress.count() - sinceActive.elapsed())));
            editor = std::make_unique<StartedApplication>(u"gnome-text-editor"_s,
                                                          QStringList{u"--new-window"_s, document}, renderer);
        } else {
            editor = std::make_unique<StartedApplication>(
                u"gnome-text-editor"_s, QStringList{u"--standalone"_s, u"--ignore-session"_s, document}, renderer);
        }
        const qint64 processId = (editorRunning ? running : editor)->process.processId();
        QVERIFY2(activations.waitForActivationOf(processId, sinceActive), "the document's window did not become active");
        QTest::qWait(int(std::max<qint64>(0, kActiveBeforePress.count() - sinceActive.elapsed())));

        const qint64 pressedAfter = sinceActive.elapsed();
        QVERIFY(quorvel.holdRoleKey([] { xdotool({u"keydown"_s, u"Menu"_s}); },
                                    [] { xdotool({u"keyup"_s, u"Menu"_s}); }));
        QVERIFY2(quorvel.waitFor([&] { return quorvel.dictationsDone() == 1; }), qPrintable(quorvel.log().right(3000)));
        const auto requests = quorvel.cloud().backend.requests(u"/dictate"_s);
        QCOMPARE(requests.size(), 1);
        const FakeHttpServer::Part *screenText = requests.first().part(u"screen_text"_s);
        const QString sent = screenText ? QString::fromUtf8(screenText->content) : u"(none)"_s;
        qInfo("pressed %lld ms after the activation; screen text: %s", pressedAfter, qPrintable(sent));
        QVERIFY2(sent.contains(u"Visible text near cursor: "_s + kDocument),
                 qPrintable(sent + u"\nQuorvel logged:\n"_s + quorvel.log().right(3000)));
    }
};

QTEST_MAIN(FirstPressContextDesktopTest)
#include "FirstPressContextDesktop.moc"
