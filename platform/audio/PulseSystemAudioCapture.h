#pragma once

#include "platform/SystemAudioCapture.h"

#include <memory>

// The default output's monitor ("@DEFAULT_MONITOR@") through libpulse's simple API, on PulseAudio or
// PipeWire's PulseAudio server, asked for as 16 kHz mono 16-bit: the server converts. A thread of its own
// reads 100 ms packets; a read error that stop() did not cause ends the capture and is reported.
class PulseSystemAudioCapture final : public SystemAudioCapture
{
public:
    PulseSystemAudioCapture();
    ~PulseSystemAudioCapture() override;

    [[nodiscard]] std::optional<StartError> start(ChunkHandler onChunk, FailureHandler onFailure) override;
    void stop() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
