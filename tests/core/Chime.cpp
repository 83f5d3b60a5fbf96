#include "core/Chime.h"

#include "FakeAudioPlayer.h"

#include <QCoreApplication>
#include <QTest>
#include <QtEndian>

#include <cstdlib>

namespace {

quint32 le32(const QByteArray &bytes, int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }
quint16 le16(const QByteArray &bytes, int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }
int sampleAt(const QByteArray &wav, int index) { return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * index); }

// Sign changes within [first, first + count): about two per period.
int signChanges(const QByteArray &wav, int first, int count)
{
    int changes = 0;
    int previous = 0;
    for (int i = first; i < first + count; ++i) {
        const int value = sampleAt(wav, i);
        if (value != 0 && previous != 0 && (value > 0) != (previous > 0))
            ++changes;
        if (value != 0)
            previous = value;
    }
    return changes;
}

} // namespace

class ChimeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { installChimePlayer(nullptr); }

    // Expected samples were computed independently (numpy, float32) from the tone definition.
    void wavImage_data()
    {
        QTest::addColumn<double>("frequencyA");
        QTest::addColumn<double>("frequencyB");
        QTest::addColumn<float>("volume");
        QTest::addColumn<int>("peak");
        QTest::addColumn<QList<int>>("samples");   // at 500, 1000, 1543, 2500, 4500, 5512
        QTest::addColumn<qint64>("sumOfMagnitudes");
        QTest::newRow("start chime rises") << 330.0 << 440.0 << 0.02f << 655 << QList<int>{-353, 69, -187, -400, 358, 401} << qint64(1800049);
        QTest::newRow("stop chime falls") << 440.0 << 330.0 << 0.015f << 491 << QList<int>{-18, -69, 301, -108, -46, -140} << qint64(1349195);
        QTest::newRow("cancel chime is low") << 300.0 << 220.0 << 0.015f << 491 << QList<int>{154, -464, 10, 13, -226, -465} << qint64(1349468);
    }

    void wavImage()
    {
        QFETCH(double, frequencyA);
        QFETCH(double, frequencyB);
        QFETCH(float, volume);
        QFETCH(int, peak);
        QFETCH(QList<int>, samples);
        QFETCH(qint64, sumOfMagnitudes);

        const QByteArray wav = chimeWav(frequencyA, frequencyB, volume);
        QCOMPARE(wav.size(), 14156);
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        QCOMPARE(le32(wav, 4), 14148u);
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(le32(wav, 16), 16u);
        QCOMPARE(le16(wav, 20), quint16(1));
        QCOMPARE(le16(wav, 22), quint16(1));
        QCOMPARE(le32(wav, 24), 44100u);
        QCOMPARE(le32(wav, 28), 88200u);
        QCOMPARE(le16(wav, 32), quint16(2));
        QCOMPARE(le16(wav, 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        QCOMPARE(le32(wav, 40), 14112u);

        int maxMagnitude = 0;
        qint64 magnitudes = 0;
        for (int i = 0; i < 7056; ++i) {
            maxMagnitude = qMax(maxMagnitude, std::abs(sampleAt(wav, i)));
            magnitudes += std::abs(sampleAt(wav, i));
        }
        QCOMPARE(maxMagnitude, peak);
        QVERIFY(maxMagnitude <= int(volume * 32767));
        QCOMPARE(magnitudes, sumOfMagnitudes);
        const QList<int> at{500, 1000, 1543, 2500, 4500, 5512};
        for (int k = 0; k < at.size(); ++k)
            QCOMPARE(sampleAt(wav, at[k]), samples[k]);

        QCOMPARE(sampleAt(wav, 0), 0);      // each tone starts from silence
        QCOMPARE(sampleAt(wav, 3969), 0);
        for (int i = 3087; i <= 3968; ++i)
            QCOMPARE(sampleAt(wav, i), 0);  // the gap

        // Two sign changes per period over 0.07 s, give or take the faded edges.
        QVERIFY(std::abs(signChanges(wav, 0, 3087) - int(2 * frequencyA * 0.07)) <= 2);
        QVERIFY(std::abs(signChanges(wav, 3969, 3087) - int(2 * frequencyB * 0.07)) <= 2);
    }

    void volumeZeroIsSilent()
    {
        const QByteArray wav = chimeWav(330, 440, 0.0f);
        QCOMPARE(wav.size(), 14156);
        for (int i = 0; i < 7056; ++i)
            QCOMPARE(sampleAt(wav, i), 0);
    }

    void aNewChimeReplacesTheOneStillPlaying()
    {
        FakeAudioPlayer player;
        installChimePlayer(&player);
        playChime(330, 440, 0.02f);
        QCOMPARE(player.playedWavs().size(), 1);
        QCOMPARE(player.playedWavs().constFirst(), chimeWav(330, 440, 0.02f));
        QCOMPARE(player.soundsPlaying(), 1);

        playChime(440, 330, 0.015f);
        QCOMPARE(player.playedWavs().size(), 2);
        QCOMPARE(player.playedWavs().constLast(), chimeWav(440, 330, 0.015f));
        QCOMPARE(player.alertCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(player.soundsPlaying(), 1);   // the first one was released, so it stopped

        installChimePlayer(nullptr);           // leaving the player stops the last chime too
        QCOMPARE(player.soundsPlaying(), 0);
    }

    // A sound that runs the event loop as it goes (Qt's PulseAudio sink does) goes once the caller has
    // returned: what was queued before the chime, such as a key's release, never runs inside the caller.
    void aReplacedChimeGoesFromTheEventLoop()
    {
        FakeAudioPlayer player;
        player.setWhileReleasing([] { QCoreApplication::processEvents(); });
        installChimePlayer(&player);
        playChime(330, 440, 0.02f);
        bool queuedRan = false;
        QMetaObject::invokeMethod(this, [&queuedRan] { queuedRan = true; }, Qt::QueuedConnection);

        playChime(440, 330, 0.015f);
        playChime(300, 220, 0.015f);
        QVERIFY(!queuedRan);
        QCOMPARE(player.soundsPlaying(), 3);
        QCoreApplication::processEvents();
        QVERIFY(queuedRan);
        QCOMPARE(player.soundsPlaying(), 1);   // both replaced chimes stopped

        playChime(330, 440, 0.02f);
        installChimePlayer(nullptr);           // leaving the player stops every chime at once
        QCOMPARE(player.soundsPlaying(), 0);
    }

    void aChimeThatCannotPlayFallsBackToTheAlertSound()
    {
        FakeAudioPlayer player;
        installChimePlayer(&player);
        playChime(330, 440, 0.02f);
        player.setFailing(true);
        playChime(300, 220, 0.015f);
        QCOMPARE(player.alertCount(), 1);
        QCOMPARE(player.soundsPlaying(), 1);   // a failed chime leaves the earlier one alone
        player.setFailing(false);
        playChime(330, 440, 0.02f);
        QCOMPARE(player.alertCount(), 1);
        QCOMPARE(player.playedWavs().size(), 2);
    }

    void withoutAPlayerAChimeIsSkipped()
    {
        FakeAudioPlayer player;
        installChimePlayer(&player);
        installChimePlayer(nullptr);
        playChime(330, 440, 0.02f);
        QVERIFY(player.playedWavs().isEmpty());
        QCOMPARE(player.alertCount(), 0);
    }
};

QTEST_GUILESS_MAIN(ChimeTest)
#include "Chime.moc"
