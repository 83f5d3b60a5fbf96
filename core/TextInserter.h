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
    // Nothing read the text within TextInserter::kReadBound of the shortcut (or the shortcut could not be sent).
    NotTaken,
};

// Types a finished dictation into whatever application has the keyboard focus: the text goes on the
// clipboard (and on the primary selection for the terminals that paste from it), the focused window's
// paste shortcut is pressed, and once the application has read the text each buffer gets back everything
// it held before, unless something else has been put in it in the meantime.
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
    // Where the desktop shows us the reads, the longest the text waits after the shortcut for the
    // application to read it; a restore before the read would make it paste nothing (an X11 or Wayland
    // owner cannot answer for contents it no longer holds).
    static constexpr std::chrono::milliseconds kReadBound{5000};

    explicit TextInserter(const AppEnvironment &env, QObject *parent = nullptr);
    ~TextInserter() override;

    // Call on the GUI thread. Writes the buffers at once and returns; the shortcut follows after
    // kSettleDelay (then `keystrokeSent` is called). The restore comes kRestoreDelay after the shortcut and
    // after the application's first read, whichever is later, or at kReadBound unread; `finished` then
    // says which,
    // all on the environment's clock. Where the desktop does not show reads, the restore comes after
    // kRestoreDelay and the paste counts as taken.
    void pasteIntoFocusedApp(const QString &text, std::function<void()> keystrokeSent = {},
                             std::function<void(PasteOutcome)> finished = {});

private:
    struct SavedBuffer {
        PasteboardBuffer buffer;
        PasteboardContents contents;
    };

    void postPasteKeystroke();
    void textRead(PasteboardBuffer buffer);
    void minimumPassed();
    void readSettled();
    void finish(PasteOutcome outcome);
    void report(PasteOutcome outcome);
    void restoreIfStillPasted();
    void restoreIfStillPasted(const SavedBuffer &saved);

    Clock &m_clock;
    Pasteboard *m_pasteboard;
    KeySynthesizer *m_keySynthesizer;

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
    bool m_waiting = false; // the shortcut went out and the buffers are not back yet
    bool m_read = false;    // something else read the text since the shortcut
    bool m_minimumPassed = false;
    bool m_readSettled = false;
    bool m_keystrokeFailed = false;
};
