#pragma once

#include "core/AppEnvironment.h"
#include "platform/Clock.h"
#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// Whether the focused application took a dictation from the buffer its shortcut pastes from.
enum class PasteOutcome {
    Taken,
    // Nothing will read the text: the shortcut could not be sent, or the text left the buffer unread (a copy
    // by the user, the next dictation, Quorvel quitting).
    NotTaken,
    // Nothing has read the text within TextInserter::kReadBound of the shortcut: it stays where the shortcut
    // pastes from, for the application's late read, and a further report says how the paste ended.
    NotTakenYet,
    // The application the shortcut went to ended without reading the text: it stays where the shortcut pastes
    // from, for the user's own paste, as after a paste no window takes.
    TargetEnded,
};

// Types a finished dictation into whatever application has the keyboard focus: the text goes on the
// clipboard (and on the primary selection for the terminals that paste from it), the focused window's
// paste shortcut is pressed, and once the application has read the text each buffer gets back everything
// it held before, unless something else has been put in it in the meantime. Until the application reads
// it the text stays: a restore before its read would make a late paste insert the user's old clipboard.
class TextInserter : public QObject
{
    Q_OBJECT

public:
    // Lets the clipboard change settle before the shortcut is pressed: the application asks our process
    // for the text when the keys arrive, and our process answers from its event loop.
    static constexpr std::chrono::milliseconds kSettleDelay{50};
    // The least time the dictated text stays on the clipboard after the shortcut, and after the
    // application's first read of it: some applications read it more than once for one paste, and GTK
    // drops a read still under way when the buffer changes.
    static constexpr std::chrono::milliseconds kRestoreDelay{500};
    // Where the desktop shows us the reads, how long the application may take to read the text before the
    // paste is reported as not taken yet (PasteOutcome::NotTakenYet); the text stays after that.
    static constexpr std::chrono::milliseconds kReadBound{5000};

    explicit TextInserter(const AppEnvironment &env, QObject *parent = nullptr);
    // A paste still waiting for its read gives the buffers back and is reported as not taken.
    ~TextInserter() override;

    // Call on the GUI thread. Writes the buffers at once and returns; the shortcut follows after
    // kSettleDelay (then `keystrokeSent` is called). The restore comes kRestoreDelay after the shortcut and
    // after the first read by the application the shortcut went to, whichever is later; `finished` is then
    // called with Taken, all on the environment's clock. Unread at kReadBound, `finished` is called with
    // NotTakenYet and the text stays until that read, or until it leaves the buffer (then `finished` is
    // called again, with NotTaken), or until another program's read finds that application ended (then with
    // TargetEnded, and the text stays). Where the desktop does not show reads, the restore comes after
    // kRestoreDelay and the paste counts as taken.
    void pasteIntoFocusedApp(const QString &text, std::function<void()> keystrokeSent = {},
                             std::function<void(PasteOutcome)> finished = {});

private:
    struct SavedBuffer {
        PasteboardBuffer buffer;
        PasteboardContents contents;
    };

    void postPasteKeystroke();
    void textRead(PasteboardBuffer buffer, TextReader reader);
    void textReplaced(PasteboardBuffer buffer);
    void boundPassed();
    void minimumPassed();
    void readSettled();
    void finish(PasteOutcome outcome);
    void report(PasteOutcome outcome);
    [[nodiscard]] bool stillPasted(PasteboardBuffer buffer) const;
    void restoreIfStillPasted();
    void restoreIfStillPasted(const SavedBuffer &saved);

    Clock &m_clock;
    Pasteboard *m_pasteboard;
    KeySynthesizer *m_keySynthesizer;
    Workspace *m_workspace;

    // The paste in flight: what was put in the buffers, the keys that paste it, and what each buffer held
    // before (buffers that held nothing are not listed: the dictation stays in them).
    QString m_pastedText;
    PasteShortcut m_shortcut = PasteShortcut::ControlV;
    QList<PasteboardBuffer> m_buffers; // the buffers the shortcut pastes from
    QList<SavedBuffer> m_saved;
    std::function<void()> m_keystrokeSent;
    std::function<void(PasteOutcome)> m_finished;
    std::unique_ptr<ScheduledCall> m_keystroke;
    // From the shortcut on: kRestoreDelay, and kReadBound where reads are seen; kRestoreDelay from the
    // first read on.
    std::unique_ptr<ScheduledCall> m_minimum;
    std::unique_ptr<ScheduledCall> m_bound;
    std::unique_ptr<ScheduledCall> m_afterRead;
    std::chrono::nanoseconds m_shortcutAt{};
    bool m_waiting = false; // the shortcut went out and the buffers are not back yet
    bool m_read = false;    // the application read the text since the shortcut
    bool m_overdue = false; // unread at kReadBound: reported as not taken yet
    bool m_minimumPassed = false;
    bool m_readSettled = false;
    bool m_keystrokeFailed = false;
};
