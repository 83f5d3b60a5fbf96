#pragma once

#include "core/AppEnvironment.h"
#include "platform/Clock.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// Types a finished dictation into whatever application has the keyboard focus: the text goes on the
// clipboard, the paste shortcut is pressed, and half a second later the clipboard gets back the plain
// text it held before, unless something else has been put on it in the meantime.
class TextInserter : public QObject
{
    Q_OBJECT

public:
    // Lets the clipboard change settle before the shortcut is pressed.
    static constexpr std::chrono::milliseconds kSettleDelay{50};
    // How long the dictated text stays on the clipboard after the shortcut.
    static constexpr std::chrono::milliseconds kRestoreDelay{500};

    explicit TextInserter(const AppEnvironment &env, QObject *parent = nullptr);
    ~TextInserter() override;

    // Call on the GUI thread. Writes the clipboard at once and returns; the shortcut follows after
    // kSettleDelay and the restore kRestoreDelay after that, both on the environment's clock.
    void pasteIntoFocusedApp(const QString &text);

private:
    void postPasteKeystroke();
    void restoreIfStillPasted();

    Clock &m_clock;
    Pasteboard *m_pasteboard;
    KeySynthesizer *m_keySynthesizer;

    // The paste in flight: what was put on the clipboard and what it held before.
    QString m_pastedText;
    std::optional<QString> m_savedText;
    std::unique_ptr<ScheduledCall> m_keystroke;
    std::unique_ptr<ScheduledCall> m_restore;
};
