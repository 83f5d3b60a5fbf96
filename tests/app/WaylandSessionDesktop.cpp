#include "core/TranscriptionHistory.h"
#include "platform/OverlayWindow.h"
#include "platform/Workspace.h"
#include "platform/accessibility/AtspiAccessibilityReader.h"
#include "platform/wayland/kde/KWinWorkspace.h"
#include "platform/wayland/sway/SwayIpc.h"
#include "platform/wayland/sway/SwayWorkspace.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XcbSession.h"

#include "ClipboardElsewhere.h"
#include "CompositorKeyboards.h"
#include "RunningQuorvel.h"
#include "TestEnvironment.h"
#include "WaylandApplications.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <linux/input-event-codes.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

constexpr int kDictationsInARow = 10;
constexpr int kDictationsAfterCopying = 3;

// The keys of a US keyboard that type the letters and digits the tests type.
constexpr std::pair<char16_t, uint32_t> kTypedKeys[] = {
    {u'a', KEY_A}, {u'b', KEY_B}, {u'c', KEY_C}, {u'd', KEY_D}, {u'e', KEY_E}, {u'f', KEY_F}, {u'g', KEY_G},
    {u'h', KEY_H}, {u'i', KEY_I}, {u'j', KEY_J}, {u'k', KEY_K}, {u'l', KEY_L}, {u'm', KEY_M}, {u'n', KEY_N},
    {u'o', KEY_O}, {u'p', KEY_P}, {u'q', KEY_Q}, {u'r', KEY_R}, {u's', KEY_S}, {u't', KEY_T}, {u'u', KEY_U},
    {u'v', KEY_V}, {u'w', KEY_W}, {u'x', KEY_X}, {u'y', KEY_Y}, {u'z', KEY_Z}, {u'1', KEY_1}, {u'2', KEY_2},
    {u'3', KEY_3}, {u'4', KEY_4}, {u'5', KEY_5}, {u'6', KEY_6}, {u'7', KEY_7}, {u'8', KEY_8}, {u'9', KEY_9},
    {u'0', KEY_0}};

// Keys pressed on an X11 desktop, through XTest (xdotool), by their kernel key code.
class XTestKeyboard
{
public:
    [[nodiscard]] bool isReady() const { return true; }
    void press(uint32_t key) { send(u"keydown"_s, key); }
    void release(uint32_t key) { send(u"keyup"_s, key); }

private:
    static void send(const QString &action, uint32_t key)
    {
        static const QHash<uint32_t, QString> names{
            {KEY_COMPOSE, u"Menu"_s}, {KEY_LEFTCTRL, u"Control_L"_s}, {KEY_LEFTSHIFT, u"Shift_L"_s},
            {KEY_TAB, u"Tab"_s},      {KEY_ESC, u"Escape"_s},         {KEY_MINUS, u"minus"_s},
            {KEY_DOT, u"period"_s},   {KEY_ENTER, u"Return"_s},       {KEY_SPACE, u"space"_s}};
        QString name = names.value(key);
        for (const auto &[character, code] : kTypedKeys) {
            if (code == key && name.isEmpty())
                name = QString(character);
        }
        QProcess::execute(u"xdotool"_s, {action, name});
    }
};

// The session's compositor as the user meets it: its keyboard, the application it says has the focus, and
// its process. Without a Wayland display, the X11 desktop of scripts/test, for the figures beside it.
class Compositor
{
public:
    Compositor()
    {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            m_keyboard.emplace<XTestKeyboard>();
            m_workspace = std::make_unique<X11Workspace>();
        } else if (!SwayIpc::socketPath().isEmpty()) {
            m_keyboard.emplace<VirtualTestKeyboard>();
            m_workspace = std::make_unique<SwayWorkspace>();
            m_program = u"sway"_s;
        } else {
            // KWin's focus is read by a KWin script, which Quorvel's own replaces: the application's own
            // focused field tells there.
            m_keyboard.emplace<FakeInputKeyboard>();
            m_program = u"kwin_wayland"_s;
        }
    }

    [[nodiscard]] bool isReady() const
    {
        return std::visit([](const auto &keyboard) { return keyboard.isReady(); }, m_keyboard);
    }

    void press(uint32_t key)
    {
        std::visit([key](auto &keyboard) { keyboard.press(key); }, m_keyboard);
    }
    void release(uint32_t key)
    {
        std::visit([key](auto &keyboard) { keyboard.release(key); }, m_keyboard);
    }

    // Taps the role key until `quorvel` hears it.
    [[nodiscard]] bool tapRoleKeyUntilHeard(RunningQuorvel &quorvel)
    {
        return quorvel.tapRoleKeyUntilHeard([this] { press(KEY_COMPOSE); }, [this] { release(KEY_COMPOSE); });
    }

    // One dictation: the role key held until the recording is long enough, then let go; `sinceRelease`
    // starts at the release.
    [[nodiscard]] bool dictate(RunningQuorvel &quorvel, QElapsedTimer &sinceRelease)
    {
        return quorvel.holdRoleKey([this] { press(KEY_COMPOSE); }, [&] {
            release(KEY_COMPOSE);
            sinceRelease.start();
        });
    }

    // A hands-free recording as the user starts one: Space pressed while the role key is held, then both let go.
    void startHandsFree()
    {
        press(KEY_COMPOSE);
        press(KEY_SPACE);
        release(KEY_SPACE);
        release(KEY_COMPOSE);
    }

    // Types `text` (lower-case letters, digits, "@", "." and "-") key by key, as the user would.
    void type(const QString &text)
    {
        for (const QChar character : text) {
            if (character == u'@') {
                chord(KEY_LEFTSHIFT, KEY_2);
                continue;
            }
            uint32_t key = character == u'.' ? KEY_DOT : KEY_MINUS;
            for (const auto &[typed, code] : kTypedKeys) {
                if (typed == character.unicode())
                    key = code;
            }
            press(key);
            release(key);
        }
    }

    // `key` pressed while `modifier` is held.
    void chord(uint32_t modifier, uint32_t key)
    {
        press(modifier);
        press(key);
        release(key);
        release(modifier);
    }

    // The focused application's name, for a failure's message.
    [[nodiscard]] QString focusedName() const
    {
        if (!m_workspace)
            return u"(not told)"_s;
        const auto front = m_workspace->frontmostApplication();
        return front ? front->localizedName.value_or(u"(unnamed)"_s) + u" (%1)"_s.arg(front->processId.value_or(0)) : u"(none)"_s;
    }

    // True where the compositor does not tell.
    [[nodiscard]] bool hasFocus(qint64 processId) const
    {
        if (!m_workspace)
            return true;
        const auto front = m_workspace->frontmostApplication();
        return front && front->processId == processId;
    }

    // The compositor of this session: the process of that name that carries this session's mark.
    [[nodiscard]] qint64 processId() const
    {
        if (m_program.isEmpty())
            return 0;
        const QByteArray mark = "QUORVEL_WAYLAND_SESSION=" + qgetenv("QUORVEL_WAYLAND_SESSION");
        QDirIterator processes(u"/proc"_s, QDir::Dirs | QDir::NoDotAndDotDot);
        while (processes.hasNext()) {
            const QString folder = processes.next();
            QFile name(folder + u"/comm"_s);
            QFile environ(folder + u"/environ"_s);
            if (!name.open(QIODevice::ReadOnly) || QString::fromUtf8(name.readAll()).trimmed() != m_program
                || !environ.open(QIODevice::ReadOnly))
                continue;
            if (environ.readAll().split('\0').contains(mark))
                return processes.fileInfo().fileName().toLongLong();
        }
        return 0;
    }

private:
    std::variant<XTestKeyboard, VirtualTestKeyboard, FakeInputKeyboard> m_keyboard;
    std::unique_ptr<Workspace> m_workspace;
    QString m_program;
};

// Where the account popover's controls are, from the main window's top-right corner.
constexpr QPoint kAccountButton{46, 44};
constexpr QPoint kSignOutButton{101, 131};
constexpr QPoint kEmailField{205, 132};
constexpr QPoint kPasswordField{259, 182};
constexpr QPoint kSubmitButton{101, 182};

// Quorvel's main window as the X display shows it (its windows are X11 windows, on XWayland as well), and a
// click on it where the user would click, through XTest: headless sway has no pointer to move, and an X
// window takes XTest's clicks in every session.
class MainWindowOnDisplay
{
public:
    [[nodiscard]] bool find(qint64 processId)
    {
        QProcess search;
        search.start(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(processId),
                                    u"--name"_s, u"^Quorvel$"_s});
        if (!search.waitForFinished(RunningQuorvel::kWaitMs))
            return false;
        m_id = QString::fromUtf8(search.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
        if (m_id.isEmpty())
            return false;
        // xwininfo, not xdotool: xdotool counts a window manager's frame twice.
        QProcess geometry;
        geometry.start(u"xwininfo"_s, {u"-id"_s, m_id});
        if (!geometry.waitForFinished(RunningQuorvel::kWaitMs))
            return false;
        QHash<QString, int> values;
        for (const QString &line : QString::fromUtf8(geometry.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            values.insert(line.section(u':', 0, 0).trimmed(), line.section(u':', 1).trimmed().toInt());
        m_frame = QRect(values.value(u"Absolute upper-left X"_s), values.value(u"Absolute upper-left Y"_s),
                        values.value(u"Width"_s), values.value(u"Height"_s));
        return m_frame.isValid();
    }

    // A click `offset.x()` pixels left of the window's right edge and `offset.y()` below its top.
    void clickFromTopRight(QPoint offset) const
    {
        QProcess::execute(u"xdotool"_s, {u"mousemove"_s, u"--sync"_s, QString::number(m_frame.right() - offset.x()),
                                        QString::number(m_frame.top() + offset.y())});
        QProcess::execute(u"xdotool"_s, {u"mousedown"_s, u"1"_s});
        QProcess::execute(u"xdotool"_s, {u"mouseup"_s, u"1"_s});
    }

private:
    QString m_id;
    QRect m_frame;
};

// Quorvel's recording overlay as the X display shows it: the window of the overlay's size, drawn by the
// process, that no window manager manages (override-redirect). Its buttons are clicked through XTest where the
// view's layout puts them, as a user's pointer would click them.
class OverlayOnDisplay
{
public:
    OverlayOnDisplay()
        : m_x(XcbSession::open({}))
    {
    }

    [[nodiscard]] bool isReady() const { return m_x != nullptr; }

    // True while the process's overlay is mapped; its frame is then known.
    [[nodiscard]] bool find(qint64 processId)
    {
        m_window = XCB_WINDOW_NONE;
        xcb_connection_t *c = m_x->connection();
        const XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, m_x->root()), nullptr));
        if (!tree)
            return false;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const XcbReply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
            if (!attributes || !attributes->override_redirect || attributes->map_state != XCB_MAP_STATE_VIEWABLE
                || m_x->processOf(children[i]) != processId)
                continue;
            const XcbReply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr));
            if (!geometry || geometry->width != OverlayWindow::kWidth || geometry->height != OverlayWindow::kHeight)
                continue;
            m_window = children[i];
            m_frame = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
            return true;
        }
        return false;
    }

    // The buttons of a hands-free recording, from the view's layout: the pill sits at the bottom centre of the
    // window, a 28 px button high with 12 px above and below it, and holds the waveform's 64 px between two
    // 40 px slots, each button at its slot's outer edge.
    [[nodiscard]] QPoint stopButton() const { return buttonCentre(+1); }
    [[nodiscard]] QPoint cancelButton() const { return buttonCentre(-1); }

    // The overlay as drawn (its own pixels, as the compositor gets them); null when unreadable.
    [[nodiscard]] QImage picture() const
    {
        xcb_connection_t *c = m_x->connection();
        const XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, 0, 0, uint16_t(m_frame.width()),
                             uint16_t(m_frame.height()), ~0u),
            nullptr));
        if (!image || (image->depth != 24 && image->depth != 32)
            || xcb_get_image_data_length(image.get()) < m_frame.width() * m_frame.height() * 4)
            return {};
        return QImage(xcb_get_image_data(image.get()), m_frame.width(), m_frame.height(), m_frame.width() * 4,
                      image->depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32)
            .copy();
    }

    // True once the stop button is drawn whole where the layout puts it: red, full strength, below its white
    // square.
    [[nodiscard]] bool showsStopButton(const QImage &drawn) const
    {
        const QPoint below = stopButton() - m_frame.topLeft() + QPoint(0, 9);
        if (drawn.isNull() || !drawn.rect().contains(below))
            return false;
        const QColor colour = drawn.pixelColor(below);
        return qAbs(colour.red() - 0xff) <= 2 && qAbs(colour.green() - 0x3b) <= 2 && qAbs(colour.blue() - 0x30) <= 2;
    }

    // What the overlay shows where the stop button belongs, for a failure's message.
    [[nodiscard]] QString describe() const
    {
        const QImage drawn = picture();
        if (drawn.isNull())
            return u"the overlay at %1,%2 cannot be read"_s.arg(m_frame.x()).arg(m_frame.y());
        return u"the overlay at %1,%2 shows %3 below the stop button's centre"_s.arg(m_frame.x()).arg(m_frame.y())
            .arg(drawn.pixelColor(stopButton() - m_frame.topLeft() + QPoint(0, 9)).name(QColor::HexArgb));
    }

    static void click(QPoint where)
    {
        QProcess::execute(u"xdotool"_s, {u"mousemove"_s, u"--sync"_s, QString::number(where.x()), QString::number(where.y())});
        QProcess::execute(u"xdotool"_s, {u"mousedown"_s, u"1"_s});
        QProcess::execute(u"xdotool"_s, {u"mouseup"_s, u"1"_s});
    }

private:
    [[nodiscard]] QPoint buttonCentre(int side) const
    {
        constexpr int kButton = 28;
        constexpr int kPadding = 12;
        constexpr int kWaveform = 64;
        constexpr int kSlot = 40;
        return m_frame.topLeft()
            + QPoint(OverlayWindow::kWidth / 2 + side * (kWaveform / 2 + kSlot - kButton / 2),
                     OverlayWindow::kHeight - kPadding - kButton / 2);
    }

    std::unique_ptr<XcbSession> m_x;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    QRect m_frame;
};

// KWin lets a program type only when its desktop entry asks for it: the entry scripts/run writes.
bool grantFakeInputAsScriptsRunDoes()
{
    QFile source(qEnvironmentVariable("QUORVEL_SOURCE_DIR") + u"/app/quorvel.desktop.in"_s);
    const QString folder = QDir::homePath() + u"/.local/share/applications"_s;
    QFile entry(folder + u"/quorvel.desktop"_s);
    if (!source.open(QIODevice::ReadOnly) || !QDir().mkpath(folder) || !entry.open(QIODevice::WriteOnly))
        return false;
    entry.write(source.readAll().replace("@EXEC@", qgetenv("QUORVEL_BINARY")));
    entry.close();
    return QProcess::execute(u"kbuildsycoca5"_s, {}) == 0;
}

QString joined(const QList<qint64> &values)
{
    QStringList each;
    for (const qint64 value : values)
        each.append(QString::number(value));
    return each.join(u' ');
}

double median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? double(values.at(middle)) : (values.at(middle - 1) + values.at(middle)) / 2.0;
}

} // namespace

// The real application in a Wayland session with XWayland, set up as the README says (sway: the four binding
// lines; KWin: the fake-input grant of the desktop entry scripts/run writes), and on X11 for the figures
// beside them, a dictation as the user makes it: the role key pressed through the compositor, the text pasted into native Wayland applications ten
// times in a row while the clipboard and the primary selection of another application come back each time;
// and the compositor killed in the middle of a dictation.
class WaylandSessionDesktopTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::optional<Compositor> m_compositor;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"),
                 "run in a Wayland session with XWayland (scripts/with-wayland-session sway-xwayland|kwin-xwayland) "
                 "or on X11 (scripts/test)");
        QVERIFY2(!qEnvironmentVariableIsEmpty("QUORVEL_BINARY"), "QUORVEL_BINARY is not set");
        QVERIFY(m_folder.isValid());
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            // The X11 desktop shares this machine's home: the application and this test get one of their own.
            for (const auto &[name, folder] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                               {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                               {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"}}) {
                const QString path = m_folder.filePath(QString::fromLatin1(folder));
                QVERIFY(QDir().mkpath(path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
                qputenv(name, QFile::encodeName(path));
            }
        }
        m_compositor.emplace();
        QVERIFY(m_compositor->isReady());
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("SWAYSOCK")) {
            QVERIFY(grantFakeInputAsScriptsRunDoes());
            // Started at once, as scripts/run starts it: KWin reads the grant some moments later, and the
            // application waits for it rather than going without the paste.
            RunningQuorvel first;
            QVERIFY(first.start());
            QVERIFY2(first.log().contains(u"the paste through KWin's fake input"_s), qPrintable(first.log()));
            static const QRegularExpression waited(u"KWin granted fake input after \\d+ ms"_s);
            qInfo("first start: %s", qPrintable(waited.match(first.log()).captured().isEmpty()
                                                    ? u"KWin had read the grant already"_s
                                                    : waited.match(first.log()).captured()));
        }
    }

    void dictationsArriveInNativeApplications_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        // KWrite's text is not on the accessibility bus: it is read from its document, saved with Ctrl+S.
        QTest::addColumn<bool>("readBySaving");
        QTest::newRow("mousepad (GTK 3)") << u"mousepad"_s << QStringList{} << false;
        QTest::newRow("GNOME Text Editor (GTK 4)") << u"gnome-text-editor"_s
                                                   << QStringList{u"--standalone"_s, u"--ignore-session"_s} << false;
        QTest::newRow("KWrite (Qt)") << u"kwrite"_s << QStringList{m_folder.filePath(u"kwrite.txt"_s)} << true;
    }

    void dictationsArriveInNativeApplications()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, readBySaving);
        const QString document = m_folder.filePath(u"kwrite.txt"_s);
        QFile::remove(document);
        if (readBySaving) {
            QFile empty(document);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        RunningQuorvel quorvel;
        QVERIFY(quorvel.start());

        // Another application owns the user's clipboard and primary selection.
        const PasteboardContents clipboard{{{u"text/plain;charset=utf-8"_s, "copied before the dictation"}}};
        const PasteboardContents selection{{{u"text/plain;charset=utf-8"_s, "selected before the dictation"}}};
        QProcess clipboardOwner;
        QProcess selectionOwner;
        QVERIFY(ClipboardElsewhere::own(clipboardOwner, u"clipboard"_s, clipboard, m_folder.path()));
        QVERIFY(ClipboardElsewhere::own(selectionOwner, u"selection"_s, selection, m_folder.path()));
        const auto stopOwners = qScopeGuard([&] {
            for (QProcess *owner : {&clipboardOwner, &selectionOwner}) {
                owner->kill();
                owner->waitForFinished(RunningQuorvel::kWaitMs);
            }
        });

        WaylandApplications::Application application;
        application.start(program, arguments, qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
        QVERIFY2(quorvel.waitFor([&] { return m_compositor->hasFocus(application.process.processId()); }),
                 qPrintable(u"the focus is on %1"_s.arg(m_compositor->focusedName())));
        AtspiAccessibilityReader reader(std::chrono::milliseconds(2000));
        const auto shownText = [&]() -> QString {
            if (!readBySaving)
                return application.focusedText(reader);
            m_compositor->press(KEY_LEFTCTRL);
            m_compositor->press(KEY_S);
            m_compositor->release(KEY_S);
            m_compositor->release(KEY_LEFTCTRL);
            QFile saved(document);
            if (!saved.open(QIODevice::ReadOnly))
                return u"(unreadable)"_s;
            const QString text = QString::fromUtf8(saved.readAll());
            return text.endsWith(u'\n') ? text.chopped(1) : text; // the newline KWrite ends a file with

        };
        QVERIFY(quorvel.waitFor([&] { return shownText().isEmpty(); }));

        QVERIFY2(m_compositor->tapRoleKeyUntilHeard(quorvel), qPrintable(quorvel.log().right(3000)));
        QString expected;
        QList<qint64> releaseToPasteMs;
        for (int i = 0; i < kDictationsInARow; ++i) {
            QElapsedTimer sinceRelease;
            QVERIFY(m_compositor->dictate(quorvel, sinceRelease));
            expected += RunningQuorvel::kDictation;
            // A document read by saving is read once the dictation has ended: the test's Ctrl+S must not
            // mix with the paste's Ctrl+V.
            if (readBySaving)
                QVERIFY(quorvel.waitFor([&] { return quorvel.dictationsDone() == i + 1; }));
            const bool arrived = quorvel.waitFor([&] { return shownText() == expected; });
            releaseToPasteMs.append(sinceRelease.elapsed());
            QVERIFY2(arrived, qPrintable(u"dictation %1: the application shows \"%2\"; the focus is on %3; Quorvel "
                                         "logged:\n%4"_s.arg(i + 1)
                                             .arg(shownText(), m_compositor->focusedName(),
                                                  quorvel.log().right(2500))));
            // Both buffers come back, and the dictation has ended before the next press.
            QVERIFY(quorvel.waitFor([&] {
                return ClipboardElsewhere::read(u"clipboard"_s).value(u"text/plain;charset=utf-8"_s)
                    == clipboard.formats.first().second;
            }));
            QCOMPARE(ClipboardElsewhere::read(u"selection"_s).value(u"text/plain;charset=utf-8"_s),
                     selection.formats.first().second);
            QVERIFY(quorvel.waitFor([&] { return quorvel.dictationsDone() == i + 1; }));
        }
        if (!readBySaving)
            qInfo("%s: key release to paste, median of %d: %.0f ms (each: %s)", qPrintable(program), kDictationsInARow,
              median(releaseToPasteMs), qPrintable(joined(releaseToPasteMs)));
        // Quorvel's windows ran through XWayland, and the application heard nothing but the pastes.
        QVERIFY(quorvel.log().contains(u"Windows on Qt's xcb platform"_s));
        // (A saved document is read again until KWrite has written it whole.)
        QVERIFY(quorvel.waitFor([&] { return shownText() == expected; }));
    }

    // The user copies text from Quorvel's own sign-in form (Ctrl+C in its field, so that Quorvel's window owns
    // the clipboard; the text came into the field by a paste, as the test's keyboard types ASCII alone), signs
    // in, and dictates into another application: no paste waits on Quorvel's own window, and afterwards the
    // clipboard offers the copied text again in every format it was offered in, so that the application's own
    // Ctrl+V pastes it (GTK asks for text/plain;charset=utf-8, which a copy kept as text/plain alone lacks).
    void dictationsAfterCopyingInQuorvelsOwnWindow()
    {
        RunningQuorvel quorvel;
        QVERIFY(quorvel.start());
        MainWindowOnDisplay window;
        QVERIFY(quorvel.waitFor([&] { return window.find(quorvel.process().processId()); }));
        QVERIFY2(quorvel.waitFor([&] { return m_compositor->hasFocus(quorvel.process().processId()); }),
                 qPrintable(u"the focus is on %1"_s.arg(m_compositor->focusedName())));
        // A click is fire-and-forget: on a loaded machine the window can take it before its view (or the popover
        // the first click opens) is there to receive it. Until the log says it happened, the popover is closed
        // and both clicks are made again; a click at the button's place on a signed-out popover lands in its
        // e-mail field, which does nothing.
        const auto signedOut = [&] { return quorvel.log().contains(u"Signed out"_s); };
        for (int attempt = 0; attempt < 10 && !signedOut(); ++attempt) {
            window.clickFromTopRight(kAccountButton);
            window.clickFromTopRight(kSignOutButton);
            if (quorvel.waitFor(signedOut, RunningQuorvel::kWaitMs / 6))
                break;
            m_compositor->press(KEY_ESC);
            m_compositor->release(KEY_ESC);
        }
        QVERIFY2(quorvel.waitFor(signedOut), qPrintable(quorvel.log().right(2000)));
        window.clickFromTopRight(kEmailField);
        const QString copiedText = u"Grüße, señor — ✓ 東京"_s;
        {
            QProcess elsewhere;
            QVERIFY(ClipboardElsewhere::own(elsewhere, u"clipboard"_s,
                                            {{{u"text/plain;charset=utf-8"_s, copiedText.toUtf8()}}}, m_folder.path()));
            m_compositor->chord(KEY_LEFTCTRL, KEY_V);
            m_compositor->chord(KEY_LEFTCTRL, KEY_A);
            m_compositor->chord(KEY_LEFTCTRL, KEY_C);
            QMap<QString, QByteArray> copied;
            QVERIFY2(quorvel.waitFor([&] {
                copied = ClipboardElsewhere::read(u"clipboard"_s);
                return copied.value(u"text/plain"_s) == copiedText.toUtf8();
            }), qPrintable(QStringList(copied.keys()).join(u' ') + u" " + QString::fromUtf8(copied.value(u"text/plain"_s))));
            elsewhere.kill();
            elsewhere.waitForFinished(RunningQuorvel::kWaitMs);
        }
        // Each name once: sway's XWayland offer names TEXT and text/plain alike, and a data-control source
        // cannot offer a name twice. KWin passes on the X11 selection protocol's own targets too, which hold
        // no data of the copy and which nothing but an X11 owner answers.
        const auto dataFormats = [] {
            QStringList formats = ClipboardElsewhere::formats(u"clipboard"_s);
            formats.removeIf([](const QString &format) {
                return QStringList{u"TARGETS"_s, u"MULTIPLE"_s, u"TIMESTAMP"_s, u"SAVE_TARGETS"_s}.contains(format);
            });
            formats.removeDuplicates();
            formats.sort();
            return formats;
        };
        const QStringList offered = dataFormats();
        qInfo("Quorvel's window offers its copy as: %s", qPrintable(offered.join(u", "_s)));
        const QString address = u"ada@example.com"_s;
        m_compositor->chord(KEY_LEFTCTRL, KEY_A);
        m_compositor->type(address);
        window.clickFromTopRight(kPasswordField);
        m_compositor->type(u"lovelace-1815"_s);
        window.clickFromTopRight(kSubmitButton);
        QVERIFY2(quorvel.waitFor([&] { return quorvel.log().contains(u"Sign in successful"_s); }), qPrintable(quorvel.log().right(2000)));
        m_compositor->press(KEY_ESC); // the popover closes
        m_compositor->release(KEY_ESC);

        WaylandApplications::Application application;
        application.start(u"mousepad"_s, {}, qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
        QVERIFY2(quorvel.waitFor([&] { return m_compositor->hasFocus(application.process.processId()); }),
                 qPrintable(u"the focus is on %1"_s.arg(m_compositor->focusedName())));
        AtspiAccessibilityReader reader(std::chrono::milliseconds(2000));
        QVERIFY(quorvel.waitFor([&] { return application.focusedText(reader).isEmpty(); }));
        QVERIFY(m_compositor->tapRoleKeyUntilHeard(quorvel));
        QString expected;
        QList<qint64> releaseToPasteMs;
        for (int i = 0; i < kDictationsAfterCopying; ++i) {
            QElapsedTimer sinceRelease;
            QVERIFY(m_compositor->dictate(quorvel, sinceRelease));
            expected += RunningQuorvel::kDictation;
            const bool arrived = quorvel.waitFor([&] { return application.focusedText(reader) == expected; });
            releaseToPasteMs.append(sinceRelease.elapsed());
            QVERIFY2(arrived, qPrintable(u"dictation %1: the application shows \"%2\"; Quorvel logged:\n%3"_s.arg(i + 1)
                                             .arg(application.focusedText(reader), quorvel.log().right(2500))));
            // The text copied in Quorvel comes back, from Quorvel's own window, once the dictation has ended.
            QVERIFY(quorvel.waitFor([&] { return quorvel.dictationsDone() == i + 1; }));
            QMap<QString, QByteArray> copied;
            QVERIFY2(quorvel.waitFor([&] {
                copied = ClipboardElsewhere::read(u"clipboard"_s);
                return copied.value(u"text/plain"_s) == copiedText.toUtf8();
            }), qPrintable(u"dictation %1 (pasted %2 ms after the release): the clipboard holds \"%3\"; Quorvel logged:\n%4"_s
                               .arg(i + 1).arg(releaseToPasteMs.last())
                               .arg(QString::fromUtf8(copied.value(u"text/plain"_s)), quorvel.log().right(1500))));
            QCOMPARE(dataFormats(), offered);
        }
        qInfo("after a copy in Quorvel: key release to paste, median of %d: %.0f ms (each: %s)", kDictationsAfterCopying,
              median(releaseToPasteMs), qPrintable(joined(releaseToPasteMs)));
        // A save that asked the compositor for our own window's buffer would wait out its bound of a second
        // per format before each paste (2.3 s measured). The bound sits below that one second rather than at the
        // half second a quiet machine shows (about 280 ms), so that a loaded machine does not fail it.
        QVERIFY2(median(releaseToPasteMs) < 1000, qPrintable(joined(releaseToPasteMs)));
        QVERIFY(!quorvel.log().contains(u"The owner of the clipboard sent no"_s));

        // The application's own paste finds what the user copied.
        m_compositor->chord(KEY_LEFTCTRL, KEY_V);
        QVERIFY2(quorvel.waitFor([&] { return application.focusedText(reader) == expected + copiedText; }),
                 qPrintable(u"the application shows \"%1\""_s.arg(application.focusedText(reader))));
    }

    // The latest history entry's note, as Quorvel stored it.
    static std::optional<QString> latestNote()
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, u"Quorvel"_s, u"Quorvel"_s);
        TranscriptionHistory history(&settings);
        history.load();
        return history.items().isEmpty() ? std::optional<QString>() : history.items().first().note;
    }

    void aStoppedApplicationGetsTheDictationWhenItContinues_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::addColumn<bool>("throughXWayland");
        QTest::newRow("continued after 7 s") << false << false;
        QTest::newRow("killed while stopped") << true << false;
        // The compositor reads for it, as for every X11 client: only a native client's read is told apart. In
        // sway alone: in KWin a read through the compositor came while mousepad was stopped in one run of two,
        // from an X11 client not found, and counted as mousepad's, as every X11 client's read does there.
        if (!qEnvironmentVariableIsEmpty("SWAYSOCK"))
            QTest::newRow("through XWayland, continued after 7 s") << false << true;
    }

    // Mousepad stopped (SIGSTOP, as a busy or swapped-out application is) for 7 s when the dictation comes,
    // while another program reads the clipboard every half second, as a clipboard manager does: Quorvel says
    // that nothing read the text by the bound, and none of those reads counts as mousepad's. Continued, its
    // queued paste finds the dictation, never the user's own clipboard, which comes back only after its read;
    // the history says it was pasted late. Killed instead, it took nothing: the history and the overlay say
    // so, and the dictation stays on the clipboard for the user's own paste.
    void aStoppedApplicationGetsTheDictationWhenItContinues()
    {
        QFETCH(bool, killed);
        QFETCH(bool, throughXWayland);
        RunningQuorvel quorvel;
        QVERIFY(quorvel.start());
        const QByteArray usersText = u"cöpied before the dictation"_s.toUtf8();
        const QByteArray dictation = RunningQuorvel::kDictation.toUtf8();
        QProcess clipboardOwner;
        QVERIFY(ClipboardElsewhere::own(clipboardOwner, u"clipboard"_s, {{{u"text/plain;charset=utf-8"_s, usersText}}},
                                        m_folder.path()));
        const auto stopOwner = qScopeGuard([&] {
            clipboardOwner.kill();
            clipboardOwner.waitForFinished(RunningQuorvel::kWaitMs);
        });
        WaylandApplications::Application application;
        application.start(u"mousepad"_s, {}, throughXWayland || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
        const auto pid = pid_t(application.process.processId());
        QVERIFY2(quorvel.waitFor([&] { return m_compositor->hasFocus(pid); }),
                 qPrintable(u"the focus is on %1"_s.arg(m_compositor->focusedName())));
        AtspiAccessibilityReader reader(std::chrono::milliseconds(2000));
        QVERIFY(quorvel.waitFor([&] { return application.focusedText(reader).isEmpty(); }));

        ClipboardElsewhere::Watch watch(u"clipboard"_s);
        const std::optional<QString> through = watch.through();
        QVERIFY(through);
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            QCOMPARE(*through, u"zwlr_data_control_manager_v1"_s);
        QVERIFY(watch.readAtOrAfter(ClipboardElsewhere::monotonicMs()));
        QVERIFY2(m_compositor->hasFocus(pid), qPrintable(u"the focus is on %1"_s.arg(m_compositor->focusedName())));
        QVERIFY(m_compositor->tapRoleKeyUntilHeard(quorvel));

        QCOMPARE(::kill(pid, SIGSTOP), 0);
        const qint64 stoppedAt = ClipboardElsewhere::monotonicMs();
        auto resume = qScopeGuard([&] { ::kill(pid, SIGCONT); });
        QElapsedTimer sinceRelease;
        QVERIFY(m_compositor->dictate(quorvel, sinceRelease));
        // The reads where what the watch found changed (a failure's message has little room), then Quorvel's log.
        const auto describe = [&]() -> QString {
            QStringList changes;
            std::optional<std::optional<QByteArray>> last;
            for (const auto &read : watch.reads()) {
                if (last != read.text)
                    changes.append(u"%1 ms: %2"_s.arg(read.atMs - stoppedAt).arg(QString::fromUtf8(read.text.value_or("(none)"))));
                last = read.text;
            }
            return u"reads from the stop: "_s + changes.join(u"; "_s) + u"; last at %1 ms\nQuorvel logged:\n"_s
                       .arg(watch.reads().isEmpty() ? 0 : watch.reads().last().atMs - stoppedAt)
                   + quorvel.log().right(1500);
        };
        // The bound passes while mousepad is stopped: the dictation stays where its paste will look.
        const QString notYet = u"Not pasted yet: the text is on the clipboard"_s;
        QVERIFY2(quorvel.waitFor([&] { return quorvel.log().contains(u"[PIPELINE] "_s + notYet); }),
                 qPrintable(describe()));
        // (Written by its event loop a moment after the line.)
        QVERIFY2(quorvel.waitFor([&] { return latestNote() == notYet; }), qPrintable(latestNote().value_or(u"(none)"_s)));
        // Stopped 7 s, as the watch's reads tell the time.
        QVERIFY(watch.readAtOrAfter(stoppedAt + 7000));

        const qint64 endedAt = ClipboardElsewhere::monotonicMs();
        const auto readsBeforeTheEnd = [&] {
            QList<ClipboardElsewhere::Watch::Read> before;
            for (const auto &read : watch.reads()) {
                if (read.atMs < endedAt)
                    before.append(read);
            }
            return before;
        };
        // Every read while mousepad was stopped found the dictation once it was there, never the user's
        // clipboard back.
        const auto dictationFrom = [&](const QList<ClipboardElsewhere::Watch::Read> &reads) {
            const auto first = std::find_if(reads.cbegin(), reads.cend(), [&](const auto &r) { return r.text == dictation; });
            return std::distance(first, reads.cend());
        };

        if (killed) {
            resume.dismiss();
            application.process.kill();
            QVERIFY(application.process.waitForFinished(RunningQuorvel::kWaitMs));
            const QString quit = u"Not pasted: Mousepad quit before taking the text; it is on the clipboard"_s;
            QVERIFY2(quorvel.waitFor([&] { return quorvel.log().contains(u"[PIPELINE] "_s + quit); }), qPrintable(describe()));
            QVERIFY2(quorvel.waitFor([&] { return latestNote() == quit; }), qPrintable(latestNote().value_or(u"(none)"_s)));
            QVERIFY2(!quorvel.log().contains(u"took the text"_s) && !quorvel.log().contains(u"The application read"_s),
                     qPrintable(describe()));
            // The dictation stays, read after read.
            const qint64 notedAt = ClipboardElsewhere::monotonicMs();
            QVERIFY(watch.readAtOrAfter(notedAt + 1000));
            const auto reads = watch.reads();
            const auto stayed = dictationFrom(reads);
            QVERIFY2(stayed > 0 && std::all_of(reads.cend() - stayed, reads.cend(),
                                               [&](const auto &r) { return r.text == dictation; }),
                     qPrintable(describe()));
            const auto clipboard = ClipboardElsewhere::read(u"clipboard"_s);
            QCOMPARE(clipboard.value(u"text/plain;charset=utf-8"_s, clipboard.value(u"text/plain"_s)), dictation);
            return;
        }

        resume.dismiss();
        QCOMPARE(::kill(pid, SIGCONT), 0);
        QVERIFY2(quorvel.waitFor([&] { return application.focusedText(reader) == RunningQuorvel::kDictation; }),
                 qPrintable(u"the application shows \"%1\"; reads: %2"_s.arg(application.focusedText(reader), describe())));
        // The user's clipboard comes back after mousepad's read, which came after it continued.
        QVERIFY2(quorvel.waitFor([&] { return !watch.reads().isEmpty() && watch.reads().last().text == usersText; }),
                 qPrintable(describe()));
        const auto before = readsBeforeTheEnd();
        const auto stopped = dictationFrom(before);
        QVERIFY2(stopped > 0 && std::all_of(before.cend() - stopped, before.cend(),
                                            [&](const auto &r) { return r.text == dictation; }),
                 qPrintable(describe()));
        QVERIFY(quorvel.waitFor([&] { return quorvel.log().contains(u"[PIPELINE] Pasted late: "_s); }));
        QVERIFY(quorvel.waitFor([&] { return latestNote() != notYet; }));
        const std::optional<QString> note = latestNote();
        QVERIFY2(note && note->startsWith(u"Pasted late: "_s) && note->endsWith(u" took the text"_s),
                 qPrintable(note.value_or(u"(none)"_s)));
        qInfo("the stopped application's note: %s; %s", qPrintable(*note),
              qPrintable(quorvel.log().section(u"The application read the dictated text "_s, 1, 1).section(u'\n', 0, 0)));
        // Nothing else arrived: mousepad pasted the dictation alone, never the user's old clipboard.
        QCOMPARE(application.focusedText(reader), RunningQuorvel::kDictation);
    }

    void overlayButtonsTakeClicks_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stop: the dictation is pasted") << true;
        QTest::newRow("cancel: nothing is pasted") << false;
    }

    // A hands-free recording ended with the mouse on the overlay's buttons, into mousepad: the overlay takes
    // the click without taking the focus. Stop pastes the dictation and the clipboard comes back; cancel ends
    // the recording with nothing pasted, so that the next dictation is the only text.
    void overlayButtonsTakeClicks()
    {
        QFETCH(bool, stop);
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("SWAYSOCK"))
            QSKIP("KDE reports the role key alone, without Space: no hands-free recording there (see the README)");
        RunningQuorvel quorvel;
        QVERIFY(quorvel.start());
        const PasteboardContents clipboard{{{u"text/plain;charset=utf-8"_s, "copied before the dictation"}}};
        QProcess clipboardOwner;
        QVERIFY(ClipboardElsewhere::own(clipboardOwner, u"clipboard"_s, clipboard, m_folder.path()));
        const auto stopOwner = qScopeGuard([&] {
            clipboardOwner.kill();
            clipboardOwner.waitForFinished(RunningQuorvel::kWaitMs);
        });
        WaylandApplications::Application application;
        application.start(u"mousepad"_s, {}, qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
        const qint64 mousepad = application.process.processId();
        const auto focusMessage = [&] { return u"the focus is on %1"_s.arg(m_compositor->focusedName()); };
        QVERIFY2(quorvel.waitFor([&] { return m_compositor->hasFocus(mousepad); }), qPrintable(focusMessage()));
        AtspiAccessibilityReader reader(std::chrono::milliseconds(2000));
        QVERIFY(quorvel.waitFor([&] { return application.focusedText(reader).isEmpty(); }));
        QVERIFY(m_compositor->tapRoleKeyUntilHeard(quorvel));

        const QString handsFree = u"fn UP — spaceHeld=true"_s;
        const QStringList earlier = RunningQuorvel::recordingNames();
        m_compositor->startHandsFree();
        QVERIFY2(quorvel.waitFor([&] { return quorvel.logCount(handsFree) == 1; }), qPrintable(quorvel.log().right(2000)));
        OverlayOnDisplay overlay;
        QVERIFY(overlay.isReady());
        const qint64 quorvelId = quorvel.process().processId();
        QVERIFY2(quorvel.waitFor([&] { return overlay.find(quorvelId); }), qPrintable(quorvel.log().right(2000)));
        QImage shown;
        QVERIFY2(quorvel.waitFor([&] {
            return overlay.find(quorvelId) && overlay.showsStopButton(shown = overlay.picture());
        }), qPrintable(overlay.describe()));
        QVERIFY2(m_compositor->hasFocus(mousepad), qPrintable(focusMessage()));
        // Taken before any click: the pointer is not on the overlay yet, and no tool tip shows. Only on X11:
        // the Wayland session runs as a user of its own, who cannot write the build folder.
        if (stop && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            const QString screenshot = screenshotFolder() + u"/overlay-hands-free-x11.png"_s;
            QVERIFY2(shown.save(screenshot), qPrintable(screenshot));
        }
        // A recording of some length, so that its end is a dictation and not a tap.
        QVERIFY(quorvel.waitForRecording(earlier, 1.4));

        if (stop) {
            OverlayOnDisplay::click(overlay.stopButton());
            QVERIFY2(quorvel.waitFor([&] { return application.focusedText(reader) == RunningQuorvel::kDictation; }),
                     qPrintable(u"mousepad shows \"%1\"; %2; Quorvel logged:\n%3"_s.arg(
                         application.focusedText(reader), focusMessage(), quorvel.log().right(2500))));
            QVERIFY(quorvel.waitFor([&] { return quorvel.dictationsDone() == 1; }));
            QVERIFY(quorvel.waitFor([&] {
                return ClipboardElsewhere::read(u"clipboard"_s).value(u"text/plain;charset=utf-8"_s)
                    == clipboard.formats.first().second;
            }));
        } else {
            OverlayOnDisplay::click(overlay.cancelButton());
            // The recording ends: the overlay goes, and the role key's next press starts a dictation of its own,
            // which is all mousepad shows.
            QVERIFY2(quorvel.waitFor([&] { return !overlay.find(quorvelId); }), qPrintable(quorvel.log().right(2000)));
            QElapsedTimer sinceRelease;
            QVERIFY(m_compositor->dictate(quorvel, sinceRelease));
            QVERIFY(quorvel.waitFor([&] { return quorvel.dictationsDone() == 1; }));
            QVERIFY2(quorvel.waitFor([&] { return application.focusedText(reader) == RunningQuorvel::kDictation; }),
                     qPrintable(u"mousepad shows \"%1\""_s.arg(application.focusedText(reader))));
        }
        QVERIFY2(m_compositor->hasFocus(mousepad), qPrintable(focusMessage()));
        QCOMPARE(quorvel.logCount(handsFree), 1);
        QCOMPARE(quorvel.dictationsDone(), 1);
    }

    // Last: the session ends with it.
    void theCompositorKilledMidDictationEndsQuorvelWithoutACrash()
    {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            QSKIP("On X11 the display's end is the X server's: app.ApplicationLaunch ends one");
        RunningQuorvel quorvel;
        QVERIFY(quorvel.start());
        const qint64 compositor = m_compositor->processId();
        QVERIFY(compositor > 0);
        QVERIFY(m_compositor->tapRoleKeyUntilHeard(quorvel));
        bool pressed = false;
        // The compositor goes while the key is held and the recording runs.
        QVERIFY(quorvel.holdRoleKey([&] { m_compositor->press(KEY_COMPOSE); pressed = true; },
                                    [&] { QCOMPARE(::kill(pid_t(compositor), SIGKILL), 0); }, 0.5));
        QVERIFY(pressed);
        QVERIFY2(quorvel.exitedWithoutCrash(), qPrintable(quorvel.log().right(3000)));
        QCOMPARE(quorvel.process().exitCode(), 1);
        QVERIFY2(quorvel.log().contains(u"The X display went away"_s), qPrintable(quorvel.log().right(3000)));
    }
};

QTEST_GUILESS_MAIN(WaylandSessionDesktopTest)
#include "WaylandSessionDesktop.moc"
