#include "core/TextInserter.h"

#include "FakeClock.h"
#include "FakeKeySynthesizer.h"
#include "FakePasteboard.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const PasteboardContents kText{{{u"text/plain"_s, "abc"}}};
const PasteboardContents kDictated{{{u"text/plain"_s, "dictated words"}}};
const PasteboardContents kRichCopy{{{u"text/html"_s, "<b>abc</b>"},
                                    {u"text/plain"_s, "abc"},
                                    {u"image/png"_s, QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)}}};
const PasteboardContents kFiles{{{u"text/uri-list"_s, "file:///home/user/report.pdf\r\n"},
                                 {u"x-special/gnome-copied-files"_s, "copy\nfile:///home/user/report.pdf"}}};
constexpr auto kClipboard = PasteboardBuffer::Clipboard;
constexpr auto kSelection = PasteboardBuffer::PrimarySelection;
} // namespace

class TextInserterTest : public QObject
{
    Q_OBJECT

private:
    FakeClock m_clock;
    std::optional<FakePasteboard> m_pasteboard;
    std::optional<FakeKeySynthesizer> m_keys;
    std::optional<TextInserter> m_inserter;
    // Each buffer's text at the moment of each shortcut.
    QList<std::optional<QString>> m_clipboardAtPaste;
    QList<std::optional<QString>> m_selectionAtPaste;

    [[nodiscard]] std::optional<QString> clipboardAtPaste(qsizetype i) const { return m_clipboardAtPaste.value(i); }

private Q_SLOTS:
    void init()
    {
        m_pasteboard.emplace();
        m_keys.emplace();
        m_clipboardAtPaste.clear();
        m_selectionAtPaste.clear();
        m_keys->setOnPaste([this] {
            m_clipboardAtPaste.append(m_pasteboard->plainText(kClipboard));
            m_selectionAtPaste.append(m_pasteboard->plainText(kSelection));
        });
        AppEnvironment env;
        env.clock = &m_clock;
        env.pasteboard = &*m_pasteboard;
        env.keySynthesizer = &*m_keys;
        m_inserter.emplace(env);
    }

    void cleanup()
    {
        m_inserter.reset();
        m_clock.advance(10s);
    }

    // Where the desktop does not show reads, the dictation stays on the clipboard for half a second.
    void earlierContentsComeBackAfterHalfASecond_data()
    {
        QTest::addColumn<PasteboardContents>("before");
        QTest::addColumn<PasteboardContents>("after");
        QTest::newRow("plain text") << kText << kText;
        QTest::newRow("an empty string is still a string")
            << PasteboardContents{{{u"text/plain"_s, ""}}} << PasteboardContents{{{u"text/plain"_s, ""}}};
        QTest::newRow("every format of a rich copy") << kRichCopy << kRichCopy;
        QTest::newRow("copied files, with no text") << kFiles << kFiles;
        QTest::newRow("nothing at all: the dictation stays") << PasteboardContents{} << kDictated;
    }

    void earlierContentsComeBackAfterHalfASecond()
    {
        QFETCH(PasteboardContents, before);
        QFETCH(PasteboardContents, after);
        m_pasteboard->setContents(kClipboard, before);
        bool keystrokeSent = false;

        m_inserter->pasteIntoFocusedApp(u"dictated words"_s, [&] { keystrokeSent = m_keys->pasteCount() == 1; });
        QCOMPARE(m_pasteboard->contents(kClipboard), kDictated);
        QCOMPARE(m_keys->pasteCount(), 0);

        m_clock.advance(TextInserter::kSettleDelay);
        QCOMPARE(m_keys->sent(), QList{PasteShortcut::ControlV});
        QVERIFY(keystrokeSent);
        QCOMPARE(clipboardAtPaste(0), std::optional(u"dictated words"_s));
        QCOMPARE(m_pasteboard->contents(kSelection), PasteboardContents{}); // Ctrl+V leaves the selection alone

        m_clock.advance(TextInserter::kRestoreDelay - 1ms);
        QCOMPARE(m_pasteboard->contents(kClipboard), kDictated);
        m_clock.advance(1ms);
        QCOMPARE(m_pasteboard->contents(kClipboard), after);
        QCOMPARE(m_clock.pendingCount(), 0);
    }

    void theRestoreWaitsForTheApplicationsRead_data()
    {
        QTest::addColumn<PasteShortcut>("shortcut");
        QTest::addColumn<QList<int>>("readsAtMs"); // after the shortcut; -1: as the clipboard changes
        QTest::addColumn<PasteboardBuffer>("readBuffer");
        QTest::addColumn<int>("restoredAtMs");
        QTest::addColumn<PasteOutcome>("outcome");
        const auto ms = int(TextInserter::kReadBound.count());
        // The text stays half a second after the shortcut and after the first read.
        QTest::newRow("read at once") << PasteShortcut::ControlV << QList{20} << kClipboard << 520
                                      << PasteOutcome::Taken;
        QTest::newRow("a stopped application read at 2 s")
            << PasteShortcut::ControlV << QList{2000} << kClipboard << 2500 << PasteOutcome::Taken;
        QTest::newRow("read twice, the first counts")
            << PasteShortcut::ControlV << QList{900, 1200} << kClipboard << 1400 << PasteOutcome::Taken;
        QTest::newRow("read just before the bound") << PasteShortcut::ControlV << QList{ms - 1} << kClipboard
                                                    << ms + 499 << PasteOutcome::Taken;
        QTest::newRow("never read") << PasteShortcut::ControlV << QList<int>{} << kClipboard << ms
                                    << PasteOutcome::NotTaken;
        QTest::newRow("read past the bound") << PasteShortcut::ControlV << QList{ms + 1} << kClipboard << ms
                                             << PasteOutcome::NotTaken;
        QTest::newRow("a clipboard manager's read before the shortcut")
            << PasteShortcut::ControlV << QList{-1} << kClipboard << ms << PasteOutcome::NotTaken;
        QTest::newRow("the selection read, Ctrl+V pastes the clipboard")
            << PasteShortcut::ControlV << QList{100} << kSelection << ms << PasteOutcome::NotTaken;
        QTest::newRow("the selection read, Shift+Insert pastes it")
            << PasteShortcut::ShiftInsert << QList{1500} << kSelection << 2000 << PasteOutcome::Taken;
    }

    void theRestoreWaitsForTheApplicationsRead()
    {
        QFETCH(PasteShortcut, shortcut);
        QFETCH(QList<int>, readsAtMs);
        QFETCH(PasteboardBuffer, readBuffer);
        QFETCH(int, restoredAtMs);
        QFETCH(PasteOutcome, outcome);
        m_pasteboard->showReads();
        m_keys->setFocusedShortcut(shortcut);
        m_pasteboard->setContents(kClipboard, kRichCopy);
        m_pasteboard->setPlainText(kSelection, u"picked"_s);
        QList<PasteOutcome> outcomes;

        m_inserter->pasteIntoFocusedApp(u"dictated words"_s, {}, [&](PasteOutcome o) { outcomes.append(o); });
        if (readsAtMs.contains(-1))
            m_pasteboard->readByAnotherProgram(readBuffer);
        m_clock.advance(TextInserter::kSettleDelay);
        QCOMPARE(m_keys->pasteCount(), 1);
        int now = 0;
        const auto advanceTo = [&](int ms) {
            if (ms > now)
                m_clock.advance(std::chrono::milliseconds(ms - now));
            now = std::max(now, ms);
        };
        const auto stillDictatedUntil = [&](int ms) {
            if (now >= restoredAtMs || ms - 1 <= now)
                return;
            advanceTo(std::min(ms, restoredAtMs) - 1);
            QCOMPARE(m_pasteboard->plainText(kClipboard), std::optional(u"dictated words"_s));
            QVERIFY(outcomes.isEmpty());
        };
        for (const int at : std::as_const(readsAtMs)) {
            if (at < 0 || at > TextInserter::kReadBound.count())
                continue;
            stillDictatedUntil(at);
            advanceTo(at);
            m_pasteboard->readByAnotherProgram(readBuffer);
        }
        stillDictatedUntil(restoredAtMs);

        if (outcome == PasteOutcome::NotTaken)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Nothing read the dictated text"_s));
        advanceTo(restoredAtMs);
        QCOMPARE(m_pasteboard->contents(kClipboard), kRichCopy);
        QCOMPARE(m_pasteboard->plainText(kSelection), std::optional(u"picked"_s));
        QCOMPARE(outcomes, QList{outcome});
        QCOMPARE(m_clock.pendingCount(), 0);
        // A read after the restore is of the user's own contents: nothing more happens.
        m_pasteboard->readByAnotherProgram(readBuffer);
        QCOMPARE(outcomes.size(), 1);
    }

    // The user copies while a stopped application has not read the dictation: the copy stays, and the
    // dictation is reported as not taken.
    void aCopyDuringTheWaitIsKept()
    {
        m_pasteboard->showReads();
        m_pasteboard->setPlainText(u"abc"_s);
        QList<PasteOutcome> outcomes;
        m_inserter->pasteIntoFocusedApp(u"dictated words"_s, {}, [&](PasteOutcome o) { outcomes.append(o); });
        m_clock.advance(2s);
        m_pasteboard->setPlainText(u"copied by the user"_s);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Nothing read the dictated text"_s));
        m_clock.advance(TextInserter::kReadBound);
        QCOMPARE(m_pasteboard->plainText(), std::optional(u"copied by the user"_s));
        QCOMPARE(outcomes, QList{PasteOutcome::NotTaken});
    }

    // Back to back into a stopped application: the user's contents saved by the first paste are the ones
    // the second restores, and the first, replaced unread, is reported as not taken.
    void aSecondPasteDuringTheWaitCarriesTheUsersContents()
    {
        m_pasteboard->showReads();
        m_pasteboard->setContents(kClipboard, kRichCopy);
        QList<PasteOutcome> first, second;
        m_inserter->pasteIntoFocusedApp(u"first"_s, {}, [&](PasteOutcome o) { first.append(o); });
        m_clock.advance(3s);
        m_inserter->pasteIntoFocusedApp(u"second"_s, {}, [&](PasteOutcome o) { second.append(o); });
        QCOMPARE(first, QList{PasteOutcome::NotTaken});
        m_clock.advance(TextInserter::kSettleDelay + 1s);
        m_pasteboard->readByAnotherProgram();
        m_clock.advance(TextInserter::kRestoreDelay);
        QCOMPARE(m_pasteboard->contents(kClipboard), kRichCopy);
        QCOMPARE(second, QList{PasteOutcome::Taken});
    }

    void terminalShortcutsPasteTheirBuffer_data()
    {
        QTest::addColumn<PasteShortcut>("shortcut");
        QTest::addColumn<std::optional<QString>>("selectionAtPaste");
        QTest::newRow("Ctrl+Shift+V: the clipboard alone") << PasteShortcut::ControlShiftV << std::optional(u"picked"_s);
        QTest::newRow("Shift+Insert: the primary selection too")
            << PasteShortcut::ShiftInsert << std::optional(u"dictated words"_s);
    }

    void terminalShortcutsPasteTheirBuffer()
    {
        QFETCH(PasteShortcut, shortcut);
        QFETCH(std::optional<QString>, selectionAtPaste);
        m_keys->setFocusedShortcut(shortcut);
        m_pasteboard->setContents(kClipboard, kRichCopy);
        m_pasteboard->setPlainText(kSelection, u"picked"_s);

        m_inserter->pasteIntoFocusedApp(u"dictated words"_s);
        m_clock.advance(TextInserter::kSettleDelay);
        QCOMPARE(m_keys->sent(), QList{shortcut});
        QCOMPARE(clipboardAtPaste(0), std::optional(u"dictated words"_s));
        QCOMPARE(m_selectionAtPaste.value(0), selectionAtPaste);

        m_clock.advance(TextInserter::kRestoreDelay);
        QCOMPARE(m_pasteboard->contents(kClipboard), kRichCopy);
        QCOMPARE(m_pasteboard->plainText(kSelection), std::optional(u"picked"_s));
    }

    void anEmptySelectionKeepsTheDictation()
    {
        m_keys->setFocusedShortcut(PasteShortcut::ShiftInsert);
        m_pasteboard->setPlainText(u"abc"_s);
        m_inserter->pasteIntoFocusedApp(u"dictated words"_s);
        m_clock.advance(1s);
        QCOMPARE(m_pasteboard->plainText(kClipboard), std::optional(u"abc"_s));
        QCOMPARE(m_pasteboard->plainText(kSelection), std::optional(u"dictated words"_s));
    }

    void somethingCopiedMeanwhileIsNotOverwritten()
    {
        m_keys->setFocusedShortcut(PasteShortcut::ShiftInsert);
        m_pasteboard->setPlainText(u"abc"_s);
        m_pasteboard->setPlainText(kSelection, u"picked"_s);
        m_inserter->pasteIntoFocusedApp(u"dictated words"_s);
        m_clock.advance(300ms);
        m_pasteboard->setPlainText(u"copied by the user"_s);
        m_pasteboard->setPlainText(kSelection, u"selected by the user"_s);
        m_clock.advance(1s);
        QCOMPARE(m_pasteboard->plainText(), std::optional(u"copied by the user"_s));
        QCOMPARE(m_pasteboard->plainText(kSelection), std::optional(u"selected by the user"_s));
    }

    void aSecondPasteKeepsTheUsersOwnContents()
    {
        m_pasteboard->setContents(kClipboard, kRichCopy);
        m_pasteboard->setPlainText(kSelection, u"picked"_s);
        m_keys->setFocusedShortcut(PasteShortcut::ShiftInsert);
        m_inserter->pasteIntoFocusedApp(u"first"_s);
        m_clock.advance(200ms);
        // The second lands in a window that pastes the clipboard: the selection gets its own back at once.
        m_keys->setFocusedShortcut(PasteShortcut::ControlV);
        m_inserter->pasteIntoFocusedApp(u"second"_s);
        QCOMPARE(m_pasteboard->plainText(kSelection), std::optional(u"picked"_s));
        m_clock.advance(1s);
        QCOMPARE(m_keys->sent(), (QList{PasteShortcut::ShiftInsert, PasteShortcut::ControlV}));
        QCOMPARE(m_pasteboard->contents(kClipboard), kRichCopy);
    }

    void aPasteBeforeTheShortcutStillPastesEachText()
    {
        m_pasteboard->setPlainText(u"abc"_s);
        int keystrokesReported = 0;
        m_inserter->pasteIntoFocusedApp(u"first"_s, [&] { ++keystrokesReported; });
        m_inserter->pasteIntoFocusedApp(u"second"_s, [&] { ++keystrokesReported; });
        QCOMPARE(clipboardAtPaste(0), std::optional(u"first"_s));
        QCOMPARE(keystrokesReported, 1);
        m_clock.advance(1s);
        QCOMPARE(clipboardAtPaste(1), std::optional(u"second"_s));
        QCOMPARE(keystrokesReported, 2);
        QCOMPARE(m_pasteboard->plainText(), std::optional(u"abc"_s));
    }

    void aRefusedBufferIsNotPasted_data()
    {
        QTest::addColumn<PasteShortcut>("shortcut");
        QTest::addColumn<PasteboardBuffer>("refused");
        QTest::newRow("Ctrl+V, the clipboard refused") << PasteShortcut::ControlV << kClipboard;
        QTest::newRow("Shift+Insert, the selection refused") << PasteShortcut::ShiftInsert << kSelection;
    }

    // Pressing the shortcut would paste what another program holds there, as if it were the dictation.
    void aRefusedBufferIsNotPasted()
    {
        QFETCH(PasteShortcut, shortcut);
        QFETCH(PasteboardBuffer, refused);
        m_keys->setFocusedShortcut(shortcut);
        m_pasteboard->setPlainText(kClipboard, u"abc"_s);
        m_pasteboard->setPlainText(kSelection, u"picked"_s);
        m_pasteboard->refuseWrites(refused);
        bool keystrokeReported = false;
        QList<PasteOutcome> outcomes;

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"could not be taken: dictated text not pasted"_s));
        m_inserter->pasteIntoFocusedApp(u"dictated words"_s, [&] { keystrokeReported = true; },
                                        [&](PasteOutcome o) { outcomes.append(o); });
        QCOMPARE(outcomes, QList{PasteOutcome::NotTaken});
        m_clock.advance(1s);
        QVERIFY(m_keys->sent().isEmpty());
        QVERIFY(!keystrokeReported);
        // The buffer that was taken has its contents back at once.
        QCOMPARE(m_pasteboard->plainText(kClipboard), std::optional(u"abc"_s));
        QCOMPARE(m_pasteboard->plainText(kSelection), std::optional(u"picked"_s));
    }

    void aFailedShortcutStillRestores()
    {
        m_pasteboard->showReads();
        m_keys->setFails(true);
        m_pasteboard->setPlainText(u"abc"_s);
        QList<PasteOutcome> outcomes;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Paste shortcut could not be sent"_s));
        m_inserter->pasteIntoFocusedApp(u"dictated words"_s, {}, [&](PasteOutcome o) { outcomes.append(o); });
        m_clock.advance(TextInserter::kSettleDelay + TextInserter::kRestoreDelay);
        QCOMPARE(m_pasteboard->plainText(), std::optional(u"abc"_s));
        QCOMPARE(outcomes, QList{PasteOutcome::NotTaken});
    }
};

QTEST_GUILESS_MAIN(TextInserterTest)
#include "TextInserter.moc"
