#include "services/AudioConversion.h"

#include <QFile>

// Stand-in until the FLAC encoder lands: always the WAV.
UploadAudio convertToFLAC(const QString &wavPath, const QLoggingCategory &)
{
    UploadAudio audio{std::nullopt, QStringLiteral("audio.wav"), QStringLiteral("audio/wav")};
    QFile file(wavPath);
    if (file.open(QIODevice::ReadOnly))
        audio.bytes = file.readAll();
    return audio;
}
