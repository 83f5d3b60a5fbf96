#pragma once

#include "platform/AudioChunk.h"

#include <QString>

#include <functional>
#include <optional>

// What the desktop plays (the default output's monitor: the other side of a call), asked for as 16 kHz
// mono 16-bit. It runs on a thread of its own and hands every packet to the chunk handler there.
//
// start() and stop() block (they talk to the sound server): call them off the GUI thread, one at a time.
class SystemAudioCapture
{
public:
    struct StartError {
        enum class Kind {
            Invalid,
            NoMonitorSource, // no sound server, or its default output has no monitor to record
            Failed,          // anything else; the description says what
        };
        Kind kind = Kind::Invalid;
        QString description;
    };
    // Runs on the capture thread for each packet, in order.
    using ChunkHandler = std::function<void(const AudioChunk &chunk)>;
    // Runs on the capture thread once, when the capture ends by itself (the server went away).
    using FailureHandler = std::function<void(const QString &error)>;

    virtual ~SystemAudioCapture() = default;

    // Connects and starts capturing; the error when nothing could be started (nothing runs then).
    [[nodiscard]] virtual std::optional<StartError> start(ChunkHandler onChunk, FailureHandler onFailure) = 0;
    // Ends the capture; no handler runs once it has returned. Harmless when not running.
    virtual void stop() = 0;
};
