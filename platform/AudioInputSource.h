#pragma once

#include "platform/AudioChunk.h"

#include <QAudio>
#include <QObject>

class QIODevice;

// One stream of an audio input as Qt Multimedia's sources present it in push mode: started, it hands out
// a device to read, and it reports the states its backend goes through. QtMicrophoneCapture reads the
// default input through one; behind this interface, the states a backend may report (idle, suspended,
// stopped on an error) can be delivered without a sound card.
//
// Threading: created on any thread, then moved to the capture's thread, where start(), stop() and every
// signal happen.
class AudioInputSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The format start() captures in: the device's preferred one; invalid when it has none usable.
    [[nodiscard]] virtual AudioStreamFormat format() const = 0;
    // Starts capturing. The device to read, which the source owns and deletes when it fails; null when it
    // did not start, and error() then says why.
    [[nodiscard]] virtual QIODevice *start() = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual QAudio::Error error() const = 0;

Q_SIGNALS:
    void stateChanged(QAudio::State state);
};
