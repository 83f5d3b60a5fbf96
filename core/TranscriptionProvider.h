#pragma once

#include "core/TranscriptionResult.h"
#include "platform/Observable.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

// A speech-to-text service. Providers never throw: no result when they could not attempt the work, a
// result with empty text and an error text when a request failed, the trimmed text otherwise.
class TranscriptionProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString modelId READ modelId CONSTANT)
    Q_PROPERTY(QString modelName READ modelName CONSTANT)
    Q_PROPERTY(double estimatedCostPerDictation READ estimatedCostPerDictation CONSTANT)
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)

public:
    using QObject::QObject;
    ~TranscriptionProvider() override = default;

    [[nodiscard]] virtual QString modelId() const = 0;
    [[nodiscard]] virtual QString modelName() const = 0;
    // US dollars per dictation; exactly 0 marks a provider that runs on this machine.
    [[nodiscard]] virtual double estimatedCostPerDictation() const = 0;
    [[nodiscard]] bool isReady() const { return m_isReady; }

    // `wavPath`: a 16 kHz mono 16-bit WAV file.
    [[nodiscard]] virtual QCoro::Task<std::optional<TranscriptionResult>> transcribe(QString wavPath) = 0;

Q_SIGNALS:
    void isReadyChanged();

protected:
    void setReady(bool ready)
    {
        if (assignIfChanged(m_isReady, ready))
            Q_EMIT isReadyChanged();
    }

private:
    bool m_isReady = false;
};
