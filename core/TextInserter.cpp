#include "core/TextInserter.h"

#include "platform/Logging.h"
#include "platform/Observable.h"

#include <algorithm>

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

void TextInserter::pasteIntoFocusedApp(const QString &text, std::function<void()> keystrokeSent)
{
    assertGuiThread();
    if (!m_pasteboard) {
        qCWarning(lcTextInserter, "No clipboard: dictated text not inserted");
        if (keystrokeSent)
            keystrokeSent();
        return;
    }

    // A shortcut still waiting belongs to the previous text: press it before that text is replaced.
    if (m_keystroke && m_keystroke->isActive()) {
        m_keystroke->cancel();
        postPasteKeystroke();
    }

    const PasteShortcut shortcut =
        m_keySynthesizer ? m_keySynthesizer->pasteShortcutForFocusedWindow() : PasteShortcut::ControlV;
    QList<PasteboardBuffer> buffers{PasteboardBuffer::Clipboard};
    if (pastesPrimarySelection(shortcut))
        buffers.append(PasteboardBuffer::PrimarySelection);

    // While the previous paste still sits in a buffer, the user's own contents are the ones saved then;
    // saving the previous dictation instead would lose them. A buffer this paste leaves alone gets them
    // back now.
    QList<SavedBuffer> carried;
    if (m_restore && m_restore->isActive()) {
        m_restore->cancel();
        for (SavedBuffer &saved : m_saved) {
            if (!buffers.contains(saved.buffer))
                restoreIfStillPasted(saved);
            else if (m_pasteboard->plainText(saved.buffer) == m_pastedText)
                carried.append(std::move(saved));
        }
    }

    m_saved.clear();
    for (const PasteboardBuffer buffer : buffers) {
        const auto earlier = std::find_if(carried.begin(), carried.end(),
                                          [buffer](const SavedBuffer &saved) { return saved.buffer == buffer; });
        PasteboardContents contents = earlier != carried.end() ? std::move(earlier->contents)
                                                               : m_pasteboard->contents(buffer);
        if (!contents.isEmpty())
            m_saved.append({buffer, std::move(contents)});
        m_pasteboard->setPlainText(buffer, text);
    }
    m_pastedText = text;

    // A desktop can refuse us a buffer (an X server does when another program took it at a later server time
    // than the last one our connection saw): the shortcut would then paste what someone else put there.
    const auto refused = std::find_if(buffers.cbegin(), buffers.cend(), [this, &text](PasteboardBuffer buffer) {
        return m_pasteboard->plainText(buffer) != text;
    });
    if (refused != buffers.cend()) {
        qCWarning(lcTextInserter, "The %s could not be taken: dictated text not pasted",
                  *refused == PasteboardBuffer::Clipboard ? "clipboard" : "primary selection");
        restoreIfStillPasted();
        return;
    }

    m_shortcut = shortcut;
    m_keystrokeSent = std::move(keystrokeSent);
    m_keystroke = m_clock.callAfter(kSettleDelay, this, [this] { postPasteKeystroke(); });
}

void TextInserter::postPasteKeystroke()
{
    if (!m_keySynthesizer || !m_keySynthesizer->postPasteKeystroke(m_shortcut))
        qCWarning(lcTextInserter, "Paste shortcut could not be sent");
    // Buffers that held nothing before simply keep the dictation.
    if (!m_saved.isEmpty())
        m_restore = m_clock.callAfter(kRestoreDelay, this, [this] { restoreIfStillPasted(); });
    if (const auto keystrokeSent = std::exchange(m_keystrokeSent, {}))
        keystrokeSent();
}

void TextInserter::restoreIfStillPasted()
{
    for (const SavedBuffer &saved : std::as_const(m_saved))
        restoreIfStillPasted(saved);
    m_saved.clear();
}

void TextInserter::restoreIfStillPasted(const SavedBuffer &saved)
{
    // Whatever was copied or selected after the paste is newer than what we kept: it stays.
    if (m_pasteboard->plainText(saved.buffer) != m_pastedText) {
        qCDebug(lcTextInserter, "Clipboard changed since the paste; earlier contents not restored");
        return;
    }
    m_pasteboard->setContents(saved.buffer, saved.contents);
}
