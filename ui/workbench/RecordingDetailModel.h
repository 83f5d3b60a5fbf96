#pragma once

#include "ui/workbench/ResultCardsModel.h"
#include "ui/workbench/TagTogglesModel.h"
#include "workbench/WorkbenchModel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <qqmlintegration.h>

class AudioPlaybackService;
class ShownPicture;
class WorkbenchState;


// The detail pane of the Workbench window: what it shows of the selected recording, the edits the user
// makes there, and the pane's own playback and picture state.
//
// The pane stays while the selection moves from one recording to another: a clip that plays goes on
// playing (the button keeps offering Stop), and the picture stays shown or hidden. When the selection is
// cleared the pane goes away with that state: the picture is hidden, and a playing clip plays to its end
// without a button to stop it.
class RecordingDetailModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the Workbench view model")
    Q_PROPERTY(bool hasRecording READ hasRecording NOTIFY recordingChanged)
    Q_PROPERTY(QString dateText READ dateText NOTIFY recordingChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY durationChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(bool hasContext READ hasContext NOTIFY contextChanged)
    Q_PROPERTY(QString appName READ appName NOTIFY contextChanged)
    Q_PROPERTY(QString categoryText READ categoryText NOTIFY contextChanged)
    Q_PROPERTY(bool hasScreenshot READ hasScreenshot NOTIFY contextChanged)
    Q_PROPERTY(bool showingScreenshot READ showingScreenshot NOTIFY showingScreenshotChanged)
    Q_PROPERTY(QString pictureSource READ pictureSource NOTIFY pictureSourceChanged)
    Q_PROPERTY(QString notes READ notes NOTIFY notesChanged)
    Q_PROPERTY(ResultCardsModel *sttCards READ sttCards CONSTANT)
    Q_PROPERTY(ResultCardsModel *cleanupCards READ cleanupCards CONSTANT)
    Q_PROPERTY(TagTogglesModel *tagToggles READ tagToggles CONSTANT)

public:
    using PlayerFactory = std::function<std::unique_ptr<AudioPlaybackService>()>;

    // Edits go to `state`, which saves them; `makePlayer` makes the player of one clip; the pictures the
    // pane shows go to `picture`, where the image provider finds them.
    RecordingDetailModel(WorkbenchState *state, PlayerFactory makePlayer, std::shared_ptr<ShownPicture> picture,
                         QObject *parent = nullptr);
    ~RecordingDetailModel() override;

    // The selected recording, none when the selection is cleared.
    void setRecording(WorkbenchRecording *recording);
    [[nodiscard]] WorkbenchRecording *recording() const { return m_recording; }

    [[nodiscard]] bool hasRecording() const { return m_recording != nullptr; }
    [[nodiscard]] QString dateText() const;
    [[nodiscard]] QString durationText() const;
    [[nodiscard]] bool isProcessing() const;
    [[nodiscard]] bool isPlaying() const { return m_player != nullptr; }
    [[nodiscard]] bool hasContext() const { return !appName().isEmpty() || hasScreenshot(); }
    [[nodiscard]] QString appName() const;
    // "(codeEditor)", empty without a category or without an application name to follow.
    [[nodiscard]] QString categoryText() const;
    [[nodiscard]] bool hasScreenshot() const;
    [[nodiscard]] bool showingScreenshot() const { return m_showingScreenshot; }
    // Where the shown picture can be loaded from; empty while it is hidden, absent or not decodable.
    [[nodiscard]] QString pictureSource() const { return m_pictureSource; }
    [[nodiscard]] QString notes() const;
    [[nodiscard]] ResultCardsModel *sttCards() { return &m_sttCards; }
    [[nodiscard]] ResultCardsModel *cleanupCards() { return &m_cleanupCards; }
    [[nodiscard]] TagTogglesModel *tagToggles() { return &m_tagToggles; }

    // Stop while a clip plays; otherwise play the shown recording (nothing changes when it cannot play).
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void toggleScreenshot();
    // The card actions on the shown recording, by result id; `up` picks the thumbs-up button.
    Q_INVOKABLE void pressRating(const QString &resultId, bool up);
    Q_INVOKABLE void setResultNotes(const QString &resultId, const QString &notes);
    Q_INVOKABLE void toggleTag(const QString &tag);
    // The recording's notes as the editor holds them.
    Q_INVOKABLE void setNotes(const QString &notes);

Q_SIGNALS:
    void recordingChanged();
    void durationChanged();
    void isProcessingChanged();
    void isPlayingChanged();
    void contextChanged();
    void showingScreenshotChanged();
    void pictureSourceChanged();
    void notesChanged();

private:
    void stopPlayback();
    void letClipPlayOut();
    void updatePicture();

    QPointer<WorkbenchState> m_state;
    PlayerFactory m_makePlayer;
    std::shared_ptr<ShownPicture> m_picture;
    QPointer<WorkbenchRecording> m_recording;
    std::unique_ptr<AudioPlaybackService> m_player;
    bool m_showingScreenshot = false;
    QString m_pictureSource;
    ResultCardsModel m_sttCards;
    ResultCardsModel m_cleanupCards;
    TagTogglesModel m_tagToggles;
};
