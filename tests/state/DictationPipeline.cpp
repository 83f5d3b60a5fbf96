#include "DictationHarness.h"

#include "FakeHttpServer.h"
#include "LogCapture.h"

#include "core/TextInserter.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {

bool startsWithLine(const LogCapture &log, const QString &prefix)
{
    for (const QString &line : log.texts(u"Pipeline"_s)) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

class DictationPipelineTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DictationHarness> h;

    // A held dictation of `held` plus the grace, run to its end (the paste shortcut included).
    void dictate(std::chrono::milliseconds held = 3s)
    {
        h->holdFn(held);
        h->advance(200ms);
        QVERIFY(h->settle());
        h->advance(1s);
    }

private Q_SLOTS:
    void init()
    {
        h = std::make_unique<DictationHarness>([](AppEnvironment &env) {
            env.ollamaBaseUrl = FakeHttpServer::refusingUrl();
        });
        h->loadModel({u"um hello hello world"_s});
        h->workspace.frontmost = FrontmostApplication{4242, u"Mail"_s, u"org.gnome.Evolution"_s, 7};
    }
    void cleanup() { h.reset(); }

    void offlineDictationPastesKeepsAndHandsOver()
    {
        LogCapture log;
        dictate();

        QCOMPARE(h->pasted, QStringList{u"Hello world."_s});
        QCOMPARE(h->state->history().items().size(), 1);
        const Transcription &kept = h->state->history().items().first();
        QCOMPARE(kept.rawText, u"um hello hello world"_s);
        QCOMPARE(kept.cleanedText, std::optional<QString>(u"Hello world."_s));
        QCOMPARE(kept.cleanupMode, u"regex"_s);
        QCOMPARE(kept.durationSeconds, 3.2);
        QCOMPARE(kept.timestamp, h->clock.now().addSecs(-1));

        QVERIFY(log.contains(u"[PIPELINE] Starting — app: Mail (email), audio duration: 3.2s, mode: offline"_s));
        QVERIFY(log.contains(u"[PIPELINE] STT (Whisper Large v3 Turbo (local)): 0.00s — 20 chars"_s));
        QVERIFY(log.contains(u"[PIPELINE] Cleanup (regex/standard): 0.00s — 20 → 12 chars"_s));
        // Up to the keystroke, which follows the clipboard write after its settle delay.
        QVERIFY(log.contains(u"[PIPELINE] Paste: 0.050s"_s));
        QVERIFY(log.contains(u"[PIPELINE] Total: 0.05s (STT=0.00s + Cleanup=0.00s + Paste=0.050s)"_s));
        QVERIFY(!startsWithLine(log, u"[PIPELINE] No access token"_s));
        QVERIFY(!log.contains(u"Cannot log dictation — missing Supabase credentials or access token"_s)); // no session

        // The Workbench got a copy of its own; the pipeline's recording is gone.
        QCOMPARE(h->workbench.handed.size(), 1);
        const auto &handed = h->workbench.handed.first();
        QVERIFY2(QRegularExpression(u"/workbench_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.wav$"_s)
                     .match(handed.audioPath)
                     .hasMatch(),
                 qPrintable(handed.audioPath));
        QVERIFY(handed.audioPath.startsWith(h->env.tempFolder));
        QVERIFY(handed.audio.startsWith("RIFF"));
        QCOMPARE(handed.context->appName, u"Mail"_s);
        QCOMPARE(handed.durationSeconds, 3.2);
        QVERIFY(h->recordingsLeft().isEmpty());
        QCOMPARE(h->state->status(), AppStatus::idle);
        h->advance(RecordingOverlayController::kFadeOutDuration);
        QCOMPARE(h->overlayWindows->openWindows, 0);
    }

    // The application has not read the text by the bound: the text stays on the clipboard for its late
    // read, the history entry says so and keeps the text, and an overlay of its own tells it. How the wait
    // ends is the history's to say; a read within the bound marks nothing.
    void aPasteNotTakenByTheBoundIsMarked_data()
    {
        QTest::addColumn<int>("afterMs"); // after the paste; 0: nothing happens
        QTest::addColumn<QString>("event"); // "read" by the application, "copy" by the user, "ended": it quit
        QTest::addColumn<std::optional<QString>>("note");
        QTest::addColumn<QString>("clipboard");
        const auto ms = int(TextInserter::kReadBound.count());
        QTest::newRow("read at 2 s") << 2000 << u"read"_s << std::optional<QString>() << u"the user's own"_s;
        QTest::newRow("read past the bound") << ms + 3000 << u"read"_s
                                             << std::optional(u"Pasted late: Mail took the text"_s)
                                             << u"the user's own"_s;
        QTest::newRow("the user copies past the bound")
            << ms + 3000 << u"copy"_s << std::optional(u"Not pasted: Mail did not take the text"_s)
            << u"copied by the user"_s;
        // Found by a clipboard manager's read: the dictation stays for the user's own paste.
        QTest::newRow("the application quit past the bound")
            << ms + 3000 << u"ended"_s
            << std::optional(u"Not pasted: Mail quit before taking the text; it is on the clipboard"_s)
            << u"Hello world."_s;
        QTest::newRow("never read") << 0 << u"read"_s
                                    << std::optional(u"Not pasted yet: the text is on the clipboard"_s)
                                    << u"Hello world."_s;
    }

    void aPasteNotTakenByTheBoundIsMarked()
    {
        QFETCH(int, afterMs);
        QFETCH(QString, event);
        QFETCH(std::optional<QString>, note);
        QFETCH(QString, clipboard);
        const bool overdue = afterMs == 0 || afterMs > TextInserter::kReadBound.count();
        LogCapture log;
        h->pasteboard.showReads();
        h->pasteboard.setPlainText(u"the user's own"_s);
        dictate();
        QCOMPARE(h->pasted, QStringList{u"Hello world."_s});
        QCOMPARE(h->state->status(), AppStatus::idle);
        h->advance(RecordingOverlayController::kFadeOutDuration);
        QCOMPARE(h->overlayWindows->openWindows, 0);
        const auto settle = [] {
            QTest::qWait(0); // outcomes are told from the event loop
            QCoreApplication::processEvents();
        };
        const auto kept = [&] { return h->state->history().items().first(); };
        if (overdue) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Nothing read the dictated text"_s));
            h->advance(TextInserter::kReadBound);
            settle();
            QCOMPARE(kept().note, std::optional(u"Not pasted yet: the text is on the clipboard"_s));
            QCOMPARE(h->pasteboard.plainText(), std::optional(u"Hello world."_s));
            QVERIFY(log.contains(u"[PIPELINE] Not pasted yet: the text is on the clipboard"_s));
            QCOMPARE(h->overlayWindows->openWindows, 1);
            QCOMPARE(h->overlay->view()->processingMessage(), u"Not pasted yet: the text is on the clipboard"_s);
            h->advance(RecordingOverlayController::kNoticeDuration + RecordingOverlayController::kFadeOutDuration);
            QCOMPARE(h->overlayWindows->openWindows, 0);
        }
        if (afterMs > 0) {
            h->advance(std::chrono::milliseconds(afterMs) - (overdue ? TextInserter::kReadBound : 0ms));
            if (event == u"copy"_s) {
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"replaced before the application read"_s));
                h->pasteboard.copyByAnotherProgram(u"copied by the user"_s);
            } else if (event == u"ended"_s) {
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"has ended without reading it"_s));
                h->pasteboard.readByAnotherProgram(PasteboardBuffer::Clipboard, TextReader::OtherAfterTargetEnded);
            } else {
                h->pasteboard.readByAnotherProgram();
            }
            settle();
            if (event == u"ended"_s) {
                // The user may be waiting for the application: the overlay tells that it has gone.
                QCOMPARE(h->overlayWindows->openWindows, 1);
                QCOMPARE(h->overlay->view()->processingMessage(), u"App quit: the text is on the clipboard"_s);
                h->advance(RecordingOverlayController::kNoticeDuration + RecordingOverlayController::kFadeOutDuration);
            }
            h->advance(TextInserter::kRestoreDelay + TextInserter::kReadBound);
            settle();
        }
        QCOMPARE(kept().cleanedText, std::optional(u"Hello world."_s));
        QCOMPARE(kept().note, note);
        QCOMPARE(h->pasteboard.plainText(), std::optional(clipboard));
        // The end of a wait is otherwise the history's alone: no further overlay.
        QCOMPARE(h->overlayWindows->openWindows, 0);
        // Kept across a restart.
        TranscriptionHistory again(&h->environment.userDefaults());
        again.load();
        QCOMPARE(again.items().first().note, note);
    }

    // Quorvel quits while the text waits unread: the user's clipboard is put back before it goes, and the
    // history, kept across the restart, says the paste was not taken; no overlay shows at the quit.
    void quittingWhileThePasteWaitsMarksItNotTaken()
    {
        h->pasteboard.showReads();
        h->pasteboard.setPlainText(u"the user's own"_s);
        dictate();
        h->advance(RecordingOverlayController::kFadeOutDuration);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Nothing read the dictated text"_s));
        h->advance(TextInserter::kReadBound + RecordingOverlayController::kNoticeDuration
                   + RecordingOverlayController::kFadeOutDuration);
        QCOMPARE(h->overlayWindows->openWindows, 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Quitting before the application read"_s));
        h->state->setOverlayController(nullptr);
        h->overlay.reset();
        h->state.reset();
        QCOMPARE(h->pasteboard.plainText(), std::optional(u"the user's own"_s));
        TranscriptionHistory again(&h->environment.userDefaults());
        again.load();
        QCOMPARE(again.items().first().note, std::optional(u"Not pasted: Mail did not take the text"_s));
        QCOMPARE(h->overlayWindows->openWindows, 0);
    }

    void lightLevelCleansWithTheRules()
    {
        LogCapture log;
        h->state->setCleanupLevel(CleanupLevel::light);
        dictate();
        QVERIFY(startsWithLine(log, u"[PIPELINE] Cleanup (regex/light): "_s));
        QCOMPARE(h->pasted, QStringList{u"Hello world."_s});
    }

    void unrecognisedSpeechIsNotPastedButReachesTheWorkbench_data()
    {
        QTest::addColumn<std::optional<QStringList>>("engineTexts");
        QTest::newRow("empty text") << std::optional<QStringList>(QStringList{u" "_s});
        QTest::newRow("engine failure") << std::optional<QStringList>();
    }

    void unrecognisedSpeechIsNotPastedButReachesTheWorkbench()
    {
        QFETCH(std::optional<QStringList>, engineTexts);
        h->speechEngine.setTranscription({engineTexts, u"decoder failed"_s});
        LogCapture log;
        dictate();

        QVERIFY(log.contains(u"[PIPELINE] STT (Whisper Large v3 Turbo (local)) returned nil/empty after 0.00s"_s));
        QVERIFY(log.contains(u"[PIPELINE] STT failed after 0.00s"_s));
        QVERIFY(h->pasted.isEmpty());
        QCOMPARE(h->pasteboard.writeCount(), 0);
        QVERIFY(h->state->history().items().isEmpty());
        QCOMPARE(h->workbench.handed.size(), 1);
        QVERIFY(h->workbench.handed.first().audio.startsWith("RIFF"));
        QVERIFY(h->recordingsLeft().isEmpty());
        QCOMPARE(h->state->status(), AppStatus::idle);
        QVERIFY(!h->overlay->isProcessing);
    }

    void failedWorkbenchCopyHandsNothingOver()
    {
        h->pressFn();
        h->keyboardTap.pressSpace();
        h->releaseFn();
        h->advance(3s);
        // The recording vanishes between its stop and the pipeline's start.
        int removed = 0;
        connect(h->state.get(), &AppState::statusChanged, this, [this, &removed] {
            if (h->state->status() != AppStatus::transcribing)
                return;
            for (const QString &name : h->recordingsLeft())
                removed += QFile::remove(QDir(h->env.tempFolder).filePath(name)) ? 1 : 0;
        });
        h->state->stopRecordingAndProcess();
        QVERIFY(h->settle());
        QCOMPARE(removed, 1);
        h->advance(1s);

        QCOMPARE(h->pasted, QStringList{u"Hello world."_s}); // the dictation itself is unharmed
        QVERIFY(h->workbench.handed.isEmpty());
        QVERIFY(QDir(h->env.tempFolder).entryList(QDir::Files).isEmpty());
    }

    void aQuitKeepsTheDictationItCutShort_data()
    {
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<bool>("released"); // and transcribing, the engine held back
        QTest::addColumn<QString>("note");  // empty: nothing to keep
        QTest::newRow("while recording") << 1500 << false << AppState::kQuitWhileRecordingNote;
        QTest::newRow("while recording, under a second") << 600 << false << QString();
        QTest::newRow("while the engine transcribes") << 1500 << true << AppState::kQuitWhileTranscribingNote;
    }

    // What the Workbench is given at a quit: the recording, complete, with the dictation's context and a note;
    // the road, should it go on, neither hands it over nor removes it.
    void aQuitKeepsTheDictationItCutShort()
    {
        QFETCH(int, heldMs);
        QFETCH(bool, released);
        QFETCH(QString, note);
        h->speechEngine.setRunTime(&h->clock, 10s);
        h->pressFn();
        h->speak(std::chrono::milliseconds(heldMs));
        if (released) {
            h->releaseFn();
            h->advance(200ms);
            QCOMPARE(h->state->status(), AppStatus::transcribing);
        }
        QCOMPARE(h->recordingsLeft().size(), 1);
        const QString path = QDir(h->env.tempFolder).filePath(h->recordingsLeft().first());
        LogCapture log;
        const QList<KeptRecording> kept = h->state->endDictationsForQuit();
        if (note.isEmpty()) {
            QVERIFY(kept.isEmpty());
            QVERIFY(log.contains(u"[PIPELINE] Quit during a recording of 0.60s, too short to be a dictation: removed "_s + path));
            QVERIFY(h->recordingsLeft().isEmpty());
            return;
        }
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().audioPath, path);
        QCOMPARE(kept.first().note, note);
        QCOMPARE(kept.first().durationSeconds, std::optional(h->state->recorder().recordingDuration()));
        QVERIFY(*kept.first().durationSeconds >= 1.5);
        QCOMPARE(kept.first().context->appName, u"Mail"_s);
        if (!released)
            QCOMPARE(h->state->status(), AppStatus::idle); // the recording has ended
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray wav = file.readAll();
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 40), quint32(wav.size() - 44)); // finished

        h->advance(10s);
        QVERIFY(h->settle());
        QVERIFY(h->workbench.handed.isEmpty());
        QVERIFY(QFileInfo::exists(path));
    }

    // A quit during a second dictation while the first one's hand-off still waits for the event loop (which a
    // quit never gets back to): both are kept, oldest first, each once.
    void aQuitTakesAHandOffStillOnItsWay()
    {
        const QMetaObject::Connection firstEnded = connect(h->state.get(), &AppState::statusChanged, this, [this] {
            if (h->state->status() == AppStatus::idle)
                QCoreApplication::removePostedEvents(h->state.get()); // as a quit leaves them
        });
        h->holdFn(3s);
        h->advance(200ms);
        QVERIFY(h->settle());
        disconnect(firstEnded);
        QCOMPARE(h->state->history().items().size(), 1);
        QVERIFY(h->workbench.handed.isEmpty());

        h->pressFn();
        h->speak(1500ms);
        const QList<KeptRecording> kept = h->state->endDictationsForQuit();
        QCOMPARE(kept.size(), 2);
        QVERIFY(QFileInfo(kept.at(0).audioPath).fileName().startsWith(AppState::kWorkbenchCopyPrefix));
        QVERIFY(kept.at(0).note.isEmpty()); // its road had ended
        QCOMPARE(kept.at(0).durationSeconds, std::optional(3.2));
        QVERIFY(QFileInfo::exists(kept.at(0).audioPath));
        QCOMPARE(kept.at(1).note, AppState::kQuitWhileRecordingNote);
        QVERIFY(h->state->endDictationsForQuit().isEmpty());
        h->advance(1s);
        QVERIFY(h->workbench.handed.isEmpty());
    }

    void withoutAWorkbenchNothingIsCopied()
    {
        h->state->setWorkbench(nullptr);
        dictate();
        QCOMPARE(h->pasted, QStringList{u"Hello world."_s});
        QVERIFY(QDir(h->env.tempFolder).entryList(QDir::Files).isEmpty());
    }

    void secondStartupDuringARecordingLeavesItsStatusAlone()
    {
        h->pressFn();
        h->keyboardTap.pressSpace();
        h->releaseFn();
        QCOMPARE(h->state->status(), AppStatus::recording);

        QSignalSpy statuses(h->state.get(), &AppState::statusChanged);
        QVERIFY(h->runToEnd(h->state->startup(), 500ms));
        QCOMPARE(statuses.count(), 0);
        QCOMPARE(h->state->status(), AppStatus::recording);

        h->pressFn(); // the recording is still whole and ends normally
        QVERIFY(h->settle());
        h->advance(1s);
        QCOMPARE(h->pasted, QStringList{u"Hello world."_s});
    }

    void eventTapIsRetriedEveryTwoSecondsUntilActive()
    {
        h.reset();
        h = std::make_unique<DictationHarness>([](AppEnvironment &env) {
            env.ollamaBaseUrl = FakeHttpServer::refusingUrl();
            static_cast<FakeKeyboardTap *>(env.keyboardTap)->setAccess(false);
        });
        QVERIFY(!h->state->hotkeyManager().eventTapActive());
        h->state->scheduleEventTapRetry();
        h->advance(1999ms);
        const int startsBefore = h->keyboardTap.startCount();
        h->advance(1ms);
        QCOMPARE(h->keyboardTap.startCount(), startsBefore + 1); // the first try comes 2 s later
        h->keyboardTap.setAccess(true);
        h->advance(2s);
        QVERIFY(h->state->hotkeyManager().eventTapActive());
        const int startsWhenActive = h->keyboardTap.startCount();
        h->advance(10s);
        QCOMPARE(h->keyboardTap.startCount(), startsWhenActive); // the timer stopped
    }

    void startupTakesTheStatusFromLoadingToIdle()
    {
        h->state->setStatus(AppStatus::loadingModel);
        QVERIFY(h->runToEnd(h->state->startup(), 500ms));
        QCOMPARE(h->state->status(), AppStatus::idle);
        QCOMPARE(h->state->dictationMode(), DictationMode::offline);
    }
};

QTEST_GUILESS_MAIN(DictationPipelineTest)
#include "DictationPipeline.moc"
