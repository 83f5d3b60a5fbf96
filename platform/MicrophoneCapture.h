#pragma once

#include "platform/AudioChunk.h"

#include <QObject>
#include <QString>

#include <optional>

// The default audio input, captured in the device's own format.
//
// Threading: create, start and stop on the GUI thread. chunkCaptured is emitted on the capture's own
// thread, which reads the device whatever the GUI thread is doing: a receiver connects with
// Qt::DirectConnection, does its per-chunk work there (conversion, file writing) without blocking, and
// hands what the GUI shows to the GUI thread itself. A fake may deliver on the test's thread instead.
// Chunks hold kFramesPerChunk frames each, except the last one, which stop() delivers with whatever
// remained (possibly fewer frames). stop() returns once that last chunk has been handled, and no chunk
// is emitted after it has returned: a receiver may then release what the chunks were written to.
//
// A device can go away while it records (the sound server ended, the input unplugged): the capture then
// delivers the whole frames it still holds, emits failed() once, on its own thread, and delivers nothing
// more. It still counts as running until stop(), which its owner calls as for any other end.
class MicrophoneCapture : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFramesPerChunk = 4096;

    using QObject::QObject;

    // The format the default input would be opened in now; invalid when there is no usable input.
    [[nodiscard]] virtual AudioStreamFormat inputFormat() const = 0;
    // Opens the default input in inputFormat() and starts capturing. The error's description when the
    // device cannot be opened or started; nothing is then running.
    [[nodiscard]] virtual std::optional<QString> start() = 0;
    // Delivers the last partial chunk, then closes the device. Harmless when not running.
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;

Q_SIGNALS:
    void chunkCaptured(const AudioChunk &chunk, QPrivateSignal);
    // The device stopped by itself; the text says what failed. A receiver on another thread connects
    // queued.
    void failed(const QString &error, QPrivateSignal);

protected:
    void publish(const AudioChunk &chunk) { Q_EMIT chunkCaptured(chunk, QPrivateSignal{}); }
    void reportFailure(const QString &error) { Q_EMIT failed(error, QPrivateSignal{}); }
};
