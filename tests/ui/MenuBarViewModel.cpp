#include "ui/tray/MenuBarViewModel.h"

#include "core/LocalWhisperTranscriptionService.h"
#include "DictationHarness.h"
#include "FakeHttpServer.h"

#include <QAbstractItemModelTester>
#include <QTimeZone>

#include <qcoro/qcorosignal.h>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class MenuBarViewModelTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DictationHarness> h;
    std::unique_ptr<MenuBarViewModel> m_model;
    int m_starts = 0;
    int m_stops = 0;
    std::shared_ptr<FakeEngineGate> m_meetingGate;

    Transcription record(const QString &raw, std::optional<QString> cleaned, QDateTime when, double seconds = 2.0)
    {
        return Transcription{QUuid::createUuid(), raw, std::move(cleaned), std::move(when), seconds, u"regex"_s, std::nullopt};
    }

    // A meeting operation that waits for the test before it ends, as the real ones wait for devices and
    // the backend; the start switches the meeting flag on, the stop off.
    QCoro::Task<> meetingOperation(bool start)
    {
        start ? ++m_starts : ++m_stops;
        const auto gate = m_meetingGate;
        co_await qCoro(gate.get(), &FakeEngineGate::opened);
        if (h)
            h->state->setMeetingRecording(start);
    }

    void makeModel()
    {
        MenuBarViewModel::MeetingActions meetings{[this] { return meetingOperation(true); },
                                                  [this] { return meetingOperation(false); }};
        m_model = std::make_unique<MenuBarViewModel>(h->state.get(), u"Menu"_s, meetings);
    }

private Q_SLOTS:
    void init()
    {
        h = std::make_unique<DictationHarness>([](AppEnvironment &env) { env.ollamaBaseUrl = FakeHttpServer::refusingUrl(); });
        m_starts = m_stops = 0;
        m_meetingGate = std::make_shared<FakeEngineGate>();
        makeModel();
    }
    void cleanup()
    {
        m_model.reset();
        h.reset();
    }

    void statusHeader_data()
    {
        QTest::addColumn<AppStatus>("status");
        QTest::addColumn<std::optional<int>>("percent");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("roadReady");
        QTest::addColumn<bool>("handsFree");
        QTest::newRow("idle") << AppStatus::idle << std::optional<int>() << u"mic"_s << u"Ready"_s
                              << u"Hold Menu to dictate, Menu+space for hands-free"_s << true << true;
        // KDE Plasma's global shortcut reports the role key alone: no space, so no hands-free to offer.
        QTest::newRow("idle, the role key heard alone")
            << AppStatus::idle << std::optional<int>() << u"mic"_s << u"Ready"_s << u"Hold Menu to dictate"_s << true
            << false;
        QTest::newRow("idle without a speech model")
            << AppStatus::idle << std::optional<int>() << u"problem"_s << u"No speech model"_s
            << u"Dictations are recorded, but nothing is pasted"_s << false << true;
        QTest::newRow("recording without a speech model")
            << AppStatus::recording << std::optional<int>() << u"recordingMic"_s << u"Recording..."_s
            << u"No speech model: nothing will be pasted"_s << false << true;
        QTest::newRow("recording") << AppStatus::recording << std::optional<int>() << u"recordingMic"_s
                                   << u"Recording..."_s << u"Release Menu to paste, or use widget to stop"_s << true << true;
        QTest::newRow("transcribing") << AppStatus::transcribing << std::optional<int>() << u"spinner"_s
                                      << u"Transcribing..."_s << u"Processing audio..."_s << true << true;
        QTest::newRow("loading, size unknown") << AppStatus::loadingModel << std::optional<int>() << u"spinner"_s
                                               << u"Loading model..."_s << u"Downloading speech model..."_s << true << true;
        QTest::newRow("loading at 47%") << AppStatus::loadingModel << std::optional<int>(47) << u"spinner"_s
                                        << u"Loading model..."_s << u"Downloading speech model... 47%"_s << true << true;
    }

    void statusHeader()
    {
        QFETCH(AppStatus, status);
        QFETCH(std::optional<int>, percent);
        QFETCH(QString, title);
        QFETCH(QString, hint);
        QFETCH(bool, roadReady);
        QFETCH(bool, handsFree);
        const auto header = MenuBarText::statusHeader(status, u"Menu"_s, handsFree, percent, roadReady);
        QCOMPARE(header.title, title);
        QCOMPARE(header.hint, hint);
        if (roadReady)
            h->loadModel();
        if (!percent) { // the view model shows the same for the live status, as its tap hears
            if (!handsFree) {
                h->keyboardTap.setBehaviours({});
                makeModel();
            }
            h->state->setStatus(status);
            QTEST(m_model->statusIcon(), "icon");
            QCOMPARE(m_model->statusTitle(), title);
            QCOMPARE(m_model->statusHint(), hint);
        }
    }

    void rowTexts_data()
    {
        const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
        QTest::addColumn<std::optional<QString>>("cleaned");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        QTest::newRow("cleaned text wins") << std::optional<QString>(u"Hello."_s) << 2.0 << now << u"Hello."_s << u"now · 2.0s"_s;
        QTest::newRow("empty cleaned text is used") << std::optional<QString>(u""_s) << 12.34 << now.addSecs(-42)
                                                    << QString() << u"42s ago · 12.3s"_s;
        QTest::newRow("no cleaned text: raw") << std::optional<QString>() << 0.05 << now.addSecs(-5 * 60 - 59)
                                              << u"raw words"_s << u"5m ago · 0.1s"_s;
        QTest::newRow("hours") << std::optional<QString>() << 299.96 << now.addSecs(-3 * 3600) << u"raw words"_s
                               << u"3h ago · 300.0s"_s;
        QTest::newRow("days") << std::optional<QString>() << 1.0 << now.addDays(-2) << u"raw words"_s << u"2d ago · 1.0s"_s;
        QTest::newRow("a clock set back reads now") << std::optional<QString>() << -1.0 << now.addSecs(30)
                                                    << u"raw words"_s << u"now · 0.0s"_s;
    }

    void rowTexts()
    {
        QFETCH(std::optional<QString>, cleaned);
        QFETCH(double, seconds);
        QFETCH(QDateTime, when);
        const auto item = record(u"raw words"_s, cleaned, when, seconds);
        QTEST(MenuBarText::recordText(item), "text");
        const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
        QTEST(QString(MenuBarText::relativeTime(when, now) + u" · "_s + MenuBarText::durationLabel(seconds)), "detail");
    }

    // Fifty records: ten rows, newest first; the row copies its whole text, however long; clearing empties
    // the list at once and hides "Clear History".
    void rowsFollowTheHistory()
    {
        auto *rows = m_model->transcriptions();
        QAbstractItemModelTester tester(rows);
        QVERIFY(!m_model->showClearHistory());
        QCOMPARE(rows->rowCount(), 0);

        QList<Transcription> items;
        const QDateTime now = h->clock.now();
        const QString longText = QString(u"a long sentence "_s).repeated(40);
        for (int i = 0; i < 50; ++i)
            items.append(record(u"raw %1"_s.arg(i), i == 0 ? std::optional(longText) : std::nullopt, now.addSecs(-60 * i)));
        QSignalSpy clearVisibility(m_model.get(), &MenuBarViewModel::showClearHistoryChanged);
        h->state->history().setItems(items);
        QVERIFY(m_model->showClearHistory());
        QCOMPARE(clearVisibility.count(), 1);
        QCOMPARE(rows->rowCount(), 10);
        QCOMPARE(rows->data(rows->index(1), RecentTranscriptionsModel::TextRole).toString(), u"raw 1"_s);
        QCOMPARE(rows->data(rows->index(9), RecentTranscriptionsModel::DetailRole).toString(), u"9m ago · 2.0s"_s);

        m_model->copyText(0);
        QCOMPARE(h->pasteboard.plainText(), std::optional(longText));
        m_model->copyText(10); // no such row: the clipboard keeps its text
        QCOMPARE(h->pasteboard.plainText(), std::optional(longText));

        m_model->clearHistory();
        QCOMPARE(rows->rowCount(), 0);
        QVERIFY(!m_model->showClearHistory());
        QCOMPARE(clearVisibility.count(), 2);
    }

    void relativeTimesMoveOnInVirtualTime()
    {
        h->state->history().setItems({record(u"hi"_s, std::nullopt, h->clock.now())});
        auto *rows = m_model->transcriptions();
        QCOMPARE(rows->data(rows->index(0), RecentTranscriptionsModel::DetailRole).toString(), u"now · 2.0s"_s);
        QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
        h->advance(5min);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(rows->data(rows->index(0), RecentTranscriptionsModel::DetailRole).toString(), u"5m ago · 2.0s"_s);
    }

    // A dictation the application never took says so on its row, and its text is still there to copy.
    void aPasteNotTakenIsMarkedOnItsRow()
    {
        Transcription notTaken = record(u"raw"_s, u"Dictated words."_s, h->clock.now());
        h->state->history().setItems({notTaken});
        h->state->history().setNote(notTaken.id, u"Not pasted: Mousepad did not take the text"_s);
        auto *rows = m_model->transcriptions();
        QCOMPARE(rows->data(rows->index(0), RecentTranscriptionsModel::DetailRole).toString(),
                 u"Not pasted: Mousepad did not take the text · now"_s);
        m_model->copyText(0);
        QCOMPARE(h->pasteboard.plainText(), std::optional(u"Dictated words."_s));
    }

    // The meeting button follows the flag whoever changes it; a second press while the first start is under
    // way does not start a second recording.
    void meetingButtonStartsOnce()
    {
        QCOMPARE(m_model->meetingLabel(), u"Start Meeting Recording"_s);
        m_model->toggleMeetingRecording();
        m_model->toggleMeetingRecording();
        QCOMPARE(m_starts, 1);
        QVERIFY(m_model->meetingBusy());
        Q_EMIT m_meetingGate->opened();
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->meetingBusy(), 30000);
        QVERIFY(m_model->isMeetingRecording());
        QCOMPARE(m_model->meetingLabel(), u"Stop Meeting Recording"_s);

        m_model->toggleMeetingRecording();
        QCOMPARE(m_stops, 1);
        QCOMPARE(m_starts, 1);
        Q_EMIT m_meetingGate->opened();
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->meetingBusy(), 30000);
        QCOMPARE(m_model->meetingLabel(), u"Start Meeting Recording"_s);

        QSignalSpy label(m_model.get(), &MenuBarViewModel::isMeetingRecordingChanged);
        h->state->setMeetingRecording(true); // started elsewhere (the recordings tab)
        QCOMPARE(label.count(), 1);
        QCOMPARE(m_model->meetingLabel(), u"Stop Meeting Recording"_s);
    }

    // While the model downloads the header shows its percentage; a failed load is explained with the file,
    // its address and its place, and "Try Again" loads again.
    void modelLoadingAndItsFailure()
    {
        const SpeechModelLocation location{u"ggml-x.bin"_s, QUrl(u"http://127.0.0.1:1/models/ggml-x.bin"_s),
                                           h->environment.path(u"cache/ggml-x.bin"_s)};
        h->speechEngine.setModelLocation(location);
        h->speechEngine.setDownloadProgress({{412'000'000, 874'000'000}});
        h->speechEngine.failCreation(u"Model download failed: Connection refused"_s);
        h->speechEngine.hold();
        bool loaded = false;
        QCoro::connect(h->state->loadLocalModel(), h->state.get(), [&] { loaded = true; });
        QCOMPARE(m_model->statusTitle(), u"Loading model..."_s);
        QCOMPARE(m_model->statusHint(), u"Downloading speech model... 47%"_s);
        QVERIFY(m_model->modelProblem().isEmpty());

        h->speechEngine.release();
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 30000);
        // Never "Ready" while an offline dictation could paste nothing.
        QCOMPARE(m_model->statusTitle(), u"No speech model"_s);
        QCOMPARE(m_model->statusIcon(), u"problem"_s);
        QVERIFY(m_model->canRetryModelLoad());
        const QString problem = m_model->modelProblem();
        QVERIFY2(problem.contains(u"ggml-x.bin"_s) && problem.contains(location.sourceUrl.toString())
                     && problem.contains(location.localPath) && problem.contains(u"Connection refused"_s),
                 qPrintable(problem));

        h->speechEngine.failCreation({});
        h->speechEngine.setDownloadProgress({});
        m_model->retryModelLoad();
        QTRY_VERIFY_WITH_TIMEOUT(h->state->localWhisperSTT().isReady() && h->state->status() == AppStatus::idle, 30000);
        QVERIFY(m_model->modelProblem().isEmpty());
        QVERIFY(!m_model->canRetryModelLoad());
        QCOMPARE(h->state->status(), AppStatus::idle);
        QCOMPARE(m_model->statusTitle(), u"Ready"_s);
    }
};

QTEST_GUILESS_MAIN(MenuBarViewModelTest)
#include "MenuBarViewModel.moc"
