#include "core/TextInserter.h"

#include "FakeClock.h"
#include "FakeKeySynthesizer.h"
#include "FakePasteboard.h"
#include "FakeWorkspace.h"

#include <QRegularExpression>
#include <QScopeGuard>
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
    FakeWorkspace m_workspace;
    std::optional<TextInserter> m_inserter;
    // Each buffer's text at the moment of each shortcut.
    QList<std::optional<QString>> m_clipboardAtPaste;
    QList<std::optional<QString>> m_selectionAtPaste;

    [[nodiscard]] std::optional<QString> clipboardAtPaste(qsizetype i) const { return m_clipboardAtPaste.value(i); }

    // Ends the inserter before the test's own variables that its callbacks write to: a wait still running
    // at the test's end reports as it ends.
    [[nodiscard]] auto inserterEndsFirst()
    {
        return qScopeGuard([this] { m_inserter.reset(); });
    }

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
        env.workspace = &m_workspace;
        m_workspace.frontmost = FrontmostApplication{4242, u"Mousepad"_s, u"org.xfce.mousepad"_s, 0x1a00003};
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

    // The text stays until the application the shortcut went to has read it: half a second after the
    // shortcut and after that read. Unread at the bound, the paste is reported as not taken yet and the text
    // stays for a late read, whose paste must find the dictation rather than the user's old clipboard.
    void theRestoreWaitsForTheApplicationsRead_data()
    {
        QTest::addColumn<PasteShortcut>("shortcut");
        QTest::addColumn<QList<int>>("readsAtMs"); // after the shortcut; -1: as the clipboard changes
        QTest::addColumn<PasteboardBuffer>("readBuffer");
        QTest::addColumn<TextReader>("reader");
        QTest::addColumn<int>("restoredAtMs"); // 0: not within the minute the test waits
        QTest::addColumn<QList<PasteOutcome>>("outcomes");
        const auto ms = int(TextInserter::kReadBound.count());
        const auto taken = QList{PasteOutcome::Taken};
        const auto late = QList{PasteOutcome::NotTakenYet, PasteOutcome::Taken};
        const auto waiting = QList{PasteOutcome::NotTakenYet};
        constexpr auto app = TextReader::PasteTarget;
        QTest::newRow("read at once") << PasteShortcut::ControlV << QList{20} << kClipboard << app << 520 << taken;
        QTest::newRow("a stopped application read at 2 s")
            << PasteShortcut::ControlV << QList{2000} << kClipboard << app << 2500 << taken;
        QTest::newRow("read twice, the first counts")
            << PasteShortcut::ControlV << QList{900, 1200} << kClipboard << app << 1400 << taken;
        QTest::newRow("read just before the bound")
            << PasteShortcut::ControlV << QList{ms - 1} << kClipboard << app << ms + 499 << taken;
        QTest::newRow("read just past the bound")
            << PasteShortcut::ControlV << QList{ms + 1} << kClipboard << app << ms + 501 << late;
        QTest::newRow("read a minute later")
            << PasteShortcut::ControlV << QList{60000} << kClipboard << app << 60500 << late;
        QTest::newRow("never read") << PasteShortcut::ControlV << QList<int>{} << kClipboard << app << 0 << waiting;
        QTest::newRow("a clipboard manager's read before the shortcut")
            << PasteShortcut::ControlV << QList{-1} << kClipboard << app << 0 << waiting;
        QTest::newRow("a clipboard manager's reads after the shortcut")
            << PasteShortcut::ControlV << QList{20, ms + 20} << kClipboard << TextReader::Other << 0 << waiting;
        // Once the application has ended, nothing will paste the text but the user: it stays.
        QTest::newRow("another's read after the application ended")
            << PasteShortcut::ControlV << QList{2000} << kClipboard << TextReader::OtherAfterTargetEnded << 0
            << QList{PasteOutcome::TargetEnded};
        QTest::newRow("another's read past the bound after the application ended")
            << PasteShortcut::ControlV << QList{ms + 20} << kClipboard << TextReader::OtherAfterTargetEnded << 0
            << QList{PasteOutcome::NotTakenYet, PasteOutcome::TargetEnded};
        QTest::newRow("the selection read, Ctrl+V pastes the clipboard")
            << PasteShortcut::ControlV << QList{100} << kSelection << app << 0 << waiting;
        QTest::newRow("the selection read, Shift+Insert pastes it")
            << PasteShortcut::ShiftInsert << QList{1500} << kSelection << app << 2000 << taken;
    }

    void theRestoreWaitsForTheApplicationsRead()
    {
        QFETCH(PasteShortcut, shortcut);
        QFETCH(QList<int>, readsAtMs);
        QFETCH(PasteboardBuffer, readBuffer);
        QFETCH(TextReader, reader);
        QFETCH(int, restoredAtMs);
        QFETCH(QList<PasteOutcome>, outcomes);
        m_pasteboard->showReads();
        m_keys->setFocusedShortcut(shortcut);
        m_pasteboard->setContents(kClipboard, kRichCopy);
        m_pasteboard->setPlainText(kSelection, u"picked"_s);
        QList<PasteOutcome> reported;
        const auto endInserter = inserterEndsFirst();

        m_inserter->pasteIntoFocusedApp(u"dictated words"_s, {}, [&](PasteOutcome o) { reported.append(o); });
        if (readsAtMs.contains(-1))
            m_pasteboard->readByAnotherProgram(readBuffer, reader);
        QVERIFY(m_pasteboard->pasteTargets().isEmpty());
        m_clock.advance(TextInserter::kSettleDelay);
        QCOMPARE(m_keys->pasteCount(), 1);
        // Reads from now on are told apart by the window the shortcut went to.
        QCOMPARE(m_pasteboard->pasteTargets().size(), 1);
        QCOMPARE(m_pasteboard->pasteTargets().first()->processId, std::optional<qint64>(4242));

        if (outcomes.contains(PasteOutcome::NotTakenYet))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Nothing read the dictated text within 5000 ms"_s));
        if (outcomes.contains(PasteOutcome::TargetEnded))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"has ended without reading it"_s));
        int now = 0;
        const auto advanceTo = [&](int ms) {
            if (ms > now)
                m_clock.advance(std::chrono::milliseconds(ms - now));
            now = std::max(now, ms);
        };
        const int end = restoredAtMs > 0 ? restoredAtMs : 60000;
        const auto stillDictatedUntil = [&](int ms) {
            if (ms - 1 <= now || now >= end)
                return;
            advanceTo(std::min(ms, end) - 1);
            QCOMPARE(m_pasteboard->plainText(kClipboard), std::optional(u"dictated words"_s));
            QVERIFY(!reported.contains(PasteOutcome::Taken));
        };
        for (const int at : std::as_const(readsAtMs)) {
            if (at < 0)
                continue;
            stillDictatedUntil(at);
            advanceTo(at);
            m_pasteboard->readByAnotherProgram(readBuffer, reader);
        }
        stillDictatedUntil(end);
        advanceTo(end);
        QCOMPARE(reported, outcomes);
        if (restoredAtMs == 0) {
            QCOMPARE(m_pasteboard->plainText(kClipboard), std::optional(u"dictated words"_s));
            return;
        }
        QCOMPARE(m_pasteboard->contents(kClipboard), kRichCopy);
        QCOMPARE(m_pasteboard->plainText(kSelection), std::optional(u"picked"_s));
        QCOMPARE(m_clock.pendingCount(), 0);
        // A read after the restore is of the user's own contents: nothing more happens.
        m_pasteboard->readByAnotherProgram(readBuffer);
        QCOMPARE(reported, outcomes);
    }

    // Something copied while the text waits for its read: the copy stays, and no read of the dictation can
    // come any more. A clipboard manager taking over the same text leaves it waiting.
    void aCopyDuringTheWaitIsKept_data()
    {
        QTest::addColumn<int>("copiedAtMs");
        QTest::addColumn<QString>("copied");
        QTest::addColumn<QList<PasteOutcome>>("outcomes");
        QTest::addColumn<QString>("clipboardAtEnd");
        const auto ms = int(TextInserter::kReadBound.count());
        QTest::newRow("a copy within the bound") << 2000 << u"copied by the user"_s << QList{PasteOutcome::NotTaken}
                                                 << u"copied by the user"_s;
        QTest::newRow("a copy past the bound")
            << ms + 2000 << u"copied by the user"_s << QList{PasteOutcome::NotTakenYet, PasteOutcome::NotTaken}
            << u"copied by the user"_s;
        QTest::newRow("a clipboard manager takes the dictation over")
            << ms + 2000 << u"dictated words"_s << QList{PasteOutcome::NotTakenYet, PasteOutcome::Taken} << u"abc"_s;
    }

    void aCopyDuringTheWaitIsKept()
    {
        QFETCH(int, copiedAtMs);
        QFETCH(QString, copied);
        QFETCH(QList<PasteOutcome>, outcomes);
        QFETCH(QString, clipboardAtEnd);
        m_pasteboard->showReads();
        m_pasteboard->setPlainText(u"abc"_s);
        QList<PasteOutcome> reported;
        const auto endInserter = inserterEndsFirst();
        m_inserter->pasteIntoFocusedApp(u"dictated words"_s, {}, [&](PasteOutcome o) { reported.append(o); });
        m_clock.advance(TextInserter::kSettleDelay);
        if (outcomes.contains(PasteOutcome::NotTakenYet))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Nothing read the dictated text"_s));
        if (outcomes.contains(PasteOutcome::NotTaken))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"replaced before the application read it"_s));
        m_clock.advance(std::chrono::milliseconds(copiedAtMs));
        m_pasteboard->copyByAnotherProgram(copied);
        // The application continues and reads what the clipboard holds.
        m_clock.advance(1s);
        m_pasteboard->readByAnotherProgram();
        m_clock.advance(TextInserter::kReadBound);
        QCOMPARE(m_pasteboard->plainText(), std::optional(clipboardAtEnd));
        QCOMPARE(reported, outcomes);
        QCOMPARE(m_clock.pendingCount(), 0);
    }

    // Back to back into a stopped application: the user's contents saved by the first paste are the ones
    // the second restores, and the first, replaced unread, is reported as not taken.
    void aSecondPasteDuringTheWaitCarriesTheUsersContents_data()
    {
        QTest::addColumn<int>("secondAtMs");
        QTest::addColumn<QList<PasteOutcome>>("first");
        QTest::newRow("within the bound") << 3000 << QList{PasteOutcome::NotTaken};
        QTest::newRow("past the bound") << int(TextInserter::kReadBound.count()) + 3000
                                        << QList{PasteOutcome::NotTakenYet, PasteOutcome::NotTaken};
    }

    void aSecondPasteDuringTheWaitCarriesTheUsersContents()
    {
        QFETCH(int, secondAtMs);
        QFETCH(QList<PasteOutcome>, first);
        m_pasteboard->showReads();
        m_pasteboard->setContents(kClipboard, kRichCopy);
        QList<PasteOutcome> firstReported, secondReported;
        const auto endInserter = inserterEndsFirst();
        m_inserter->pasteIntoFocusedApp(u"first"_s, {}, [&](PasteOutcome o) { firstReported.append(o); });
        if (first.contains(PasteOutcome::NotTakenYet))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Nothing read the dictated text"_s));
        m_clock.advance(std::chrono::milliseconds(secondAtMs));
        QCOMPARE(m_pasteboard->plainText(), std::optional(u"first"_s));
        m_inserter->pasteIntoFocusedApp(u"second"_s, {}, [&](PasteOutcome o) { secondReported.append(o); });
        QCOMPARE(firstReported, first);
        m_clock.advance(TextInserter::kSettleDelay + 1s);
        m_pasteboard->readByAnotherProgram();
        m_clock.advance(TextInserter::kRestoreDelay);
        QCOMPARE(m_pasteboard->contents(kClipboard), kRichCopy);
        QCOMPARE(secondReported, QList{PasteOutcome::Taken});
    }

    // Quorvel quits while the text waits unread: the user's contents go back before it goes.
    void quittingDuringTheWaitGivesTheBuffersBack_data()
    {
        QTest::addColumn<int>("quitAtMs");
        QTest::addColumn<QList<PasteOutcome>>("outcomes");
        QTest::newRow("within the bound") << 1000 << QList{PasteOutcome::NotTaken};
        QTest::newRow("past the bound") << int(TextInserter::kReadBound.count()) + 1000
                                        << QList{PasteOutcome::NotTakenYet, PasteOutcome::NotTaken};
    }

    void quittingDuringTheWaitGivesTheBuffersBack()
    {
        QFETCH(int, quitAtMs);
        QFETCH(QList<PasteOutcome>, outcomes);
        m_pasteboard->showReads();
        m_keys->setFocusedShortcut(PasteShortcut::ShiftInsert);
        m_pasteboard->setContents(kClipboard, kRichCopy);
        m_pasteboard->setPlainText(kSelection, u"picked"_s);
        QList<PasteOutcome> reported;
        const auto endInserter = inserterEndsFirst();
        m_inserter->pasteIntoFocusedApp(u"dictated words"_s, {}, [&](PasteOutcome o) { reported.append(o); });
        m_clock.advance(TextInserter::kSettleDelay);
        if (outcomes.contains(PasteOutcome::NotTakenYet))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Nothing read the dictated text"_s));
        m_clock.advance(std::chrono::milliseconds(quitAtMs));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Quitting before the application read"_s));
        m_inserter.reset();
        QCOMPARE(m_pasteboard->contents(kClipboard), kRichCopy);
        QCOMPARE(m_pasteboard->plainText(kSelection), std::optional(u"picked"_s));
        QCOMPARE(reported, outcomes);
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
        const auto endInserter = inserterEndsFirst();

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
        const auto endInserter = inserterEndsFirst();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Paste shortcut could not be sent"_s));
        m_inserter->pasteIntoFocusedApp(u"dictated words"_s, {}, [&](PasteOutcome o) { outcomes.append(o); });
        m_clock.advance(TextInserter::kSettleDelay + TextInserter::kRestoreDelay);
        QCOMPARE(m_pasteboard->plainText(), std::optional(u"abc"_s));
        QCOMPARE(outcomes, QList{PasteOutcome::NotTaken});
    }
};

QTEST_GUILESS_MAIN(TextInserterTest)
#include "TextInserter.moc"
