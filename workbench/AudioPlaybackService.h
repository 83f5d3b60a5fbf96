#pragma once

#include <QObject>
#include <QString>

#include <memory>

class AudioPlayer;
class Clock;
class PlayingSound;
class ScheduledCall;

// Plays one Workbench recording's WAV file and reports when it has played to its end. The detail pane
// keeps one while a clip plays and stops it when it goes away, so that no clip plays on unseen.
class AudioPlaybackService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)

public:
    AudioPlaybackService(AudioPlayer &player, Clock &clock, QObject *parent = nullptr);
    ~AudioPlaybackService() override;

    // Starts playing the file, replacing what played before. False, and nothing plays, when there is no
    // file at the path (silently) or it cannot be played (a console line "Playback failed: ...").
    Q_INVOKABLE bool play(const QString &wavPath);
    // Ends playback at once; `finished` is not emitted for a stop.
    Q_INVOKABLE void stop();

    [[nodiscard]] bool isPlaying() const { return m_sound != nullptr; }

Q_SIGNALS:
    // The clip played to its end. Emitted on the GUI thread, never after stop() or destruction.
    void finished();
    void isPlayingChanged();

private:
    void checkEnd();
    void release();

    AudioPlayer &m_player;
    Clock &m_clock;
    std::unique_ptr<PlayingSound> m_sound;
    std::unique_ptr<ScheduledCall> m_endWatch;
};
