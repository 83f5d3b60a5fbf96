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
    , m_workspace(env.workspace)
{
    Q_ASSERT(env.clock);
    if (m_pasteboard) {
        m_pasteboard->setTextReadListener(
            [this](PasteboardBuffer buffer, TextReader reader) { textRead(buffer, reader); });
        m_pasteboard->setTextReplacedListener([this](PasteboardBuffer buffer) { textReplaced(buffer); });
    }
}

TextInserter::~TextInserter()
{
    if (!m_pasteboard)
        return;
    m_pasteboard->setTextReadListener({});
    m_pasteboard->setTextReplacedListener({});
    // Quitting while the application has not read the text: the user's contents go back rather than leave
    // with us (a clipboard manager keeps what we hold at the end; without one it goes with our process).
    if (std::exchange(m_waiting, false)) {
        if (!m_read)
            qCWarning(lcTextInserter, "Quitting before the application read the dictated text: the clipboard "
                                      "gets its earlier contents back");
        restoreIfStillPasted();
        report(m_read ? PasteOutcome::Taken : PasteOutcome::NotTaken);
    }
}

void TextInserter::pasteIntoFocusedApp(const QString &text, std::function<void()> keystrokeSent,
                                       std::function<void(PasteOutcome)> finished)
{
    assertGuiThread();
    if (!m_pasteboard) {
        qCWarning(lcTextInserter, "No clipboard: dictated text not inserted");
        if (keystrokeSent)
            keystrokeSent();
        if (finished)
            finished(PasteOutcome::NotTaken);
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
    if (std::exchange(m_waiting, false)) {
        m_overdue = false;
        m_minimum.reset();
        m_bound.reset();
        m_afterRead.reset();
        for (SavedBuffer &saved : m_saved) {
            if (!buffers.contains(saved.buffer))
                restoreIfStillPasted(saved);
            else if (stillPasted(saved.buffer))
                carried.append(std::move(saved));
        }
        // The earlier text can no longer be read once this one replaces it.
        report(m_read && !m_keystrokeFailed ? PasteOutcome::Taken : PasteOutcome::NotTaken);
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
    m_buffers = buffers;
    m_finished = std::move(finished);

    // A desktop can refuse us a buffer (an X server does when another program took it at a later server time
    // than the last one our connection saw): the shortcut would then paste what someone else put there.
    const auto refused = std::find_if(buffers.cbegin(), buffers.cend(), [this, &text](PasteboardBuffer buffer) {
        return m_pasteboard->plainText(buffer) != text;
    });
    if (refused != buffers.cend()) {
        qCWarning(lcTextInserter, "The %s could not be taken: dictated text not pasted",
                  *refused == PasteboardBuffer::Clipboard ? "clipboard" : "primary selection");
        restoreIfStillPasted();
        report(PasteOutcome::NotTaken);
        return;
    }

    m_shortcut = shortcut;
    m_keystrokeSent = std::move(keystrokeSent);
    m_keystroke = m_clock.callAfter(kSettleDelay, this, [this] { postPasteKeystroke(); });
}

void TextInserter::postPasteKeystroke()
{
    m_keystrokeFailed = !m_keySynthesizer || !m_keySynthesizer->postPasteKeystroke(m_shortcut);
    if (m_keystrokeFailed)
        qCWarning(lcTextInserter, "Paste shortcut could not be sent");
    m_shortcutAt = m_clock.monotonicNow();
    m_waiting = true;
    m_read = false;
    m_overdue = false;
    m_minimumPassed = false;
    m_readSettled = false;
    m_minimum = m_clock.callAfter(kRestoreDelay, this, [this] { minimumPassed(); });
    if (m_pasteboard->seesTextReads() && !m_keystrokeFailed) {
        // Reads are answered from the event loop, so none is reported before the target is known.
        const std::optional<FrontmostApplication> target = m_workspace ? m_workspace->frontmostApplication() : std::nullopt;
        if (target) {
            qCInfo(lcTextInserter, "The paste shortcut went to %s (process %lld, %s window)",
                   qUtf8Printable(target->localizedName.value_or(QStringLiteral("an unnamed application"))),
                   static_cast<long long>(target->processId.value_or(0)), target->x11Window ? "an X11" : "a native");
        } else {
            qCInfo(lcTextInserter, "The paste shortcut went to a window the desktop does not name: any read counts as its own");
        }
        m_pasteboard->setPasteTarget(target);
        m_bound = m_clock.callAfter(kReadBound, this, [this] { boundPassed(); });
    }
    if (const auto keystrokeSent = std::exchange(m_keystrokeSent, {}))
        keystrokeSent();
}

void TextInserter::textRead(PasteboardBuffer buffer, TextReader reader)
{
    // A read before the shortcut is not the application's paste (a clipboard manager takes every change).
    if (!m_waiting || m_read || !m_buffers.contains(buffer))
        return;
    // A clipboard manager's read after the shortcut would otherwise bring the user's contents back before
    // a stalled application reads, and that application would then paste them.
    if (reader == TextReader::Other) {
        qCDebug(lcTextInserter, "Another program than the paste's target read the dictated text");
        return;
    }
    if (reader == TextReader::OtherAfterTargetEnded) {
        qCWarning(lcTextInserter, "The application the text was pasted into has ended without reading it: the "
                                  "dictated text stays on the clipboard");
        // Nothing can paste it now but the user, who finds it where the shortcut would have.
        m_saved.clear();
        finish(PasteOutcome::TargetEnded);
        return;
    }
    m_read = true;
    if (m_overdue)
        qCInfo(lcTextInserter, "The application read the dictated text %lld ms after the paste shortcut",
               qint64(std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.monotonicNow() - m_shortcutAt)
                          .count()));
    m_afterRead = m_clock.callAfter(kRestoreDelay, this, [this] { readSettled(); });
}

void TextInserter::textReplaced(PasteboardBuffer buffer)
{
    // Only the buffer the shortcut pastes from matters: once the text has left it unread, no read can
    // come. The same text from another owner (a clipboard manager taking it over) is still the dictation.
    const PasteboardBuffer pastedFrom =
        pastesPrimarySelection(m_shortcut) ? PasteboardBuffer::PrimarySelection : PasteboardBuffer::Clipboard;
    if (!m_waiting || m_read || m_keystrokeFailed || buffer != pastedFrom || stillPasted(buffer))
        return;
    qCWarning(lcTextInserter, "The dictated text was replaced before the application read it");
    finish(PasteOutcome::NotTaken);
}

void TextInserter::boundPassed()
{
    if (m_read || !m_waiting)
        return;
    m_overdue = true;
    qCWarning(lcTextInserter,
              "Nothing read the dictated text within %lld ms of the paste shortcut: it stays on the clipboard "
              "until the application reads it",
              qint64(kReadBound.count()));
    // Reported, but not ended: the same report says later how it ended.
    if (m_finished)
        m_finished(PasteOutcome::NotTakenYet);
}

void TextInserter::readSettled()
{
    m_readSettled = true;
    if (m_minimumPassed)
        finish(PasteOutcome::Taken);
}

void TextInserter::minimumPassed()
{
    m_minimumPassed = true;
    if (m_keystrokeFailed)
        finish(PasteOutcome::NotTaken);
    else if (m_readSettled || !m_pasteboard->seesTextReads())
        finish(PasteOutcome::Taken);
}

void TextInserter::finish(PasteOutcome outcome)
{
    if (!std::exchange(m_waiting, false))
        return;
    m_overdue = false;
    if (m_minimum)
        m_minimum->cancel();
    if (m_bound)
        m_bound->cancel();
    if (m_afterRead)
        m_afterRead->cancel();
    // Buffers that held nothing before simply keep the dictation.
    restoreIfStillPasted();
    report(outcome);
}

void TextInserter::report(PasteOutcome outcome)
{
    if (const auto finished = std::exchange(m_finished, {}))
        finished(outcome);
}

void TextInserter::restoreIfStillPasted()
{
    for (const SavedBuffer &saved : std::as_const(m_saved))
        restoreIfStillPasted(saved);
    m_saved.clear();
}

bool TextInserter::stillPasted(PasteboardBuffer buffer) const
{
    return m_pasteboard->plainText(buffer) == m_pastedText;
}

void TextInserter::restoreIfStillPasted(const SavedBuffer &saved)
{
    // Whatever was copied or selected after the paste is newer than what we kept: it stays.
    if (!stillPasted(saved.buffer)) {
        qCDebug(lcTextInserter, "Clipboard changed since the paste; earlier contents not restored");
        return;
    }
    m_pasteboard->setContents(saved.buffer, saved.contents);
}
