#include "platform/auth/AuthWire.h"

#include "platform/StoredJson.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QString stringValue(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// Whole seconds only: the stored form keeps seconds, and a session read back must equal the one written.
QDateTime wholeSecondsUtc(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC);
}

// Seconds a session may run for, or a time since 1970 it may end at: anything past about 3000 years is
// damage, and would overflow on the way to a date.
constexpr double kMaxSessionSeconds = 1e11;

bool isSaneSeconds(double seconds)
{
    return std::isfinite(seconds) && seconds >= 1 && seconds <= kMaxSessionSeconds;
}

std::optional<QJsonObject> jsonObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

std::optional<AuthSession> authSessionFromTokenResponse(const QJsonObject &object, const QDateTime &now)
{
    AuthSession session;
    session.accessToken = stringValue(object, u"access_token"_s);
    session.refreshToken = stringValue(object, u"refresh_token"_s);
    const QJsonObject user = object.value(u"user"_s).toObject();
    session.userId = stringValue(user, u"id"_s);
    session.email = stringValue(user, u"email"_s);
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty() || session.userId.isEmpty())
        return std::nullopt;

    const double expiresIn = object.value(u"expires_in"_s).toDouble(0);
    const double expiresAt = object.value(u"expires_at"_s).toDouble(0);
    if (isSaneSeconds(expiresIn))
        session.expiresAt = wholeSecondsUtc(now.toSecsSinceEpoch() + qint64(expiresIn));
    else if (isSaneSeconds(expiresAt))
        session.expiresAt = wholeSecondsUtc(qint64(expiresAt));
    else
        return std::nullopt;
    return session;
}

std::optional<AuthSignUp> authSignUpFromResponse(const QJsonObject &object, const QDateTime &now)
{
    if (object.contains(u"access_token"_s)) {
        auto session = authSessionFromTokenResponse(object, now);
        if (!session)
            return std::nullopt;
        return AuthSignUp{session, session->userId, session->email};
    }
    const QString id = stringValue(object, u"id"_s);
    if (id.isEmpty())
        return std::nullopt;
    return AuthSignUp{std::nullopt, id, stringValue(object, u"email"_s)};
}

AuthError authErrorFromResponse(int httpStatus, const QByteArray &body)
{
    AuthError error;
    error.kind = AuthError::Kind::Api;
    error.httpStatus = httpStatus;
    const auto object = jsonObject(body);
    if (object) {
        // The current error shape names the code in "code"; the legacy one puts the status number there
        // and the code in "error_code".
        error.code = stringValue(*object, u"code"_s);
        if (error.code.isEmpty())
            error.code = stringValue(*object, u"error_code"_s);
        for (const QString &key : {u"msg"_s, u"message"_s, u"error_description"_s, u"error"_s}) {
            error.message = stringValue(*object, key);
            if (!error.message.isEmpty())
                break;
        }
    }
    if (error.message.isEmpty())
        error.message = u"Unexpected error"_s;
    return error;
}

QByteArray storedAuthSessionBytes(const AuthSession &session)
{
    const QJsonObject object{
        {u"access_token"_s, session.accessToken},
        {u"token_type"_s, u"bearer"_s},
        {u"expires_at"_s, session.expiresAt.toSecsSinceEpoch()},
        {u"refresh_token"_s, session.refreshToken},
        {u"user"_s, QJsonObject{{u"id"_s, session.userId}, {u"email"_s, session.email}}},
    };
    return storedJson(QJsonDocument(object), QJsonDocument::Compact);
}

std::optional<AuthSession> authSessionFromStoredBytes(const QByteArray &bytes)
{
    const auto object = jsonObject(bytes);
    if (!object)
        return std::nullopt;
    AuthSession session;
    session.accessToken = stringValue(*object, u"access_token"_s);
    session.refreshToken = stringValue(*object, u"refresh_token"_s);
    const QJsonObject user = object->value(u"user"_s).toObject();
    session.userId = stringValue(user, u"id"_s);
    session.email = stringValue(user, u"email"_s);
    const double expiresAt = object->value(u"expires_at"_s).toDouble(0);
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty() || session.userId.isEmpty()
        || !isSaneSeconds(expiresAt))
        return std::nullopt;
    session.expiresAt = wholeSecondsUtc(qint64(expiresAt));
    return session;
}
