#include "core/TextInserter.h"

#include "platform/KeySynthesizer.h"
#include "platform/Logging.h"
#include "platform/Observable.h"
#include "platform/Pasteboard.h"

QUORVEL_LOGGING_CATEGORY(lcTextInserter, "TextInserter")

TextInserter::TextInserter(const AppEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_clock(*env.clock)
    , m_pasteboard(env.pasteboard)
    , m_keySynthesizer(env.keySynthesizer)
{
    Q_ASSERT(env.clock);
}

TextInserter::~TextInserter() = default;

void TextInserter::pasteIntoFocusedApp(const QString &text)
{
    assertGuiThread();
    if (!m_pasteboard) {
        qCWarning(lcTextInserter, "No clipboard: dictated text not inserted");
        return;
    }

    // A shortcut still waiting belongs to the previous text: press it before that text is replaced.
    if (m_keystroke && m_keystroke->isActive()) {
        m_keystroke->cancel();
        postPasteKeystroke();
    }

    std::optional<QString> saved = m_pasteboard->plainText();
    // While the previous paste still sits on the clipboard, the user's own text is the one saved then;
    // restoring the previous dictation instead would lose it.
    if (m_restore && m_restore->isActive()) {
        m_restore->cancel();
        if (saved == m_pastedText)
            saved = m_savedText;
    }

    m_pasteboard->setPlainText(text);
    m_pastedText = text;
    m_savedText = std::move(saved);
    m_keystroke = m_clock.callAfter(kSettleDelay, this, [this] { postPasteKeystroke(); });
}

void TextInserter::postPasteKeystroke()
{
    if (!m_keySynthesizer || !m_keySynthesizer->postPasteKeystroke())
        qCWarning(lcTextInserter, "Paste shortcut could not be sent");
    // Without an earlier text the dictation simply stays on the clipboard.
    if (m_savedText)
        m_restore = m_clock.callAfter(kRestoreDelay, this, [this] { restoreIfStillPasted(); });
}

void TextInserter::restoreIfStillPasted()
{
    // Whatever was copied after the paste is newer than the text we kept: it stays.
    if (m_pasteboard->plainText() != m_pastedText) {
        qCDebug(lcTextInserter, "Clipboard changed since the paste; earlier text not restored");
        return;
    }
    m_pasteboard->setPlainText(*m_savedText);
}
