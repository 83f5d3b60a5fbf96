// The Workbench window as the application opens it, on a real X display, saved as pictures for review
// under "screenshots/" in the build folder: empty; with three recordings (one still processing, one rated
// and tagged, one whose cloud transcript failed); the detail with its window picture; the Stats popover.
#include "app/KestrinApp.h"
#include "state/AppState.h"
#include "ui/workbench/WorkbenchViewModel.h"
#include "workbench/WorkbenchState.h"
#include "workbench/WorkbenchStore.h"

#include "FakeClock.h"
#include "IsolatedAppEnvironment.h"
#include "QuickItems.h"
#include "SettledLook.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 30000;

// A small stand-in for a captured editor window: a title bar and a few lines of text.
QByteArray windowPicture()
{
    QImage image(960, 600, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 600);
    sky.setColorAt(0, QColor(236, 239, 244));
    sky.setColorAt(1, QColor(214, 220, 230));
    painter.fillRect(image.rect(), sky);
    painter.fillRect(QRect(0, 0, 960, 44), QColor(56, 62, 74));
    painter.setPen(Qt::white);
    painter.setFont(QFont(u"Inter"_s, 16));
    painter.drawText(QRect(16, 0, 900, 44), Qt::AlignVCenter, u"Mousepad — notes.txt"_s);
    painter.setPen(QColor(40, 40, 40));
    painter.setFont(QFont(u"DejaVu Sans Mono"_s, 18));
    const QStringList lines{u"Quarterly report"_s, u"- numbers are in"_s, u"- review on Monday"_s};
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QPoint(32, 110 + i * 44), lines[i]);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 75);
    return bytes;
}

STTResult stt(const QString &modelId, const QString &name, const QString &text, double latency, double cost)
{
    STTResult result;
    result.id = QUuid::createUuid();
    result.modelId = modelId;
    result.modelName = name;
    result.modelType = cost == 0.0 ? u"local"_s : u"cloud"_s;
    result.rawText = text;
    result.latencySeconds = latency;
    result.costUSD = cost;
    return result;
}

WorkbenchCleanupResult cleaned(const QString &mode, const QString &input, const QString &text, double latency,
                               double cost)
{
    WorkbenchCleanupResult result;
    result.id = QUuid::createUuid();
    result.cleanupMode = mode;
    result.inputSTTModelId = input;
    result.cleanedText = text;
    result.latencySeconds = latency;
    result.costUSD = cost;
    return result;
}

WorkbenchRecordingData recordingAt(QTime time, double seconds)
{
    WorkbenchRecordingData data;
    data.id = QUuid::createUuid();
    data.audioPath = WorkbenchStore(WorkbenchStore::defaultRootFolder()).audioFolder() + u'/' + uuidString(data.id)
                     + u".wav"_s;
    data.createdAt = QDateTime(QDate(2026, 12, 12), time);
    data.durationSeconds = seconds;
    return data;
}

const QString kLocal = u"whisper-local"_s;
const QString kLocalName = u"Whisper Large v3 Turbo (local)"_s;
const QString kCloud = u"groq-whisper"_s;
const QString kCloudName = u"Groq Whisper"_s;

// Newest first: one whose cloud transcript is still on its way, one rated and tagged with its picture,
// one whose cloud transcript failed.
QList<WorkbenchRecordingData> threeRecordings()
{
    WorkbenchRecordingData processing = recordingAt(QTime(10, 42), 2.8);
    processing.appContextName = u"Firefox"_s;
    processing.appContextCategory = u"browser"_s;
    processing.sttResults = {stt(kLocal, kLocalName, u"search for flights to lisbon in march"_s, 1.84, 0.0),
                             stt(kCloud, kCloudName, QString(), 0.0, 0.000335)};

    WorkbenchRecordingData rated = recordingAt(QTime(10, 31), 6.4);
    rated.appContextName = u"Mousepad"_s;
    rated.appContextCategory = u"notes"_s;
    rated.screenshot = windowPicture();
    const QString heard = u"okay so the the quarterly report is ready for review on monday"_s;
    rated.sttResults = {stt(kLocal, kLocalName, heard, 2.31, 0.0),
                        stt(kCloud, kCloudName, u"Okay, so the quarterly report is ready for review on Monday."_s,
                            0.42, 0.000335)};
    rated.sttResults[1].rating = ResultRating::up;
    rated.sttResults[0].rating = ResultRating::down;
    rated.sttResults[0].notes = u"Doubled \"the\"."_s;
    rated.cleanupResults = {
        cleaned(u"regex"_s, kLocal, u"The quarterly report is ready for review on Monday."_s, 0.004, 0.0),
        cleaned(u"haiku"_s, kLocal, u"The quarterly report is ready for review on Monday."_s, 0.913, 0.0003),
        cleaned(u"regex"_s, kCloud, u"Okay, so the quarterly report is ready for review on Monday."_s, 0.003, 0.0),
        cleaned(u"haiku"_s, kCloud, u"The quarterly report is ready for review on Monday."_s, 0.887, 0.0003)};
    rated.cleanupResults[3].rating = ResultRating::up;
    rated.tags = {u"email"_s, u"fast speech"_s};
    rated.notes = u"Read aloud from the draft."_s;

    WorkbenchRecordingData failed = recordingAt(QTime(10, 15), 3.2);
    failed.sttResults = {stt(kLocal, kLocalName, u"send the invoice to maria"_s, 1.12, 0.0),
                         stt(kCloud, kCloudName, QString(), 0.0, 0.000335)};
    failed.sttResults[1].error = u"HTTP 401"_s;
    failed.cleanupResults = {cleaned(u"regex"_s, kLocal, u"Send the invoice to Maria."_s, 0.002, 0.0)};
    return {processing, rated, failed};
}

} // namespace

class WorkbenchScreenshotsTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    std::optional<FakeClock> m_clock;

    std::unique_ptr<KestrinApp> openWorkbench()
    {
        m_env->userDefaults().setValue(u"hasCompletedOnboarding"_s, true);
        AppEnvironment env = isolatedAppEnvironment(*m_env, *m_clock);
        auto app = std::make_unique<KestrinApp>(env);
        app->openWorkbench();
        app->setUpOnce();
        const bool ready = QTest::qWaitFor([&] {
            m_clock->advance(250ms);
            return app->workbenchReady();
        }, kWaitMs);
        if (!ready || !app->workbenchWindow())
            return nullptr;
        // Where a 1366×768 screen would show it: the top left of the available area.
        const QRect available = app->workbenchWindow()->screen()->availableGeometry();
        app->workbenchWindow()->setPosition(available.topLeft());
        if (!QTest::qWaitForWindowExposed(app->workbenchWindow()))
            return nullptr;
        return app;
    }

    static bool save(QQuickWindow *window, const QString &name)
    {
        // The view's layout and the picture's decoding have settled.
        const QImage picture = settledLook([window] { return window->grabWindow(); });
        return !picture.isNull() && picture.save(screenshotFolder() + u"/workbench-"_s + name + u".png"_s);
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_clock.emplace(QDateTime(QDate(2026, 12, 12), QTime(11, 0)));
    }
    void cleanup()
    {
        m_clock.reset();
        m_env.reset();
    }

    void empty()
    {
        const auto app = openWorkbench();
        QVERIFY(app);
        QQuickWindow *window = app->workbenchWindow();
        QCOMPARE(window->size(), QSize(900, 650));
        const QRect frame = window->frameGeometry();
        QVERIFY2(frame.width() <= 1366 && frame.height() <= 768, qPrintable(u"frame %1×%2"_s.arg(frame.width()).arg(frame.height())));
        QVERIFY(save(window, u"empty"_s));
    }

    // At its minimum size (700 × 480, below which it cannot be made) the toolbar and the selected recording's
    // detail stay inside the window.
    void minimumSizeKeepsTheToolbarAndTheDetailInside()
    {
        QVERIFY(WorkbenchStore(WorkbenchStore::defaultRootFolder()).saveRecordings(threeRecordings()));
        const auto app = openWorkbench();
        QVERIFY(app);
        QQuickWindow *window = app->workbenchWindow();
        QCOMPARE(window->minimumSize(), QSize(700, 480));
        app->workbenchView()->select(app->workbenchState()->recordings().at(1)->idString());
        window->resize(700, 480);
        QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(700, 480), kWaitMs);
        const QRectF inside(QPointF(0, 0), window->size());
        for (const QString &name : {u"toolbar"_s, u"recordButton"_s, u"statsButton"_s, u"dateText"_s, u"playButton"_s}) {
            QQuickItem *found = findQuickItem(window->contentItem(), name);
            QVERIFY2(found && found->isVisible(), qPrintable(name));
            QTRY_VERIFY2_WITH_TIMEOUT(inside.contains(found->mapRectToScene(found->boundingRect())), qPrintable(name), kWaitMs);
        }
        QVERIFY(save(window, u"minimum-size"_s));
    }

    void recordingsDetailAndStats()
    {
        const QList<WorkbenchRecordingData> stored = threeRecordings();
        QVERIFY(WorkbenchStore(WorkbenchStore::defaultRootFolder()).saveRecordings(stored));
        const auto app = openWorkbench();
        QVERIFY(app);
        WorkbenchState *state = app->workbenchState();
        QCOMPARE(state->recordings().size(), 3);
        // The newest one's cloud transcript is still on its way.
        WorkbenchRecording *processing = state->recordings().at(0);
        QList<STTResult> results = processing->sttResults();
        results[1].isProcessing = true;
        processing->setSttResults(results);

        WorkbenchViewModel *view = app->workbenchView();
        QVERIFY(view);
        view->select(state->recordings().at(2)->idString());
        QVERIFY(save(app->workbenchWindow(), u"recordings"_s));

        view->select(state->recordings().at(1)->idString());
        view->detail()->toggleScreenshot();
        QVERIFY(!view->detail()->pictureSource().isEmpty());
        QVERIFY(save(app->workbenchWindow(), u"detail-picture"_s));

        view->setStatsOpen(true);
        QVERIFY(save(app->workbenchWindow(), u"stats"_s));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("FAIL: needs an X display (run under scripts/with-desktop)");
        return 1;
    }
    QApplication app(argc, argv);
    WorkbenchScreenshotsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WorkbenchScreenshots.moc"
