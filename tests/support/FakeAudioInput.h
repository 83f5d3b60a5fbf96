#pragma once

#include "platform/AudioInputSource.h"
#include "platform/audio/QtMicrophoneCapture.h"

#include <QByteArray>

#include <memory>

// An audio input as a test drives it, behind the real QtMicrophoneCapture: hands out sources in one format,
// and drives the one started last the way a Qt Multimedia backend does, on the capture's own thread: bytes
// become readable with readyRead, and the state changes with the error set first. Each call returns once
// the capture has handled what it caused there (the chunks it emitted, a failure it reported).
class FakeAudioInput
{
public:
    explicit FakeAudioInput(AudioStreamFormat format);
    ~FakeAudioInput();

    [[nodiscard]] QtMicrophoneCapture::SourceFactory factory();

    // False when no source runs.
    bool deliver(const QByteArray &interleavedPcm);
    bool changeState(QAudio::State state, QAudio::Error error = QAudio::NoError);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
