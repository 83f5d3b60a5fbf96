#pragma once

#include "platform/AudioChunk.h"

#include <QObject>
#include <QString>

#include <optional>

// The default audio input, captured in the device's own format.
//
// Threading: create, start and stop on the GUI thread; chunkCaptured is emitted on that same thread, so
// a receiver needs no locks and a receiver disconnected after stop() never sees another chunk.
// Chunks hold kFramesPerChunk frames each, except the last one, which stop() delivers with whatever
// remained (possibly fewer frames) before it returns.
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

protected:
    void publish(const AudioChunk &chunk) { Q_EMIT chunkCaptured(chunk, QPrivateSignal{}); }
};
