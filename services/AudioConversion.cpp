#include "services/AudioConversion.h"

#include "platform/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sndfile.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct SndfileClose {
    void operator()(SNDFILE *file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileClose>;

// FLAC carries at most 24 bits; 8- and 16-bit sources keep their depth.
int flacSubtypeFor(int wavFormat)
{
    switch (wavFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return SF_FORMAT_PCM_S8;
    case SF_FORMAT_PCM_16:
        return SF_FORMAT_PCM_16;
    default:
        return SF_FORMAT_PCM_24;
    }
}

// Encodes `wavPath` into the already created, empty file `flacPath`. False on any failure.
bool encodeFlac(const QString &wavPath, const QString &flacPath)
{
    SF_INFO inInfo{};
    SndfilePtr in(sf_open(QFile::encodeName(wavPath).constData(), SFM_READ, &inInfo));
    if (!in || inInfo.channels <= 0 || inInfo.samplerate <= 0)
        return false;

    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = inInfo.channels;
    outInfo.format = SF_FORMAT_FLAC | flacSubtypeFor(inInfo.format);
    if (!sf_format_check(&outInfo))
        return false;
    SndfilePtr out(sf_open(QFile::encodeName(flacPath).constData(), SFM_WRITE, &outInfo));
    if (!out)
        return false;

    constexpr sf_count_t kFramesPerChunk = 16384;
    std::vector<int> frames(size_t(kFramesPerChunk * inInfo.channels));
    for (;;) {
        const sf_count_t read = sf_readf_int(in.get(), frames.data(), kFramesPerChunk);
        if (read <= 0)
            break;
        if (sf_writef_int(out.get(), frames.data(), read) != read)
            return false;
    }
    if (sf_error(in.get()) != SF_ERR_NO_ERROR)
        return false;
    return sf_close(out.release()) == 0;
}

// Whether this build of libsndfile can write FLAC at all: the equivalent of an encoder that cannot be started.
bool flacEncoderAvailable()
{
    SF_INFO probe{};
    probe.samplerate = 16000;
    probe.channels = 1;
    probe.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    return sf_format_check(&probe) != 0;
}

UploadAudio wavFallback(const QString &wavPath)
{
    UploadAudio audio{std::nullopt, u"audio.wav"_s, u"audio/wav"_s};
    QFile wav(wavPath);
    if (wav.open(QIODevice::ReadOnly))
        audio.bytes = wav.readAll();
    return audio;
}

} // namespace

UploadAudio convertToFLAC(const QString &wavPath, const QLoggingCategory &category)
{
    if (!flacEncoderAvailable()) {
        qCCritical(category, "FLAC conversion failed: %s", "this libsndfile cannot write FLAC");
        return wavFallback(wavPath);
    }
    const QString folder = privateTempFolder();
    if (folder.isEmpty())
        return wavFallback(wavPath);

    // A unique name per conversion, so that two conversions of one recording never share a file; the
    // temporary file removes itself on every path out of here.
    QTemporaryFile flac(QDir(folder).filePath(QFileInfo(wavPath).completeBaseName() + u"-XXXXXX.flac"_s));
    if (!flac.open())
        return wavFallback(wavPath);
    flac.close();
    if (!encodeFlac(wavPath, flac.fileName()))
        return wavFallback(wavPath);

    QFile encoded(flac.fileName());
    if (!encoded.open(QIODevice::ReadOnly))
        return wavFallback(wavPath);
    return UploadAudio{encoded.readAll(), u"audio.flac"_s, u"audio/flac"_s};
}

std::optional<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}
