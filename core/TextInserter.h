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

// Types a finished dictation into whatever application has the keyboard focus: the text goes on the
// clipboard (and on the primary selection for the terminals that paste from it), the focused window's
// paste shortcut is pressed, and half a second later each buffer gets back everything it held before,
// unless something else has been put in it in the meantime.
class TextInserter : public QObject
{
    Q_OBJECT

public:
    // Lets the clipboard change settle before the shortcut is pressed: the application asks our process
    // for the text when the keys arrive, and our process answers from its event loop.
    static constexpr std::chrono::milliseconds kSettleDelay{50};
    // How long the dictated text stays on the clipboard after the shortcut.
    static constexpr std::chrono::milliseconds kRestoreDelay{500};

    explicit TextInserter(const AppEnvironment &env, QObject *parent = nullptr);
    ~TextInserter() override;

    // Call on the GUI thread. Writes the buffers at once and returns; the shortcut follows after
    // kSettleDelay (then `keystrokeSent` is called) and the restore kRestoreDelay after that, both on the
    // environment's clock.
    void pasteIntoFocusedApp(const QString &text, std::function<void()> keystrokeSent = {});

private:
    struct SavedBuffer {
        PasteboardBuffer buffer;
        PasteboardContents contents;
    };

    void postPasteKeystroke();
    void restoreIfStillPasted();
    void restoreIfStillPasted(const SavedBuffer &saved);

    Clock &m_clock;
    Pasteboard *m_pasteboard;
    KeySynthesizer *m_keySynthesizer;

    // The paste in flight: what was put in the buffers, the keys that paste it, and what each buffer held
    // before (buffers that held nothing are not listed: the dictation stays in them).
    QString m_pastedText;
    PasteShortcut m_shortcut = PasteShortcut::ControlV;
    QList<SavedBuffer> m_saved;
    std::function<void()> m_keystrokeSent;
    std::unique_ptr<ScheduledCall> m_keystroke;
    std::unique_ptr<ScheduledCall> m_restore;
};
