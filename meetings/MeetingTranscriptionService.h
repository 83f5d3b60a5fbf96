#pragma once

#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// Why a meeting transcription failed. The first four are the backend's answers; a recording that cannot
// be read and a request that got no answer at all carry the platform's own text.
struct MeetingTranscriptionError {
    enum class Kind {
        Invalid,
        serverError,   // an HTTP status other than 200, with the answer's body text
        invalidURL,
        noResponse,
        parseError,
        fileError,     // the recording could not be read
        transportError // no answer: refused, unreachable, timed out
    };
    Kind kind = Kind::Invalid;
    int statusCode = 0;
    QString body;    // serverError: the answer body as UTF-8 text, "no body" when it is not
    QString message; // fileError, transportError: the platform's description

    // What the recordings tab shows.
    [[nodiscard]] QString description() const;
};

// Sends a finished meeting recording to the product backend's "/meeting-transcribe" and reads the
// transcript with its speaker segments. Keeps no state between calls; any number may run at once.
class MeetingTranscriptionService : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kTimeout{600};

    // One transcribed meeting.
    struct TranscriptionResult {
        QString provider;           // as sent with the request
        QString transcriptText;
        QList<QJsonObject> segments; // exactly as the backend sent them
        QStringList speakers;
        double audioDurationS = 0.0;
        qint64 transcriptionMs = 0; // the backend's figure, else the measured request time
    };
    // The result, or why there is none.
    struct Outcome {
        std::optional<TranscriptionResult> result;
        std::optional<MeetingTranscriptionError> error;
    };

    explicit MeetingTranscriptionService(QObject *parent = nullptr);

    // Uploads the recording as the form fields "audio" (audio/mp4) and "provider", with the user's token.
    [[nodiscard]] QCoro::Task<Outcome> transcribeMeeting(QString audioPath, QString accessToken, QString provider);

    // The answer body of a status-200 reply read by key; no result when it is not a JSON object.
    [[nodiscard]] static std::optional<TranscriptionResult> parseAnswer(const QByteArray &body, const QString &provider,
                                                                        double elapsedSeconds);

private:
    QNetworkAccessManager m_network;
};
