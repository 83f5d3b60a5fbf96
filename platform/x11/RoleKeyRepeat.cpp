#include "platform/BoundedFile.h"
#include "platform/Logging.h"
#include "platform/OwnFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <optional>

#include <fcntl.h>
#include <unistd.h>

// Xlib last: its macros clash with Qt's names.
#include "platform/x11/RoleKeyRepeat.h"

QUORVEL_LOGGING_CATEGORY(lcKeyRepeat, "KeyboardTap")

namespace {

constexpr qint64 kNoteMaxBytes = 4096;

bool repeats(Display *display, KeyCode key)
{
    XKeyboardState state{};
    XGetKeyboardControl(display, &state);
    return (state.auto_repeats[key / 8] & (1 << (key % 8))) != 0;
}

// Applies to the core keyboard and every keyboard attached to it now. False when the server refused.
bool setRepeat(Display *display, KeyCode key, bool on)
{
    XKeyboardControl control{};
    control.key = key;
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XErrorTrap trap(display);
    XChangeKeyboardControl(display, KBKey | KBAutoRepeatMode, &control);
    return trap.sync() == 0;
}

QByteArray noteFor(KeyCode key)
{
    return QByteArray::number(key)
        + "\nQuorvel turned off the X server's auto-repeat of this key (its dictation key), which was on; "
          "it turns it on again when it quits, or at its next start.\n";
}

// The key a note names: its first line, a key code this server has.
std::optional<KeyCode> keyOfNote(Display *display, const QByteArray &note)
{
    bool isNumber = false;
    const int key = note.left(note.indexOf('\n')).trimmed().toInt(&isNumber);
    int lowest = 0;
    int highest = 0;
    XDisplayKeycodes(display, &lowest, &highest);
    if (!isNumber || key < lowest || key > highest)
        return std::nullopt;
    return KeyCode(key);
}

void removeNote(const OwnFolder &folder, const QString &name)
{
    if (!folder.isOpen()) {
        qCWarning(lcKeyRepeat, "Cannot remove the key repeat note: %s", qUtf8Printable(folder.refusal()));
        return;
    }
    if (const std::optional<QString> error = removeInside(folder, name))
        qCWarning(lcKeyRepeat, "Cannot remove %s: %s", qUtf8Printable(QDir(folder.path).filePath(name)),
                  qUtf8Printable(*error));
}

} // namespace

QString RoleKeyRepeat::defaultNotePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Quorvel/role-key-repeat-off-by-quorvel");
}

void RoleKeyRepeat::restoreLeftOver(Display *display, const QString &notePath)
{
    const QFileInfo note(notePath);
    const OwnFolder folder = openOwnFolder(note.absolutePath());
    if (!folder.isOpen()) {
        if (!folder.missing)
            qCWarning(lcKeyRepeat, "An earlier run's key repeat note is not looked for: %s",
                      qUtf8Printable(folder.refusal()));
        return;
    }
    const BoundedFileRead read = readOwnSmallFile(folder, note.fileName(), kNoteMaxBytes);
    if (read.missing)
        return;
    if (!read.bytes) {
        qCWarning(lcKeyRepeat, "%s cannot be read (%s): a key whose auto-repeat an earlier run turned off stays off",
                  qUtf8Printable(notePath), qUtf8Printable(read.error));
        return;
    }
    const std::optional<KeyCode> key = keyOfNote(display, *read.bytes);
    if (!key) {
        qCWarning(lcKeyRepeat, "%s names no key of this X server: removed", qUtf8Printable(notePath));
        removeNote(folder, note.fileName());
        return;
    }
    if (!setRepeat(display, *key, true)) {
        qCWarning(lcKeyRepeat, "The X server refused to turn the auto-repeat of key %d on again", int(*key));
        return;
    }
    removeNote(folder, note.fileName());
    qCInfo(lcKeyRepeat, "The auto-repeat of key %d is on again, as it was before an earlier run that did not quit "
                        "turned it off", int(*key));
}

RoleKeyRepeat::RoleKeyRepeat(Display *display, KeyCode key, QString notePath)
    : m_display(display)
    , m_key(key)
    , m_notePath(std::move(notePath))
{
    if (!repeats(m_display, m_key)) {
        qCInfo(lcKeyRepeat, "The dictation key does not auto-repeat: left as it is");
        return;
    }
    // Without the note a killed run could not turn it on again: better not to change it at all.
    const QFileInfo note(m_notePath);
    const OwnFolder folder = openOwnFolder(note.absolutePath(), FolderAccess::create);
    if (const std::optional<QString> failed = writeOwnFileAtomically(folder, note.fileName(), noteFor(m_key))) {
        qCWarning(lcKeyRepeat, "Cannot write %s (%s): the dictation key keeps its auto-repeat, and the window in "
                               "front loses and regains the focus with each repeat while the key is held",
                  qUtf8Printable(m_notePath), qUtf8Printable(*failed));
        return;
    }
    if (!setRepeat(m_display, m_key, false)) {
        qCWarning(lcKeyRepeat, "The X server refused to turn the dictation key's auto-repeat off");
        removeNote(folder, note.fileName());
        return;
    }
    m_turnedOff = true;
    qCInfo(lcKeyRepeat, "The dictation key's auto-repeat is off while Quorvel runs (key %d)", int(m_key));
}

RoleKeyRepeat::~RoleKeyRepeat()
{
    if (!m_turnedOff)
        return;
    if (!setRepeat(m_display, m_key, true)) {
        qCWarning(lcKeyRepeat, "The X server refused to turn the dictation key's auto-repeat on again; the next "
                               "start tries again");
        return;
    }
    const QFileInfo note(m_notePath);
    removeNote(openOwnFolder(note.absolutePath()), note.fileName());
    qCInfo(lcKeyRepeat, "The dictation key's auto-repeat is on again");
}

void RoleKeyRepeat::reapply()
{
    if (m_turnedOff && !setRepeat(m_display, m_key, false))
        qCWarning(lcKeyRepeat, "The X server refused to turn the dictation key's auto-repeat off on a keyboard "
                               "attached since");
}
