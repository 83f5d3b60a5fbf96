#pragma once

#include <QFile>
#include <QString>

#include <optional>
#include <span>

// Writes a mono 16-bit PCM WAV file while the samples arrive. The header carries the real sizes once
// finish() has returned; a writer destroyed without finish() finishes on the way out.
class WavFileWriter
{
public:
    WavFileWriter(QString path, int sampleRateHz);
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter &) = delete;
    WavFileWriter &operator=(const WavFileWriter &) = delete;

    // Creates the file (never replacing an existing one, mode 0600) and writes a provisional header. The
    // error's description on failure.
    [[nodiscard]] std::optional<QString> create();
    // Appends samples; false when they could not all be written (what was written still counts).
    bool append(std::span<const qint16> samples);
    // Writes the final sizes into the header and closes the file.
    void finish();
    // Closes the file and deletes it, if this writer created it.
    void discard();

    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] qint64 dataBytes() const { return m_dataBytes; }

private:
    QString m_path;
    int m_sampleRateHz;
    QFile m_file;
    qint64 m_dataBytes = 0;
    bool m_created = false;
};
