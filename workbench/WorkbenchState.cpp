#include "workbench/WorkbenchState.h"

#include "core/AudioRecordingService.h"
#include "core/Chime.h"
#include "core/Enums.h"
#include "core/LocalWhisperTranscriptionService.h"
#include "core/RegexCleanupService.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/Observable.h"
#include "services/GroqTranscriptionService.h"
#include "services/HaikuCleanupService.h"
#include "state/AppState.h"
#include "workbench/RecordingIntake.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcWorkbench, "Workbench")

namespace {
constexpr Clock::Duration kSaveDelay = 1s;
const QString kNotConfigured = u"Not configured"_s;

// Puts `kept` first in `recordings` and into the store, whose index is written before their files go.
void takeIntoStore(const WorkbenchStore &store, QList<WorkbenchRecordingData> &recordings, const QList<KeptRecording> &kept)
{
    const qsizetype before = recordings.size();
    const QList<RecordingIntake::Taken> taken = RecordingIntake(store).takeIn(kept, recordings);
    if (recordings.size() == before || store.saveRecordings(recordings))
        RecordingIntake::removeTaken(taken);
}
} // namespace

// One cleanup provider of a run, shared by that run's cleanup tasks.
struct WorkbenchState::CleanupLane {
    QString mode; // a CleanupMode raw value
    double costUSD = 0.0;
    QPointer<CleanupProvider> provider;
    std::shared_ptr<CleanupProvider> owned; // the run's own rule-based cleanup
};

WorkbenchServices WorkbenchState::servicesOf(AppState &appState)
{
    WorkbenchServices services;
    services.environment = &appState.environment();
    services.speechToText = {&appState.localWhisperSTT().waitingProvider(), &appState.groqSTT()};
    services.llmCleanup = &appState.haikuCleanup();
    services.llmCleanupConfigured = [haiku = QPointer(&appState.haikuCleanup())] {
        return haiku && !haiku->apiKey().isEmpty();
    };
    return services;
}

WorkbenchState::WorkbenchState(AppState *appState, QObject *parent)
    : WorkbenchState(servicesOf(*appState), parent)
{
}

WorkbenchState::WorkbenchState(WorkbenchServices services, QObject *parent)
    : WorkbenchState(std::move(services), std::nullopt, parent)
{
}

WorkbenchState::WorkbenchState(AppState *appState, QList<WorkbenchRecordingData> loaded, QObject *parent)
    : WorkbenchState(servicesOf(*appState), std::optional(std::move(loaded)), parent)
{
}

BackgroundWork<QList<WorkbenchRecordingData>> WorkbenchState::loadStore(QString folder, QStringList leftovers)
{
    return onBackgroundPool([folder = std::move(folder), leftovers = std::move(leftovers)] {
        const WorkbenchStore store(folder);
        QList<WorkbenchRecordingData> recordings = store.loadRecordings();
        if (leftovers.isEmpty())
            return recordings;
        QList<KeptRecording> kept;
        for (const QString &path : leftovers) {
            const bool handOff = QFileInfo(path).fileName().startsWith(AppState::kWorkbenchCopyPrefix);
            kept.append(KeptRecording{path, handOff ? kLeftoverHandOffNote : kLeftoverDictationNote, std::nullopt,
                                      std::nullopt, std::nullopt});
        }
        takeIntoStore(store, recordings, kept);
        return recordings;
    });
}

void WorkbenchState::keepRecordingsInStore(const QString &folder, const QList<KeptRecording> &kept)
{
    if (kept.isEmpty())
        return;
    const WorkbenchStore store(folder);
    QList<WorkbenchRecordingData> recordings = store.loadRecordings();
    takeIntoStore(store, recordings, kept);
}

WorkbenchState::WorkbenchState(WorkbenchServices services, std::optional<QList<WorkbenchRecordingData>> loaded,
                               QObject *parent)
    : WorkbenchSink(parent)
    , m_services(std::move(services))
    , m_store(m_services.storeFolder)
    , m_recorder(std::make_unique<AudioRecordingService>(*m_services.environment))
{
    connect(&m_saving, &QFutureWatcher<bool>::finished, this, &WorkbenchState::saveEnded);
    // A clip whose microphone went away is no clip: the recorder has ended it and removed its file.
    connect(m_recorder.get(), &AudioRecordingService::recordingFailed, this, [this](const QString &error) {
        if (!std::exchange(m_isRecording, false))
            return;
        Q_EMIT isRecordingChanged();
        qCCritical(lcWorkbench, "[WORKBENCH] Recording failed: %s", qUtf8Printable(error));
    });
    // A change made in the last second before quitting is written rather than lost.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &WorkbenchState::flushPendingSave);

    if (!loaded)
        loaded = m_store.loadRecordings();
    for (WorkbenchRecordingData &data : *loaded)
        m_recordings.append(new WorkbenchRecording(std::move(data), this));
    if (!m_recordings.isEmpty())
        qCInfo(lcWorkbench, "[WORKBENCH] Loaded %lld previous recordings", qlonglong(m_recordings.size()));
}

WorkbenchState::~WorkbenchState()
{
    flushPendingSave();
}

void WorkbenchState::setSelectedRecordingId(std::optional<QUuid> id)
{
    assertGuiThread();
    if (assignIfChanged(m_selectedRecordingId, id))
        Q_EMIT selectedRecordingIdChanged();
}

QString WorkbenchState::selectedRecordingIdString() const
{
    return m_selectedRecordingId ? uuidString(*m_selectedRecordingId) : QString();
}

void WorkbenchState::setSelectedRecordingIdString(const QString &id)
{
    const QUuid uuid = QUuid::fromString(id);
    setSelectedRecordingId(uuid.isNull() ? std::nullopt : std::optional(uuid));
}

WorkbenchRecording *WorkbenchState::recording(const QUuid &id) const
{
    const auto found = std::find_if(m_recordings.cbegin(), m_recordings.cend(),
                                    [&](const WorkbenchRecording *r) { return r->id() == id; });
    return found == m_recordings.cend() ? nullptr : *found;
}

WorkbenchRecording *WorkbenchState::selectedRecording() const
{
    return m_selectedRecordingId ? recording(*m_selectedRecordingId) : nullptr;
}

WorkbenchRecording *WorkbenchState::takeOver(const QString &temporaryPath, double durationSeconds)
{
    const QUuid id = QUuid::createUuid();
    const std::optional<QString> stored = m_store.copyAudioIntoStore(temporaryPath, id);
    if (!stored) {
        // Without its audio a recording could be neither replayed nor compared; the file stays for the user,
        // under a name that the start-up's clean-up of recordings and hand-off copies leaves alone.
        const QString kept = QFileInfo(temporaryPath).dir().filePath(keptRecordingPrefix() + uuidString(id) + u".wav"_s);
        const QString at = QFile::rename(temporaryPath, kept) ? kept : temporaryPath;
        qCCritical(lcWorkbench, "[WORKBENCH] Recording left out, its audio stays at %s", qUtf8Printable(at));
        return nullptr;
    }
    auto *recording = new WorkbenchRecording(id, *stored, m_services.environment->clock->now(), durationSeconds, this);
    m_recordings.prepend(recording);
    Q_EMIT recordingsChanged();
    QFile::remove(temporaryPath); // the store holds it now; a failed removal is ignored
    return recording;
}

void WorkbenchState::addRecordingFromPipeline(QString audioPath, std::optional<QByteArray> windowPicture,
                                              std::optional<AppContext> context, double durationSeconds)
{
    assertGuiThread();
    qCInfo(lcWorkbench, "[WORKBENCH] Pipeline context \u2014 app: %s, screenshot: %s",
           qUtf8Printable(context ? context->appName : u"nil"_s),
           qUtf8Printable(windowPicture ? QString::number(windowPicture->size()) + u" bytes"_s : u"nil"_s));
    WorkbenchRecording *recording = takeOver(audioPath, durationSeconds);
    if (!recording)
        return;
    recording->setScreenshot(std::move(windowPicture));
    recording->setAppContext(context);
    qCInfo(lcWorkbench, "[WORKBENCH] Recording from pipeline: %ss", qUtf8Printable(formatDecimal(durationSeconds, 1)));
    startSave();
    startComparison(recording);
}

void WorkbenchState::startRecording()
{
    assertGuiThread();
    if (m_isRecording)
        return;
    if (!m_recorder->startRecording()) {
        qCCritical(lcWorkbench, "Failed to start workbench recording");
        return;
    }
    m_isRecording = true;
    Q_EMIT isRecordingChanged();
    playChime(330, 440, 0.02f);
}

void WorkbenchState::stopRecording()
{
    assertGuiThread();
    if (!m_isRecording)
        return;
    m_isRecording = false;
    Q_EMIT isRecordingChanged();
    playChime(440, 330, 0.015f);
    const std::optional<QString> clip = m_recorder->stopRecording();
    if (!clip)
        return;
    const double duration = m_recorder->recordingDuration();
    WorkbenchRecording *recording = takeOver(*clip, duration);
    if (!recording)
        return;
    setSelectedRecordingId(recording->id());
    qCInfo(lcWorkbench, "[WORKBENCH] New recording: %ss", qUtf8Printable(formatDecimal(duration, 1)));
    startSave();
    startComparison(recording);
}

void WorkbenchState::startComparison(WorkbenchRecording *recording)
{
    // After the caller has returned, as a task of its own.
    postToGuiThread(this, [this, recording = QPointer(recording)] { detach(processRecording(recording)); });
}

void WorkbenchState::scheduleSave()
{
    assertGuiThread();
    m_saveCall = m_services.environment->clock->callAfter(kSaveDelay, this, [this] {
        m_saveCall.reset();
        startSave();
    });
}

void WorkbenchState::startSave()
{
    if (m_saving.isRunning()) {
        m_saveAgain = true; // written as soon as the one under way ends, with what stands then
        return;
    }
    m_saveAgain = false;
    QList<WorkbenchRecordingData> snapshot;
    snapshot.reserve(m_recordings.size());
    for (const WorkbenchRecording *recording : std::as_const(m_recordings))
        snapshot.append(recording->data());
    m_saving.setFuture(QtConcurrent::run(&backgroundPool(), [store = m_store, snapshot = std::move(snapshot)] {
        return store.saveRecordings(snapshot);
    }));
}

void WorkbenchState::saveEnded()
{
    const bool ok = m_saving.future().result();
    if (m_saveAgain)
        startSave();
    Q_EMIT saveFinished(ok);
}

void WorkbenchState::keepRecordings(QList<KeptRecording> kept)
{
    assertGuiThread();
    if (m_isRecording) {
        m_isRecording = false;
        Q_EMIT isRecordingChanged();
        if (const std::optional<QString> clip = m_recorder->stopRecording())
            kept.append(KeptRecording{*clip, kQuitWhileRecordingClipNote, m_recorder->recordingDuration(), std::nullopt,
                                      std::nullopt});
    }
    if (kept.isEmpty())
        return;
    QList<WorkbenchRecordingData> recordings;
    for (const WorkbenchRecording *recording : std::as_const(m_recordings))
        recordings.append(recording->data());
    const qsizetype before = recordings.size();
    const QList<RecordingIntake::Taken> taken = RecordingIntake(m_store).takeIn(kept, recordings);
    if (recordings.size() == before) {
        RecordingIntake::removeTaken(taken);
        return;
    }
    // Only new records were put first: the oldest of them goes in first, so that the newest ends up first.
    for (qsizetype i = recordings.size() - before - 1; i >= 0; --i)
        m_recordings.prepend(new WorkbenchRecording(recordings.at(i), this));
    Q_EMIT recordingsChanged();
    if (saveNow())
        RecordingIntake::removeTaken(taken);
}

bool WorkbenchState::saveNow()
{
    m_saving.waitForFinished();
    m_saveCall.reset();
    m_saveAgain = false;
    QList<WorkbenchRecordingData> snapshot;
    for (const WorkbenchRecording *recording : std::as_const(m_recordings))
        snapshot.append(recording->data());
    return m_store.saveRecordings(snapshot);
}

void WorkbenchState::flushPendingSave()
{
    m_saving.waitForFinished();
    // A comparison under way is written too, as not finished: the next start then says so, rather than
    // showing the recording as if it had never been compared. Once: quitting flushes, then the destructor.
    const bool underWay = !std::exchange(m_unfinishedWritten, true)
                          && std::any_of(m_recordings.cbegin(), m_recordings.cend(),
                                         [](const WorkbenchRecording *recording) { return recording->isProcessing(); });
    const bool pending = (m_saveCall && m_saveCall->isActive()) || m_saveAgain || underWay;
    m_saveCall.reset();
    m_saveAgain = false;
    if (!pending)
        return;
    QList<WorkbenchRecordingData> snapshot;
    for (const WorkbenchRecording *recording : std::as_const(m_recordings))
        snapshot.append(recording->data());
    m_store.saveRecordings(snapshot);
}

void WorkbenchState::pressRating(const QString &recordingId, const QString &resultId, bool thumbsUp)
{
    WorkbenchRecording *target = recording(QUuid::fromString(recordingId));
    const QUuid id = QUuid::fromString(resultId);
    const ResultRating pressed = thumbsUp ? ResultRating::up : ResultRating::down;
    if (target && (target->pressSttRating(id, pressed) || target->pressCleanupRating(id, pressed)))
        scheduleSave();
}

void WorkbenchState::setResultNotes(const QString &recordingId, const QString &resultId, const QString &notes)
{
    WorkbenchRecording *target = recording(QUuid::fromString(recordingId));
    const QUuid id = QUuid::fromString(resultId);
    if (target && (target->setSttNotes(id, notes) || target->setCleanupNotes(id, notes)))
        scheduleSave();
}

void WorkbenchState::setRecordingNotes(const QString &recordingId, const QString &notes)
{
    if (WorkbenchRecording *target = recording(QUuid::fromString(recordingId))) {
        target->setNotes(notes);
        scheduleSave();
    }
}

void WorkbenchState::toggleTag(const QString &recordingId, const QString &tag)
{
    if (WorkbenchRecording *target = recording(QUuid::fromString(recordingId))) {
        target->toggleTag(tag);
        scheduleSave();
    }
}

int WorkbenchState::ratedCount() const
{
    return ::ratedCount(allSttResults(m_recordings));
}

QList<ModelRatingRow> WorkbenchState::sttRatingStats() const
{
    return ::sttRatingStats(allSttResults(m_recordings));
}

QList<ModelCostRow> WorkbenchState::modelCostStats() const
{
    return ::modelCostStats(allSttResults(m_recordings));
}

QList<ModelLatencyRow> WorkbenchState::modelLatencyStats() const
{
    return ::modelLatencyStats(allSttResults(m_recordings));
}

QCoro::Task<> WorkbenchState::processRecording(QPointer<WorkbenchRecording> recording)
{
    if (!recording)
        co_return;
    QPointer<WorkbenchState> self(this);

    QList<STTResult> placeholders = recording->sttResults();
    QList<QPointer<TranscriptionProvider>> providers;
    QStringList modelIds;
    for (const QPointer<TranscriptionProvider> &provider : std::as_const(m_services.speechToText)) {
        if (!provider)
            continue;
        providers.append(provider);
        STTResult placeholder;
        placeholder.id = QUuid::createUuid();
        placeholder.modelId = provider->modelId();
        placeholder.modelName = provider->modelName();
        placeholder.costUSD = provider->estimatedCostPerDictation();
        placeholder.modelType = placeholder.costUSD == 0.0 ? u"local"_s : u"cloud"_s;
        placeholder.isProcessing = true;
        placeholders.append(placeholder);
        modelIds.append(placeholder.modelId);
    }
    recording->setSttResults(placeholders);

    // Every provider starts now; each writes its answer when it finishes, whatever the others do.
    std::vector<QCoro::Task<>> transcriptions;
    for (qsizetype i = 0; i < modelIds.size(); ++i)
        transcriptions.push_back(transcribeInto(recording, providers.at(i), modelIds.at(i)));
    for (QCoro::Task<> &transcription : transcriptions)
        co_await transcription;

    if (self && recording)
        runCleanups(recording);
}

QCoro::Task<> WorkbenchState::transcribeInto(QPointer<WorkbenchRecording> recording,
                                             QPointer<TranscriptionProvider> provider, QString modelId)
{
    QPointer<WorkbenchState> self(this);
    std::optional<TranscriptionResult> result;
    if (provider && provider->isReady() && recording) {
        const QString audioPath = recording->audioPath();
        result = co_await provider->transcribe(audioPath);
    }
    if (!self)
        co_return;

    if (recording) {
        QList<STTResult> results = recording->sttResults();
        const auto placeholder = std::find_if(results.begin(), results.end(),
                                              [&](const STTResult &r) { return r.modelId == modelId; });
        if (placeholder != results.end()) {
            if (result) {
                placeholder->rawText = result->text;
                placeholder->latencySeconds = result->latencySeconds;
                placeholder->error = result->error;
            } else {
                placeholder->error = kNotConfigured;
            }
            placeholder->isProcessing = false;
            recording->setSttResults(std::move(results));
        }
    }
    qCInfo(lcWorkbench, "[WORKBENCH] STT %s: %lld chars in %ss", qUtf8Printable(modelId),
           qlonglong(result ? perceivedLength(result->text) : 0),
           qUtf8Printable(formatDecimal(result ? result->latencySeconds : 0.0, 2)));
}

void WorkbenchState::runCleanups(WorkbenchRecording *recording)
{
    QList<std::shared_ptr<CleanupLane>> lanes;
    auto rules = std::make_shared<RegexCleanupService>();
    lanes.append(std::make_shared<CleanupLane>(CleanupLane{rawValue(CleanupMode::regex), 0.0, rules.get(), rules}));
    if (m_services.llmCleanup && m_services.llmCleanupConfigured && m_services.llmCleanupConfigured())
        lanes.append(std::make_shared<CleanupLane>(
            CleanupLane{rawValue(CleanupMode::haiku), kLlmCleanupCostUSD, m_services.llmCleanup, nullptr}));

    QList<WorkbenchCleanupResult> placeholders = recording->cleanupResults();
    QList<std::pair<std::shared_ptr<CleanupLane>, WorkbenchCleanupResult>> started;
    QStringList inputs;
    for (const STTResult &transcript : recording->sttResults()) {
        if (!transcript.isUsable())
            continue;
        for (const std::shared_ptr<CleanupLane> &lane : std::as_const(lanes)) {
            WorkbenchCleanupResult placeholder;
            placeholder.id = QUuid::createUuid();
            placeholder.cleanupMode = lane->mode;
            placeholder.inputSTTModelId = transcript.modelId;
            placeholder.costUSD = lane->costUSD;
            placeholder.isProcessing = true;
            placeholders.append(placeholder);
            started.append({lane, placeholder});
            inputs.append(transcript.rawText);
        }
    }
    recording->setCleanupResults(placeholders);
    for (qsizetype i = 0; i < started.size(); ++i)
        detach(cleanInto(recording, started.at(i).first, started.at(i).second.id, inputs.at(i)));
    scheduleSave();
}

QCoro::Task<> WorkbenchState::cleanInto(QPointer<WorkbenchRecording> recording, std::shared_ptr<CleanupLane> lane,
                                        QUuid placeholderId, QString text)
{
    QPointer<WorkbenchState> self(this);
    if (!recording || !lane->provider)
        co_return;
    Clock *clock = m_services.environment->clock;
    const auto started = clock->monotonicNow();
    const std::optional<QByteArray> picture = recording->screenshot();
    const std::optional<AppContext> context = recording->appContext();
    QString cleaned;
    cleaned = co_await lane->provider->clean(text, picture, context);
    if (!self || !recording)
        co_return;
    const double latency = Clock::secondsBetween(started, clock->monotonicNow());
    QList<WorkbenchCleanupResult> results = recording->cleanupResults();
    const auto placeholder = std::find_if(results.begin(), results.end(),
                                          [&](const WorkbenchCleanupResult &r) { return r.id == placeholderId; });
    if (placeholder != results.end()) {
        placeholder->cleanedText = cleaned;
        placeholder->latencySeconds = latency;
        placeholder->isProcessing = false;
        recording->setCleanupResults(std::move(results));
    }
    scheduleSave();
}
