#include "core/TextInserter.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "platform/x11/XcbSession.h"
#include "platform/x11/QtClipboardPasteboard.h"

#include "ClipboardElsewhere.h"
#include "FakeClock.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>

#include <xcb/xcb.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 30000;
constexpr auto kClipboard = PasteboardBuffer::Clipboard;
constexpr auto kSelection = PasteboardBuffer::PrimarySelection;

struct KeyPress {
    int key;
    Qt::KeyboardModifiers modifiers;
    friend bool operator==(const KeyPress &, const KeyPress &) = default;
};

// Keeps each paste key (V or Insert) that reaches the test window, with its modifiers.
class PasteKeyRecorder : public QObject
{
public:
    QList<KeyPress> presses;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_V || key->key() == Qt::Key_Insert)
                presses.append({key->key(), key->modifiers()});
        }
        return QObject::eventFilter(watched, event);
    }
};

int xdotool(const QStringList &arguments)
{
    return QProcess::execute(u"xdotool"_s, arguments);
}

// A text field in front with the keyboard focus, whose window announces `windowClass` (none: Qt's own).
class FocusedField
{
public:
    explicit FocusedField(const QString &windowClass)
    {
        field.installEventFilter(&recorder);
        field.resize(300, 40);
        field.show();
        field.activateWindow();
        ready = QTest::qWaitForWindowActive(&field);
        field.setFocus();
        if (ready && !windowClass.isEmpty()) {
            ready = xdotool({u"set_window"_s, u"--classname"_s, windowClass, u"--class"_s, windowClass,
                             QString::number(field.winId())})
                    == 0;
        }
    }

    QLineEdit field;
    PasteKeyRecorder recorder;
    bool ready = false;
};

// A window of a client of its own that names nothing: no WM_CLASS, no _NET_WM_PID, no title. It reads the
// clipboard as the application behind it would.
class NamelessWindow
{
public:
    NamelessWindow()
        : m_x(XcbSession::open({}))
    {
        if (!m_x)
            return;
        xcb_connection_t *c = m_x->connection();
        window = xcb_generate_id(c);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, m_x->root(), 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_x->screen().root_visual, XCB_CW_EVENT_MASK, &events);
        xcb_map_window(c, window);
        xcb_flush(c);
    }

    // Asks the clipboard's owner for its text into this window, and waits for the answer; the caller's event
    // loop turns meanwhile, as it may be the owner.
    [[nodiscard]] bool readClipboard()
    {
        xcb_connection_t *c = m_x->connection();
        xcb_convert_selection(c, window, m_x->atom("CLIPBOARD"), m_x->atom("UTF8_STRING"), m_x->atom("QUORVEL_READ"),
                              XCB_CURRENT_TIME);
        xcb_flush(c);
        return QTest::qWaitFor([&] {
            bool answered = false;
            while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
                answered = answered || (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
                std::free(event);
            }
            return answered;
        }, kWaitMs);
    }

    [[nodiscard]] bool isOpen() const { return m_x && m_x->isUsable(); }
    xcb_window_t window = XCB_WINDOW_NONE;

private:
    std::unique_ptr<XcbSession> m_x;
};

} // namespace

// The clipboard write, the synthetic shortcut and the restore, into a focused Qt window under Xvfb; the
// earlier contents belong to another process, as they would on a desktop.
class PasteDesktopTest : public QObject
{
    Q_OBJECT

private:
    FakeClock m_clock;
    QtClipboardPasteboard m_pasteboard;
    XTestKeySynthesizer m_keys;
    std::optional<TextInserter> m_inserter;
    QStringList m_heldKeys;

private Q_SLOTS:
    void init()
    {
        AppEnvironment env;
        env.clock = &m_clock;
        env.pasteboard = &m_pasteboard;
        env.keySynthesizer = &m_keys;
        m_inserter.emplace(env);
    }

    void cleanup()
    {
        m_inserter.reset();
        for (const QString &key : std::exchange(m_heldKeys, {}))
            xdotool({u"keyup"_s, key});
    }

    void shortcutPerWindowAloneAndRestored_data()
    {
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("heldKey");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("fieldPastes"); // a Qt field pastes on Ctrl+V and Shift+Insert
        const Qt::KeyboardModifiers control(Qt::ControlModifier);
        QTest::newRow("an ordinary window gets Ctrl+V") << QString() << QString() << int(Qt::Key_V) << control << true;
        QTest::newRow("with Shift held, still Ctrl+V alone")
            << QString() << u"shift"_s << int(Qt::Key_V) << control << true;
        QTest::newRow("with Alt held, still Ctrl+V alone") << QString() << u"alt"_s << int(Qt::Key_V) << control << true;
        QTest::newRow("a terminal gets Ctrl+Shift+V")
            << u"xfce4-terminal"_s << QString() << int(Qt::Key_V) << (Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::newRow("a terminal known by its desktop entry gets Ctrl+Shift+V")
            << u"quorvelterm"_s << QString() << int(Qt::Key_V) << (Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::newRow("xterm gets Shift+Insert, also with Alt held")
            << u"xterm"_s << u"alt"_s << int(Qt::Key_Insert) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
    }

    void shortcutPerWindowAloneAndRestored()
    {
        QFETCH(QString, windowClass);
        QFETCH(QString, heldKey);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, fieldPastes);

        // A terminal the table does not know, installed with a desktop entry that says what it is.
        TestEnvironment environment;
        const QString applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        QVERIFY(QDir().mkpath(applications));
        QFile entry(applications + u"/quorvelterm.desktop"_s);
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Quorvel Term\nExec=true\n"
                    "Categories=GTK;System;TerminalEmulator;\n");
        entry.close();

        FocusedField window(windowClass);
        QVERIFY(window.ready);
        m_pasteboard.setPlainText(u"the user's earlier text"_s);
        m_pasteboard.setPlainText(kSelection, u"the user's selection"_s);
        Qt::KeyboardModifiers held;
        if (!heldKey.isEmpty()) {
            QCOMPARE(xdotool({u"keydown"_s, heldKey}), 0);
            m_heldKeys.append(heldKey);
            held = heldKey == u"shift"_s ? Qt::ShiftModifier : Qt::AltModifier;
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::queryKeyboardModifiers(), held, kWaitMs);
        }

        m_inserter->pasteIntoFocusedApp(u"dictated words"_s);
        QCOMPARE(m_pasteboard.plainText(), std::optional(u"dictated words"_s));
        m_clock.advance(TextInserter::kSettleDelay);
        QTRY_COMPARE_WITH_TIMEOUT(window.recorder.presses.size(), 1, kWaitMs);
        QCOMPARE(window.recorder.presses.first(), (KeyPress{key, modifiers}));
        if (fieldPastes)
            QTRY_COMPARE_WITH_TIMEOUT(window.field.text(), u"dictated words"_s, kWaitMs);
        // What the user holds is held again afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::queryKeyboardModifiers(), held, kWaitMs);

        // A field that does not paste on the terminal's shortcut never reads the text: past the bound the text
        // still waits for its read, until the paste ends another way (here Quorvel quits).
        if (fieldPastes) {
            m_clock.advance(TextInserter::kRestoreDelay);
        } else {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Nothing read the dictated text"_s));
            m_clock.advance(TextInserter::kReadBound);
            QCOMPARE(m_pasteboard.plainText(), std::optional(u"dictated words"_s));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Quitting before the application read"_s));
            m_inserter.reset();
        }
        QCOMPARE(m_pasteboard.plainText(), std::optional(u"the user's earlier text"_s));
        QCOMPARE(m_pasteboard.plainText(kSelection), std::optional(u"the user's selection"_s));
    }

    // The window in front names no application: its reads are still told from another client's, which
    // leaves the dictation waiting for the window's own.
    void anUnnamedWindowsReadIsToldFromAnothers()
    {
        NamelessWindow window;
        QVERIFY(window.isOpen());
        QCOMPARE(xdotool({u"windowactivate"_s, u"--sync"_s, QString::number(window.window)}), 0);
        X11Workspace workspace;
        std::optional<FrontmostApplication> front;
        QTRY_VERIFY_WITH_TIMEOUT((front = workspace.frontmostApplication()) && front->activeWindow == window.window,
                                 kWaitMs);
        QVERIFY(!front->localizedName && !front->processId);
        AppEnvironment env;
        env.clock = &m_clock;
        env.pasteboard = &m_pasteboard;
        env.keySynthesizer = &m_keys;
        env.workspace = &workspace;
        m_inserter.emplace(env);
        m_pasteboard.setPlainText(u"the user's earlier text"_s);
        QList<PasteOutcome> outcomes;

        m_inserter->pasteIntoFocusedApp(u"dictated words"_s, {}, [&](PasteOutcome o) { outcomes.append(o); });
        m_clock.advance(TextInserter::kSettleDelay);
        QCOMPARE(ClipboardElsewhere::read(u"clipboard"_s).value(u"text/plain"_s), QByteArray("dictated words"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Nothing read the dictated text"_s));
        m_clock.advance(TextInserter::kReadBound);
        QCoreApplication::processEvents();
        QCOMPARE(outcomes, QList{PasteOutcome::NotTakenYet});
        QCOMPARE(m_pasteboard.plainText(), std::optional(u"dictated words"_s));

        QVERIFY(window.readClipboard());
        QVERIFY(QTest::qWaitFor([&] {
            m_clock.advance(TextInserter::kRestoreDelay);
            return outcomes.contains(PasteOutcome::Taken);
        }, kWaitMs));
        QCOMPARE(m_pasteboard.plainText(), std::optional(u"the user's earlier text"_s));
    }

    void everyFormatComesBackForOtherApplications()
    {
        TestEnvironment folder;
        const PasteboardContents restored{{{u"text/html"_s, "<p>r\xC3\xA9sum\xC3\xA9</p>"},
                                           {u"image/png"_s, ClipboardElsewhere::samplePng()},
                                           {u"text/uri-list"_s, "file:///tmp/report.pdf\r\n"}}};
        // The same picture in a second format is left out: only the PNG comes back.
        PasteboardContents copied = restored;
        copied.formats.append({u"image/bmp"_s, QByteArray("BM\x3a\0\0\0", 6)});
        const PasteboardContents selected{{{u"text/plain"_s, "selected in xterm"}}};
        QProcess clipboardOwner;
        QProcess selectionOwner;
        QVERIFY(ClipboardElsewhere::own(clipboardOwner, u"clipboard"_s, copied, folder.root()));
        QVERIFY(ClipboardElsewhere::own(selectionOwner, u"selection"_s, selected, folder.root()));

        FocusedField window(u"xterm"_s);
        QVERIFY(window.ready);
        m_inserter->pasteIntoFocusedApp(u"dictated words"_s);
        QVERIFY(clipboardOwner.waitForFinished(kWaitMs)); // both gave way to the dictation
        QVERIFY(selectionOwner.waitForFinished(kWaitMs));
        m_clock.advance(TextInserter::kSettleDelay);
        QTRY_COMPARE_WITH_TIMEOUT(window.field.text(), u"dictated words"_s, kWaitMs);
        QCOMPARE(ClipboardElsewhere::read(u"selection"_s).value(u"text/plain"_s), QByteArray("dictated words"));
        m_clock.advance(TextInserter::kRestoreDelay);

        const QMap<QString, QByteArray> clipboard = ClipboardElsewhere::read(u"clipboard"_s);
        for (const auto &[format, bytes] : restored.formats)
            QCOMPARE(clipboard.value(format), bytes);
        QCOMPARE(ClipboardElsewhere::read(u"selection"_s).value(u"text/plain"_s), QByteArray("selected in xterm"));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("SKIP: needs an X display (run under scripts/with-desktop)");
        return 77;
    }
    QApplication app(argc, argv);
    PasteDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PasteDesktop.moc"
