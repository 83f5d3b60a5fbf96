#include "ui/workbench/RecordingDetailModel.h"

#include "ui/workbench/RecordingPictureProvider.h"
#include "workbench/AudioPlaybackService.h"
#include "workbench/WorkbenchModel.h"
#include "workbench/WorkbenchState.h"
#include "workbench/WorkbenchStatistics.h"

#include <QImage>
#include <QLocale>

using namespace Qt::StringLiterals;

RecordingDetailModel::RecordingDetailModel(WorkbenchState *state, PlayerFactory makePlayer,
                                           std::shared_ptr<ShownPicture> picture, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_makePlayer(std::move(makePlayer))
    , m_picture(std::move(picture))
{
}

RecordingDetailModel::~RecordingDetailModel() = default;

void RecordingDetailModel::setRecording(WorkbenchRecording *recording)
{
    if (m_recording == recording)
        return;
    WorkbenchRecording *previous = m_recording;
    if (previous)
        disconnect(previous, nullptr, this, nullptr);
    m_recording = recording;
    if (!recording) {
        // The pane goes away with its state; the clip is not stopped but plays to its end.
        letClipPlayOut();
        if (std::exchange(m_showingScreenshot, false))
            Q_EMIT showingScreenshotChanged();
    }
    // The notes editor shows the other recording's notes: a change of the shown notes is saved like an edit.
    if (previous && recording && previous->notes() != recording->notes() && m_state)
        m_state->scheduleSave();
    if (recording) {
        connect(recording, &WorkbenchRecording::durationSecondsChanged, this, &RecordingDetailModel::durationChanged);
        connect(recording, &WorkbenchRecording::isProcessingChanged, this, &RecordingDetailModel::isProcessingChanged);
        connect(recording, &WorkbenchRecording::appContextChanged, this, &RecordingDetailModel::contextChanged);
        connect(recording, &WorkbenchRecording::screenshotChanged, this, [this] {
            Q_EMIT contextChanged();
            updatePicture();
        });
        connect(recording, &WorkbenchRecording::notesChanged, this, &RecordingDetailModel::notesChanged);
        connect(recording, &WorkbenchRecording::sttResultsChanged, this,
                [this] { m_sttCards.setSttResults(m_recording->sttResults()); });
        connect(recording, &WorkbenchRecording::cleanupResultsChanged, this,
                [this] { m_cleanupCards.setCleanupResults(m_recording->cleanupResults()); });
        connect(recording, &WorkbenchRecording::tagsChanged, this, [this] { m_tagToggles.setTags(m_recording->tags()); });
    }
    m_sttCards.setSttResults(recording ? recording->sttResults() : QList<STTResult>());
    m_cleanupCards.setCleanupResults(recording ? recording->cleanupResults() : QList<WorkbenchCleanupResult>());
    m_tagToggles.setTags(recording ? recording->tags() : QStringList());
    updatePicture();
    Q_EMIT recordingChanged();
    Q_EMIT durationChanged();
    Q_EMIT isProcessingChanged();
    Q_EMIT contextChanged();
    Q_EMIT notesChanged();
}

QString RecordingDetailModel::dateText() const
{
    if (!m_recording)
        return {};
    // The long date without its weekday: "December 12, 2026".
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(u"dddd, "_s).remove(u"dddd "_s).remove(u"dddd"_s);
    return locale.toString(m_recording->createdAt().toLocalTime().date(), format.trimmed());
}

QString RecordingDetailModel::durationText() const
{
    return m_recording ? formatDecimal(m_recording->durationSeconds(), 1) + u" seconds of audio"_s : QString();
}

bool RecordingDetailModel::isProcessing() const
{
    return m_recording && m_recording->isProcessing();
}

QString RecordingDetailModel::appName() const
{
    return m_recording ? m_recording->appContextName().value_or(QString()) : QString();
}

QString RecordingDetailModel::categoryText() const
{
    if (!m_recording || !m_recording->appContextName() || !m_recording->appContextCategory())
        return {};
    return u'(' + *m_recording->appContextCategory() + u')';
}

bool RecordingDetailModel::hasScreenshot() const
{
    return m_recording && m_recording->hasScreenshot();
}

QString RecordingDetailModel::notes() const
{
    return m_recording ? m_recording->notes() : QString();
}

void RecordingDetailModel::togglePlayback()
{
    if (m_player) {
        stopPlayback();
        return;
    }
    if (!m_recording)
        return;
    std::unique_ptr<AudioPlaybackService> player = m_makePlayer();
    if (!player || !player->play(m_recording->audioPath()))
        return; // a missing or unplayable file: the button stays at Play
    m_player = std::move(player);
    connect(m_player.get(), &AudioPlaybackService::finished, this, [this] {
        // The clip reached its end: back to Play. The service is inside its own report; drop it afterwards.
        if (m_player)
            m_player.release()->deleteLater();
        Q_EMIT isPlayingChanged();
    });
    Q_EMIT isPlayingChanged();
}

void RecordingDetailModel::stopPlayback()
{
    if (!m_player)
        return;
    m_player->stop();
    m_player.reset();
    Q_EMIT isPlayingChanged();
}

void RecordingDetailModel::letClipPlayOut()
{
    if (!m_player)
        return;
    AudioPlaybackService *player = m_player.release();
    // Still owned by the pane's model, so that the clip ends at the latest with the window.
    connect(player, &AudioPlaybackService::finished, player, &QObject::deleteLater);
    disconnect(player, &AudioPlaybackService::finished, this, nullptr);
    player->setParent(this);
    Q_EMIT isPlayingChanged();
}

void RecordingDetailModel::toggleScreenshot()
{
    m_showingScreenshot = !m_showingScreenshot;
    Q_EMIT showingScreenshotChanged();
    updatePicture();
}

void RecordingDetailModel::updatePicture()
{
    QString source;
    if (m_showingScreenshot && m_recording && m_recording->screenshot()) {
        // Bytes that do not decode show nothing.
        const QImage image = QImage::fromData(*m_recording->screenshot());
        if (!image.isNull())
            source = u"image://"_s + QLatin1StringView(RecordingPictureProvider::kName) + u'/' + m_picture->publish(image);
    }
    if (source.isEmpty())
        m_picture->clear();
    if (source != m_pictureSource) {
        m_pictureSource = source;
        Q_EMIT pictureSourceChanged();
    }
}

void RecordingDetailModel::pressRating(const QString &resultId, bool up)
{
    if (m_state && m_recording)
        m_state->pressRating(m_recording->idString(), resultId, up);
}

void RecordingDetailModel::setResultNotes(const QString &resultId, const QString &notes)
{
    if (m_state && m_recording)
        m_state->setResultNotes(m_recording->idString(), resultId, notes);
}

void RecordingDetailModel::toggleTag(const QString &tag)
{
    if (m_state && m_recording)
        m_state->toggleTag(m_recording->idString(), tag);
}

void RecordingDetailModel::setNotes(const QString &notes)
{
    // The editor loads the shown notes too: only a real change is an edit.
    if (m_state && m_recording && m_recording->notes() != notes)
        m_state->setRecordingNotes(m_recording->idString(), notes);
}
