#pragma once

#include <QFile>
#include <QString>

#include <optional>
#include <span>

// Writes a mono 16-bit PCM WAV file while the samples arrive. The header carries the real sizes once
// finish() has returned; a writer destroyed without finish() finishes on the way out. Writes go straight
// to the file (no buffer that a full disk could swallow), the file is its owner's alone (0600), and a
// write that fits only in part is taken back, so the file always ends on a whole sample.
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
    // Appends samples; false when they could not be written (none of them then counts).
    bool append(std::span<const qint16> samples);
    // Writes the final sizes into the header and closes the file; false when the header could not be
    // written (the file's length still tells its samples).
    bool finish();
    // Closes the file and deletes it, if this writer created it.
    void discard();

    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] qint64 dataBytes() const { return m_dataBytes; }
    // The file's description of the last failed write or header.
    [[nodiscard]] const QString &errorString() const { return m_error; }

private:
    QString m_path;
    int m_sampleRateHz;
    QFile m_file;
    qint64 m_dataBytes = 0;
    bool m_created = false;
    QString m_error;
};
