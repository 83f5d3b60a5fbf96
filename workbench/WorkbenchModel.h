#pragma once

#include "core/AppContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// A thumbs-up or thumbs-down on one result; where a rating is held it is optional, none meaning unrated.
enum class ResultRating { up, down };

[[nodiscard]] QString rawValue(ResultRating rating);
// "up" and "down" exactly; anything else reads as unrated.
[[nodiscard]] std::optional<ResultRating> ratingFromRawValue(const QString &raw);
// Pressing the button of the rating a result already has clears it; the other button sets its rating.
[[nodiscard]] std::optional<ResultRating> ratingAfterPress(std::optional<ResultRating> current, ResultRating pressed);

// The canonical 36-character form with upper-case hexadecimal digits: what names the store's files.
[[nodiscard]] QString uuidString(const QUuid &id);

// One speech-to-text provider's result on one recording.
struct STTResult {
    QUuid id;
    QString modelId;
    QString modelName;
    QString modelType;   // "local" for a provider that costs nothing, "cloud" otherwise
    QString rawText;     // empty until the provider has answered
    double latencySeconds = 0.0;
    double costUSD = 0.0; // 0 means free
    std::optional<QString> error;
    bool isProcessing = false; // never stored
    std::optional<ResultRating> rating;
    QString notes;

    // A transcript worth cleaning: text and no error.
    [[nodiscard]] bool isUsable() const { return !rawText.isEmpty() && !error; }

    friend bool operator==(const STTResult &, const STTResult &) = default;
};

// One cleanup provider's result on one transcript.
struct WorkbenchCleanupResult {
    QUuid id;
    QString cleanupMode;     // a CleanupMode raw value
    QString inputSTTModelId; // the modelId of the transcript that was cleaned
    QString cleanedText;
    double latencySeconds = 0.0;
    double costUSD = 0.0;
    std::optional<QString> error;
    bool isProcessing = false; // never stored
    std::optional<ResultRating> rating;
    QString notes;

    friend bool operator==(const WorkbenchCleanupResult &, const WorkbenchCleanupResult &) = default;
};

// Every field of a recording as a plain value: what the store reads and writes and what work off the GUI
// thread is given, so that a worker never touches the shared object.
struct WorkbenchRecordingData {
    QUuid id;
    QString audioPath;
    QDateTime createdAt;
    double durationSeconds = 0.0;
    std::optional<QByteArray> screenshot; // JPEG
    std::optional<QString> appContextName;
    std::optional<QString> appContextBundleId;
    std::optional<QString> appContextCategory; // an AppContext::Category raw value
    QList<STTResult> sttResults;
    QList<WorkbenchCleanupResult> cleanupResults;
    std::optional<QString> bestSTTModelId; // carried through unchanged
    std::optional<QUuid> bestCleanupId;    // carried through unchanged
    QString notes;
    QStringList tags;

    friend bool operator==(const WorkbenchRecordingData &, const WorkbenchRecordingData &) = default;
};

// One recording of the Workbench, shared by the Workbench state, the comparison run and the views. It
// lives on the GUI thread; writing a comparable field with its current value is silent, every write of a
// result list notifies.
class WorkbenchRecording : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ idString CONSTANT)
    Q_PROPERTY(QString audioPath READ audioPath CONSTANT)
    Q_PROPERTY(QDateTime createdAt READ createdAt CONSTANT)
    Q_PROPERTY(double durationSeconds READ durationSeconds WRITE setDurationSeconds NOTIFY durationSecondsChanged)
    Q_PROPERTY(bool hasScreenshot READ hasScreenshot NOTIFY screenshotChanged)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY notesChanged)
    Q_PROPERTY(QStringList tags READ tags WRITE setTags NOTIFY tagsChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)

public:
    // A new recording: a random id, created now (`createdAt`, from the caller's clock).
    WorkbenchRecording(QString audioPath, double durationSeconds, QDateTime createdAt, QObject *parent = nullptr);
    // A recording rebuilt with given identity; every other field starts empty.
    WorkbenchRecording(QUuid id, QString audioPath, QDateTime createdAt, double durationSeconds,
                       QObject *parent = nullptr);
    // A recording holding every field of `data`.
    explicit WorkbenchRecording(WorkbenchRecordingData data, QObject *parent = nullptr);

    [[nodiscard]] const WorkbenchRecordingData &data() const { return m_data; }

    [[nodiscard]] QUuid id() const { return m_data.id; }
    [[nodiscard]] QString idString() const { return uuidString(m_data.id); }
    [[nodiscard]] QString audioPath() const { return m_data.audioPath; }
    [[nodiscard]] QDateTime createdAt() const { return m_data.createdAt; }
    [[nodiscard]] double durationSeconds() const { return m_data.durationSeconds; }
    [[nodiscard]] const std::optional<QByteArray> &screenshot() const { return m_data.screenshot; }
    [[nodiscard]] bool hasScreenshot() const { return m_data.screenshot.has_value(); }
    [[nodiscard]] const std::optional<QString> &appContextName() const { return m_data.appContextName; }
    [[nodiscard]] const std::optional<QString> &appContextBundleId() const { return m_data.appContextBundleId; }
    [[nodiscard]] const std::optional<QString> &appContextCategory() const { return m_data.appContextCategory; }
    [[nodiscard]] const QList<STTResult> &sttResults() const { return m_data.sttResults; }
    [[nodiscard]] const QList<WorkbenchCleanupResult> &cleanupResults() const { return m_data.cleanupResults; }
    [[nodiscard]] const std::optional<QString> &bestSTTModelId() const { return m_data.bestSTTModelId; }
    [[nodiscard]] const std::optional<QUuid> &bestCleanupId() const { return m_data.bestCleanupId; }
    [[nodiscard]] QString notes() const { return m_data.notes; }
    [[nodiscard]] QStringList tags() const { return m_data.tags; }

    // True while any result is still being worked on.
    [[nodiscard]] bool isProcessing() const;
    // The application context for the cleanup providers: none without an application name; an unknown
    // or missing category reads as general.
    [[nodiscard]] std::optional<AppContext> appContext() const;

    void setDurationSeconds(double seconds);
    void setScreenshot(std::optional<QByteArray> jpeg);
    void setAppContextName(std::optional<QString> name);
    void setAppContextBundleId(std::optional<QString> bundleId);
    void setAppContextCategory(std::optional<QString> category);
    // The three context fields from a dictation's context; none clears them.
    void setAppContext(const std::optional<AppContext> &context);
    void setSttResults(QList<STTResult> results);
    void setCleanupResults(QList<WorkbenchCleanupResult> results);
    void setBestSTTModelId(std::optional<QString> modelId);
    void setBestCleanupId(std::optional<QUuid> id);
    void setNotes(const QString &notes);
    void setTags(const QStringList &tags);

    // The user's edits of one result, found by id; false when no result carries that id.
    bool pressSttRating(const QUuid &resultId, ResultRating pressed);
    bool pressCleanupRating(const QUuid &resultId, ResultRating pressed);
    bool setSttNotes(const QUuid &resultId, const QString &notes);
    bool setCleanupNotes(const QUuid &resultId, const QString &notes);
    // Adds the tag when absent, removes it when present.
    void toggleTag(const QString &tag);

Q_SIGNALS:
    void durationSecondsChanged();
    void screenshotChanged();
    void appContextChanged();
    void sttResultsChanged();
    void cleanupResultsChanged();
    void bestChanged();
    void notesChanged();
    void tagsChanged();
    void isProcessingChanged();

private:
    template<typename Change>
    void changeResults(Change &&change);

    WorkbenchRecordingData m_data;
};
