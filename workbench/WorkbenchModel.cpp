#include "workbench/WorkbenchModel.h"

#include "platform/Observable.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

QString rawValue(ResultRating rating)
{
    return rating == ResultRating::up ? u"up"_s : u"down"_s;
}

std::optional<ResultRating> ratingFromRawValue(const QString &raw)
{
    if (raw == u"up")
        return ResultRating::up;
    if (raw == u"down")
        return ResultRating::down;
    return std::nullopt;
}

std::optional<ResultRating> ratingAfterPress(std::optional<ResultRating> current, ResultRating pressed)
{
    if (current == pressed)
        return std::nullopt;
    return pressed;
}

QString uuidString(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

WorkbenchRecording::WorkbenchRecording(QString audioPath, double durationSeconds, QDateTime createdAt,
                                       QObject *parent)
    : WorkbenchRecording(QUuid::createUuid(), std::move(audioPath), std::move(createdAt), durationSeconds, parent)
{
}

WorkbenchRecording::WorkbenchRecording(QUuid id, QString audioPath, QDateTime createdAt, double durationSeconds,
                                       QObject *parent)
    : QObject(parent)
{
    m_data.id = id;
    m_data.audioPath = std::move(audioPath);
    m_data.createdAt = std::move(createdAt);
    m_data.durationSeconds = durationSeconds;
}

WorkbenchRecording::WorkbenchRecording(WorkbenchRecordingData data, QObject *parent)
    : QObject(parent)
    , m_data(std::move(data))
{
}

bool WorkbenchRecording::isProcessing() const
{
    const auto processing = [](const auto &result) { return result.isProcessing; };
    return std::any_of(m_data.sttResults.cbegin(), m_data.sttResults.cend(), processing)
           || std::any_of(m_data.cleanupResults.cbegin(), m_data.cleanupResults.cend(), processing);
}

std::optional<AppContext> WorkbenchRecording::appContext() const
{
    if (!m_data.appContextName)
        return std::nullopt;
    AppContext context;
    context.appName = *m_data.appContextName;
    context.bundleId = m_data.appContextBundleId;
    context.category = m_data.appContextCategory ? categoryFromRawValue(*m_data.appContextCategory)
                                                       .value_or(AppContext::Category::general)
                                                 : AppContext::Category::general;
    return context;
}

void WorkbenchRecording::setDurationSeconds(double seconds)
{
    if (assignIfChanged(m_data.durationSeconds, seconds))
        Q_EMIT durationSecondsChanged();
}

void WorkbenchRecording::setScreenshot(std::optional<QByteArray> jpeg)
{
    if (assignIfChanged(m_data.screenshot, std::move(jpeg)))
        Q_EMIT screenshotChanged();
}

void WorkbenchRecording::setAppContextName(std::optional<QString> name)
{
    if (assignIfChanged(m_data.appContextName, std::move(name)))
        Q_EMIT appContextChanged();
}

void WorkbenchRecording::setAppContextBundleId(std::optional<QString> bundleId)
{
    if (assignIfChanged(m_data.appContextBundleId, std::move(bundleId)))
        Q_EMIT appContextChanged();
}

void WorkbenchRecording::setAppContextCategory(std::optional<QString> category)
{
    if (assignIfChanged(m_data.appContextCategory, std::move(category)))
        Q_EMIT appContextChanged();
}

void WorkbenchRecording::setAppContext(const std::optional<AppContext> &context)
{
    const bool changed = assignIfChanged(m_data.appContextName, context ? std::optional(context->appName) : std::nullopt)
                         | assignIfChanged(m_data.appContextBundleId, context ? context->bundleId : std::nullopt)
                         | assignIfChanged(m_data.appContextCategory,
                                           context ? std::optional(rawValue(context->category)) : std::nullopt);
    if (changed)
        Q_EMIT appContextChanged();
}

template<typename Change>
void WorkbenchRecording::changeResults(Change &&change)
{
    const bool wasProcessing = isProcessing();
    change();
    if (wasProcessing != isProcessing())
        Q_EMIT isProcessingChanged();
}

void WorkbenchRecording::setSttResults(QList<STTResult> results)
{
    changeResults([&] { m_data.sttResults = std::move(results); });
    Q_EMIT sttResultsChanged();
}

void WorkbenchRecording::setCleanupResults(QList<WorkbenchCleanupResult> results)
{
    changeResults([&] { m_data.cleanupResults = std::move(results); });
    Q_EMIT cleanupResultsChanged();
}

void WorkbenchRecording::setBestSTTModelId(std::optional<QString> modelId)
{
    if (assignIfChanged(m_data.bestSTTModelId, std::move(modelId)))
        Q_EMIT bestChanged();
}

void WorkbenchRecording::setBestCleanupId(std::optional<QUuid> id)
{
    if (assignIfChanged(m_data.bestCleanupId, std::move(id)))
        Q_EMIT bestChanged();
}

void WorkbenchRecording::setNotes(const QString &notes)
{
    if (assignIfChanged(m_data.notes, notes))
        Q_EMIT notesChanged();
}

void WorkbenchRecording::setTags(const QStringList &tags)
{
    if (assignIfChanged(m_data.tags, tags))
        Q_EMIT tagsChanged();
}

namespace {
template<typename Result, typename Edit>
bool editResult(QList<Result> &results, const QUuid &id, Edit &&edit)
{
    const auto found = std::find_if(results.begin(), results.end(), [&](const Result &r) { return r.id == id; });
    if (found == results.end())
        return false;
    edit(*found);
    return true;
}
} // namespace

bool WorkbenchRecording::pressSttRating(const QUuid &resultId, ResultRating pressed)
{
    QList<STTResult> results = m_data.sttResults;
    if (!editResult(results, resultId, [&](STTResult &r) { r.rating = ratingAfterPress(r.rating, pressed); }))
        return false;
    setSttResults(std::move(results));
    return true;
}

bool WorkbenchRecording::pressCleanupRating(const QUuid &resultId, ResultRating pressed)
{
    QList<WorkbenchCleanupResult> results = m_data.cleanupResults;
    if (!editResult(results, resultId,
                    [&](WorkbenchCleanupResult &r) { r.rating = ratingAfterPress(r.rating, pressed); }))
        return false;
    setCleanupResults(std::move(results));
    return true;
}

bool WorkbenchRecording::setSttNotes(const QUuid &resultId, const QString &notes)
{
    QList<STTResult> results = m_data.sttResults;
    if (!editResult(results, resultId, [&](STTResult &r) { r.notes = notes; }))
        return false;
    setSttResults(std::move(results));
    return true;
}

bool WorkbenchRecording::setCleanupNotes(const QUuid &resultId, const QString &notes)
{
    QList<WorkbenchCleanupResult> results = m_data.cleanupResults;
    if (!editResult(results, resultId, [&](WorkbenchCleanupResult &r) { r.notes = notes; }))
        return false;
    setCleanupResults(std::move(results));
    return true;
}

void WorkbenchRecording::toggleTag(const QString &tag)
{
    QStringList tags = m_data.tags;
    if (!tags.removeAll(tag))
        tags.append(tag);
    setTags(tags);
}
