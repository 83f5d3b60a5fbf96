#include "meetings/MeetingTranscriptionService.h"

#include "platform/Async.h"
#include "platform/Logging.h"
#include "services/HttpExchange.h"
#include "services/Multipart.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcMeetingTranscription, "MeetingTranscription")

namespace {

// The request body, built on the pool: the recording may be large.
struct UploadBody {
    std::optional<QByteArray> body;
    qint64 audioBytes = 0;
    QString readError;
};

UploadBody buildBody(const QString &audioPath, const QString &boundary, const QString &provider)
{
    UploadBody upload;
    QFile file(audioPath);
    if (!file.open(QIODevice::ReadOnly)) {
        upload.readError = file.errorString();
        return upload;
    }
    const QByteArray audio = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        upload.readError = file.errorString();
        return upload;
    }
    upload.audioBytes = audio.size();
    QByteArray body;
    body.reserve(audio.size() + 512);
    appendMultipartFile(body, boundary, u"audio"_s, QFileInfo(audioPath).fileName(), u"audio/mp4"_s, audio);
    appendMultipartField(body, boundary, u"provider"_s, provider);
    appendMultipartClose(body, boundary);
    upload.body = std::move(body);
    return upload;
}

QString utf8OrNoBody(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return decoder.hasError() ? u"no body"_s : text;
}

} // namespace

QString MeetingTranscriptionError::description() const
{
    switch (kind) {
    case Kind::serverError:
        return u"Server error ("_s + QString::number(statusCode) + u"): "_s + body;
    case Kind::invalidURL:
        return u"Invalid backend URL"_s;
    case Kind::noResponse:
        return u"No response from server"_s;
    case Kind::parseError:
        return u"Failed to parse transcription response"_s;
    case Kind::fileError:
    case Kind::transportError:
        return message;
    case Kind::Invalid:
        break;
    }
    return u"Transcription failed"_s;
}

MeetingTranscriptionService::MeetingTranscriptionService(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<MeetingTranscriptionService::Outcome>
MeetingTranscriptionService::transcribeMeeting(QString audioPath, QString accessToken, QString provider)
{
    using Kind = MeetingTranscriptionError::Kind;
    const std::optional<QUrl> url = backendUrl(u"/meeting-transcribe"_s);
    if (!url)
        co_return Outcome{std::nullopt, MeetingTranscriptionError{Kind::invalidURL, 0, {}, {}}};

    const QPointer<MeetingTranscriptionService> self(this);
    const QString boundary = newMultipartBoundary();
    auto building = onBackgroundPool([audioPath, boundary, provider] { return buildBody(audioPath, boundary, provider); });
    UploadBody upload;
    upload = co_await building;
    if (!upload.body)
        co_return Outcome{std::nullopt, MeetingTranscriptionError{Kind::fileError, 0, {}, upload.readError}};
    if (!self)
        co_return Outcome{std::nullopt, MeetingTranscriptionError{Kind::noResponse, 0, {}, {}}};
    qCInfo(lcMeetingTranscription, "Uploading %lld bytes to /meeting-transcribe (%s)", upload.audioBytes,
           qUtf8Printable(provider));

    QNetworkRequest request = makeRequest(*url, std::chrono::milliseconds(kTimeout).count());
    setBearerToken(request, accessToken);
    request.setRawHeader("Content-Type", multipartContentType(boundary));
    QElapsedTimer started;
    started.start();
    HttpExchangeResult answer;
    answer = co_await sendHttpRequest(&m_network, request, "POST", *upload.body);
    const double elapsedSeconds = double(started.nsecsElapsed()) / 1e9;

    if (answer.failed())
        co_return Outcome{std::nullopt, MeetingTranscriptionError{Kind::transportError, 0, {}, answer.failure->description}};
    if (!answer.status)
        co_return Outcome{std::nullopt, MeetingTranscriptionError{Kind::noResponse, 0, {}, {}}};
    if (*answer.status != 200) {
        const QString bodyText = utf8OrNoBody(answer.body);
        qCCritical(lcMeetingTranscription, "Meeting transcribe returned %d: %s", *answer.status,
                   qUtf8Printable(bodyText.left(kLoggedBodyMaxChars)));
        co_return Outcome{std::nullopt, MeetingTranscriptionError{Kind::serverError, *answer.status, bodyText, {}}};
    }
    std::optional<TranscriptionResult> result = parseAnswer(answer.body, provider, elapsedSeconds);
    if (!result)
        co_return Outcome{std::nullopt, MeetingTranscriptionError{Kind::parseError, 0, {}, {}}};
    qCInfo(lcMeetingTranscription, "Meeting transcribed: %ss, %lld speakers, %lld segments",
           qUtf8Printable(formatSeconds(elapsedSeconds, 1)), qint64(result->speakers.size()),
           qint64(result->segments.size()));
    co_return Outcome{std::move(result), std::nullopt};
}

std::optional<MeetingTranscriptionService::TranscriptionResult>
MeetingTranscriptionService::parseAnswer(const QByteArray &body, const QString &provider, double elapsedSeconds)
{
    const std::optional<QJsonObject> object = jsonObjectFromBody(body);
    if (!object)
        return std::nullopt;

    TranscriptionResult result;
    result.provider = provider;
    result.transcriptText = jsonString(object->value(u"transcript_text")).value_or(QString());
    // An array counts only when every element has the expected type; otherwise the key counts as missing.
    if (const QJsonValue segments = object->value(u"segments"); segments.isArray()) {
        QList<QJsonObject> read;
        for (const QJsonValue &segment : segments.toArray()) {
            if (!segment.isObject()) {
                read.clear();
                break;
            }
            read.append(segment.toObject());
        }
        result.segments = std::move(read);
    }
    if (const QJsonValue speakers = object->value(u"speakers"); speakers.isArray()) {
        QStringList read;
        for (const QJsonValue &speaker : speakers.toArray()) {
            if (!speaker.isString()) {
                read.clear();
                break;
            }
            read.append(speaker.toString());
        }
        result.speakers = std::move(read);
    }
    result.audioDurationS = jsonNumber(object->value(u"audio_duration_s")).value_or(0.0);
    result.transcriptionMs = jsonInteger(object->value(u"transcription_ms")).value_or(wholeMilliseconds(elapsedSeconds));
    return result;
}
