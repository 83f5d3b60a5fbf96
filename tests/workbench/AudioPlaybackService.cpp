#include "workbench/AudioPlaybackService.h"

#include "ConsoleCapture.h"
#include "FakeAudioPlayer.h"
#include "FakeClock.h"
#include "TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class AudioPlaybackServiceTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    FakeAudioPlayer m_player;
    FakeClock m_clock;

    QString wavFile()
    {
        return m_env->writeFile(u"clip.wav"_s, QByteArray("RIFF....WAVE fake clip"));
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_player.setFailing(false);
    }

    void playsToTheEndAndReportsItOnce()
    {
        AudioPlaybackService playback(m_player, m_clock);
        QSignalSpy finished(&playback, &AudioPlaybackService::finished);
        QVERIFY(playback.play(wavFile()));
        QVERIFY(playback.isPlaying());
        QCOMPARE(m_player.playedWavs().size(), 1);
        m_clock.advance(1s);
        QCOMPARE(finished.count(), 0);
        m_player.finishPlaying();
        m_clock.advance(1s);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!playback.isPlaying());
        QCOMPARE(m_player.soundsPlaying(), 0);
        m_clock.advance(1s);
        QCOMPARE(finished.count(), 1);
    }

    void stopEndsPlaybackWithoutAReport()
    {
        AudioPlaybackService playback(m_player, m_clock);
        QSignalSpy finished(&playback, &AudioPlaybackService::finished);
        QSignalSpy playing(&playback, &AudioPlaybackService::isPlayingChanged);
        QVERIFY(playback.play(wavFile()));
        playback.stop();
        QCOMPARE(m_player.soundsPlaying(), 0);
        m_player.finishPlaying();
        m_clock.advance(1s);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(playing.count(), 2);
        playback.stop(); // nothing plays: nothing happens
        QCOMPARE(playing.count(), 2);
    }

    void droppedServiceReportsNothing()
    {
        auto playback = std::make_unique<AudioPlaybackService>(m_player, m_clock);
        QSignalSpy finished(playback.get(), &AudioPlaybackService::finished);
        QVERIFY(playback->play(wavFile()));
        playback.reset();
        QCOMPARE(m_player.soundsPlaying(), 0);
        m_player.finishPlaying();
        m_clock.advance(1s);
        QCOMPARE(finished.count(), 0);
    }

    void aSecondPlayReplacesTheFirst()
    {
        AudioPlaybackService playback(m_player, m_clock);
        QVERIFY(playback.play(wavFile()));
        QVERIFY(playback.play(wavFile()));
        QCOMPARE(m_player.soundsPlaying(), 1);
    }

    void missingFilePlaysNothingSilently()
    {
        AudioPlaybackService playback(m_player, m_clock);
        ConsoleCapture console;
        QVERIFY(!playback.play(m_env->path(u"gone.wav"_s)));
        QVERIFY(console.lines().isEmpty());
        QVERIFY(!playback.isPlaying());
    }

    void unplayableFileSaysSoOnce()
    {
        m_player.setFailing(true);
        AudioPlaybackService playback(m_player, m_clock);
        ConsoleCapture console;
        QVERIFY(!playback.play(wavFile()));
        const QStringList lines = console.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith(u"Playback failed: "_s));
        QVERIFY(!playback.isPlaying());
    }
};

QTEST_GUILESS_MAIN(AudioPlaybackServiceTest)
#include "AudioPlaybackService.moc"
