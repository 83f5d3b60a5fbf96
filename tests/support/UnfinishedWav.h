#pragma once

#include "platform/audio/WavFormat.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

// A WAV as a killed meeting leaves it: the provisional header (sizes 0), then `seconds` of a changing tone.
inline void writeUnfinishedWav(const QString &path, int seconds)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(pcmWavHeader(16000, 1, 16, 0)) == kPcmWavHeaderBytes);
    QByteArray second(16000 * 2, Qt::Uninitialized); // a second of 16 kHz mono 16-bit samples
    for (int s = 0; s < seconds; ++s) {
        for (int i = 0; i < second.size(); ++i)
            second[i] = char((i * 31 + s * 7) % 251);
        QVERIFY(file.write(second) == second.size());
    }
}
