#pragma once

#include "core/AudioRecordingService.h"
#include "core/WorkbenchSink.h"
#include "platform/Async.h"
#include "workbench/WorkbenchModel.h"
#include "workbench/WorkbenchStatistics.h"
#include "workbench/WorkbenchStore.h"

#include <QFutureWatcher>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class CleanupProvider;
class ScheduledCall;
class TranscriptionProvider;
struct AppEnvironment;

// What the Workbench works with. WorkbenchState(AppState *) takes them from the application's services;
// tests give fakes.
struct WorkbenchServices {
    const AppEnvironment *environment = nullptr; // the clock, and the microphone of the Workbench's recorder
    QString storeFolder = WorkbenchStore::defaultRootFolder();
    // The speech-to-text providers compared on every new recording, in the order of their results.
    QList<QPointer<TranscriptionProvider>> speechToText;
    // The LLM cleanup, run beside the text rules while it is configured (asked once per run).
    QPointer<CleanupProvider> llmCleanup;
    std::function<bool()> llmCleanupConfigured;
};

// The Workbench's one controller: the recordings (newest first), the Workbench's own recorder, the
// selection and the saving of the store. Every new recording, a dictation handed over by the pipeline or
// a clip recorded here, is copied into the store, saved at once and compared across the providers; edits
// are saved one second after the last one, and a pending save is written when the application quits.
// GUI thread only; the providers do their work elsewhere and the store is written on the background pool.
class WorkbenchState : public WorkbenchSink
{
    Q_OBJECT
    Q_PROPERTY(int recordingCount READ recordingCount NOTIFY recordingsChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QString selectedRecordingId READ selectedRecordingIdString WRITE setSelectedRecordingIdString NOTIFY
                   selectedRecordingIdChanged)
    Q_PROPERTY(WorkbenchRecording *selectedRecording READ selectedRecording NOTIFY selectedRecordingIdChanged)
    Q_PROPERTY(AudioRecordingService *recorder READ recorder CONSTANT)

public:
    static constexpr double kLlmCleanupCostUSD = 0.0003;

    explicit WorkbenchState(AppState *appState, QObject *parent = nullptr);
    explicit WorkbenchState(WorkbenchServices services, QObject *parent = nullptr);
    // With the store's recordings read already, off the GUI thread (loadStore): a large store does not
    // hold the application's windows while it loads.
    WorkbenchState(AppState *appState, QList<WorkbenchRecordingData> loaded, QObject *parent = nullptr);
    WorkbenchState(WorkbenchServices services, std::optional<QList<WorkbenchRecordingData>> loaded,
                   QObject *parent = nullptr);
    ~WorkbenchState() override;

    [[nodiscard]] static WorkbenchServices servicesOf(AppState &appState);
    // The recordings of the store in `folder`, read on the background pool, with the recordings an earlier
    // run left (`leftovers`, by path) taken in first, each with a note that says where it came from.
    [[nodiscard]] static BackgroundWork<QList<WorkbenchRecordingData>> loadStore(QString folder, QStringList leftovers = {});
    // The notes of recordings found at start-up: a dictation's own recording, and the Workbench's copy of one.
    static inline const QString kLeftoverDictationNote =
        QStringLiteral("Not transcribed: Quorvel ended during this dictation; its recording was found when Quorvel "
                       "started again.");
    static inline const QString kLeftoverHandOffNote =
        QStringLiteral("Quorvel ended before this dictation reached the Workbench; its recording was found when "
                       "Quorvel started again.");
    static inline const QString kQuitWhileRecordingClipNote =
        QStringLiteral("Not compared: Quorvel was quit while this clip was being recorded.");
    // The name a recording's audio is kept under, beside where it was, when the store could not take it.
    [[nodiscard]] static QString keptRecordingPrefix() { return QStringLiteral("workbench-unsaved-"); }

    [[nodiscard]] const QList<WorkbenchRecording *> &recordings() const { return m_recordings; }
    [[nodiscard]] int recordingCount() const { return int(m_recordings.size()); }
    [[nodiscard]] bool isRecording() const { return m_isRecording; }
    [[nodiscard]] std::optional<QUuid> selectedRecordingId() const { return m_selectedRecordingId; }
    void setSelectedRecordingId(std::optional<QUuid> id);
    [[nodiscard]] QString selectedRecordingIdString() const;
    void setSelectedRecordingIdString(const QString &id);
    [[nodiscard]] WorkbenchRecording *selectedRecording() const;
    [[nodiscard]] WorkbenchRecording *recording(const QUuid &id) const;
    [[nodiscard]] AudioRecordingService *recorder() const { return m_recorder.get(); }
    [[nodiscard]] const WorkbenchStore &store() const { return m_store; }

    void addRecordingFromPipeline(QString audioPath, std::optional<QByteArray> windowPicture,
                                  std::optional<AppContext> context, double durationSeconds) override;
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecording();

    // Writes the store one second after the last call.
    Q_INVOKABLE void scheduleSave();
    // Writes what is pending now, on this thread, after any save under way, and the results still under way
    // as not finished: for the end of the process.
    void flushPendingSave();
    // For the end of the process: takes recordings that arrive outside a comparison (what a quit cut short)
    // into the store at once, first in the list and not compared, and writes the index before their files
    // go (RecordingIntake). A clip being recorded is stopped and kept the same way.
    void keepRecordings(QList<KeptRecording> kept);
    // The same into the store in `folder`, where no Workbench state was made (the start-up had not ended).
    static void keepRecordingsInStore(const QString &folder, const QList<KeptRecording> &kept);

    // The user's edits, each followed by a delayed save. Ids are the recordings' and results' UUID strings;
    // an edit of an unknown recording or result changes nothing.
    Q_INVOKABLE void pressRating(const QString &recordingId, const QString &resultId, bool thumbsUp);
    Q_INVOKABLE void setResultNotes(const QString &recordingId, const QString &resultId, const QString &notes);
    Q_INVOKABLE void setRecordingNotes(const QString &recordingId, const QString &notes);
    Q_INVOKABLE void toggleTag(const QString &recordingId, const QString &tag);

    // The statistics over every speech-to-text result, recomputed on each call.
    [[nodiscard]] int ratedCount() const;
    [[nodiscard]] QList<ModelRatingRow> sttRatingStats() const;
    [[nodiscard]] QList<ModelCostRow> modelCostStats() const;
    [[nodiscard]] QList<ModelLatencyRow> modelLatencyStats() const;

    // The comparison run of one recording: every speech-to-text provider at once, each answer written as
    // it arrives, then every cleanup of every usable transcript. Completes when the transcriptions are in
    // and the cleanups have started.
    QCoro::Task<> processRecording(QPointer<WorkbenchRecording> recording);

Q_SIGNALS:
    void recordingsChanged();
    void isRecordingChanged();
    void selectedRecordingIdChanged();
    // A write of the store ended; `ok` false after a logged failure.
    void saveFinished(bool ok);

private:
    struct CleanupLane;

    // Stores the audio under a new recording and inserts it first; the temporary file goes once the store
    // holds the audio. Null when the store could not take the audio (the file is then kept beside, under
    // keptRecordingPrefix(), and named in the log).
    WorkbenchRecording *takeOver(const QString &temporaryPath, double durationSeconds);
    void startComparison(WorkbenchRecording *recording);
    void startSave();
    void saveEnded();
    // Writes the list now, on this thread, after the save under way.
    bool saveNow();
    QCoro::Task<> transcribeInto(QPointer<WorkbenchRecording> recording, QPointer<TranscriptionProvider> provider,
                                 QString modelId);
    void runCleanups(WorkbenchRecording *recording);
    QCoro::Task<> cleanInto(QPointer<WorkbenchRecording> recording, std::shared_ptr<CleanupLane> lane,
                            QUuid placeholderId, QString text);

    WorkbenchServices m_services;
    WorkbenchStore m_store;
    std::unique_ptr<AudioRecordingService> m_recorder;
    QList<WorkbenchRecording *> m_recordings;
    bool m_isRecording = false;
    std::optional<QUuid> m_selectedRecordingId;

    std::unique_ptr<ScheduledCall> m_saveCall; // the delayed save
    QFutureWatcher<bool> m_saving;             // the save under way on the pool
    bool m_saveAgain = false;                  // changes arrived while a save ran
    bool m_unfinishedWritten = false;          // the results under way were written, at the end
};
