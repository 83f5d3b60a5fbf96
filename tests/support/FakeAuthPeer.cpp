#include "FakeAuthPeer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUuid>

#include <mutex>

using namespace Qt::StringLiterals;
using Response = FakeHttpServer::Response;
using Request = FakeHttpServer::Request;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString timestamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Refresh tokens of the service's first format: 12 lower-case letters and digits.
QString newRefreshToken()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString token;
    for (int i = 0; i < 12; ++i)
        token += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(36)]);
    return token;
}

Response json(int status, const QJsonObject &object)
{
    Response response;
    response.status = status;
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    response.contentType = u"application/json"_s;
    return response;
}

// The service's error in the shape the request asked for: the current one with a string "code" and the
// version echoed, or the legacy one with the status number in "code".
Response apiError(const Request &request, int status, const QString &code, const QString &message,
                  const QJsonObject &extra = {})
{
    QJsonObject object;
    Response response;
    if (request.header(u"X-Supabase-Api-Version"_s) >= u"2024-01-01"_s) {
        object = {{u"code"_s, code}, {u"message"_s, message}};
        response.headers.insert(u"X-Supabase-Api-Version"_s, u"2024-01-01"_s);
    } else {
        object = {{u"code"_s, status}, {u"error_code"_s, code}, {u"msg"_s, message}};
    }
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    response.status = status;
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    response.headers.insert(u"x-sb-error-code"_s, code);
    return response;
}

} // namespace

struct FakeAuthPeer::State {
    struct User {
        QString id;
        QString email;
        QString password;
        bool confirmed = true;
        QDateTime createdAt;
    };
    struct RefreshToken {
        QString sessionId;
        QString parent;
        bool revoked = false;
        SteadyTime revokedAt;
    };
    struct Session {
        QString userId;
        QString activeRefreshToken;
    };

    mutable std::mutex mutex;
    QString publicKey;
    bool confirmationRequired = false;
    std::chrono::seconds lifetime{3600};
    std::chrono::seconds reuseInterval{10};
    QHash<QString, User> usersByEmail;
    QHash<QString, Session> sessions;
    QHash<QString, RefreshToken> refreshTokens;
    QHash<QString, QString> accessTokens; // token -> session id
    QStringList issued;
    QHash<Endpoint, QList<Response>> scripted;

    const User *userById(const QString &id) const
    {
        for (const User &user : usersByEmail) {
            if (user.id == id)
                return &user;
        }
        return nullptr;
    }

    QJsonObject userObject(const User &user) const
    {
        QJsonObject object{
            {u"id"_s, user.id},
            {u"aud"_s, u"authenticated"_s},
            {u"role"_s, u"authenticated"_s},
            {u"email"_s, user.email},
            {u"phone"_s, u""_s},
            {u"app_metadata"_s, QJsonObject{{u"provider"_s, u"email"_s}, {u"providers"_s, QJsonArray{u"email"_s}}}},
            {u"user_metadata"_s, QJsonObject{}},
            {u"identities"_s, QJsonArray{QJsonObject{{u"identity_id"_s, newUuid()},
                                                    {u"id"_s, user.id},
                                                    {u"user_id"_s, user.id},
                                                    {u"provider"_s, u"email"_s},
                                                    {u"email"_s, user.email}}}},
            {u"created_at"_s, timestamp(user.createdAt)},
            {u"updated_at"_s, timestamp(user.createdAt)},
            {u"is_anonymous"_s, false},
        };
        if (user.confirmed) {
            object.insert(u"email_confirmed_at"_s, timestamp(user.createdAt));
            object.insert(u"confirmed_at"_s, timestamp(user.createdAt));
        } else {
            object.insert(u"confirmation_sent_at"_s, timestamp(user.createdAt));
        }
        return object;
    }

    QString accessToken(const User &user, const QString &sessionId, qint64 issuedAt) const
    {
        const QJsonObject header{{u"alg"_s, u"HS256"_s}, {u"kid"_s, u"fake"_s}, {u"typ"_s, u"JWT"_s}};
        const QJsonObject claims{
            {u"iss"_s, u"http://127.0.0.1/auth/v1"_s},
            {u"sub"_s, user.id},
            {u"aud"_s, u"authenticated"_s},
            {u"exp"_s, issuedAt + lifetime.count()},
            {u"iat"_s, issuedAt},
            {u"email"_s, user.email},
            {u"phone"_s, u""_s},
            {u"role"_s, u"authenticated"_s},
            {u"aal"_s, u"aal1"_s},
            {u"amr"_s, QJsonArray{QJsonObject{{u"method"_s, u"password"_s}, {u"timestamp"_s, issuedAt}}}},
            {u"session_id"_s, sessionId},
            {u"is_anonymous"_s, false},
            // Two tokens issued in the same second must still differ.
            {u"jti"_s, newUuid()},
        };
        const QByteArray signingInput = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
            + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
        const QByteArray signature =
            QMessageAuthenticationCode::hash(signingInput, "fake-auth-peer-secret", QCryptographicHash::Sha256);
        return QString::fromLatin1(signingInput + '.' + base64Url(signature));
    }

    // A token response for the session with the given refresh token, minting a new access token.
    Response sessionResponse(const QString &sessionId, const QString &refreshToken, bool passwordGrant)
    {
        const User *user = userById(sessions.value(sessionId).userId);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString access = accessToken(*user, sessionId, now);
        accessTokens.insert(access, sessionId);
        issued << access;
        QJsonObject object{
            {u"access_token"_s, access},
            {u"token_type"_s, u"bearer"_s},
            {u"expires_in"_s, qint64(lifetime.count())},
            {u"expires_at"_s, now + lifetime.count()},
            {u"refresh_token"_s, refreshToken},
            {u"user"_s, userObject(*user)},
        };
        if (passwordGrant)
            object.insert(u"weak_password"_s, QJsonValue::Null);
        return json(200, object);
    }

    QString mintRefreshToken(const QString &sessionId, const QString &parent)
    {
        QString token = newRefreshToken();
        refreshTokens.insert(token, RefreshToken{sessionId, parent, false, {}});
        sessions[sessionId].activeRefreshToken = token;
        issued << token;
        return token;
    }

    Response newSession(const User &user, bool passwordGrant)
    {
        const QString sessionId = newUuid();
        sessions.insert(sessionId, Session{user.id, {}});
        const QString refresh = mintRefreshToken(sessionId, {});
        return sessionResponse(sessionId, refresh, passwordGrant);
    }

    void endSession(const QString &sessionId)
    {
        sessions.remove(sessionId);
        for (auto it = refreshTokens.begin(); it != refreshTokens.end();) {
            if (it->sessionId == sessionId)
                it = refreshTokens.erase(it);
            else
                ++it;
        }
    }

    std::optional<QJsonObject> body(const Request &request, Response &failure) const
    {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            failure = apiError(request, 400, u"bad_json"_s,
                               u"Could not parse request body as JSON: "_s + error.errorString());
            return std::nullopt;
        }
        return document.object();
    }

    std::optional<Response> gatewayRefusal(const Request &request) const
    {
        return hostedGatewayRefusal(request, publicKey);
    }

    std::optional<Response> takeScripted(Endpoint endpoint)
    {
        auto it = scripted.find(endpoint);
        if (it == scripted.end() || it->isEmpty())
            return std::nullopt;
        return it->takeFirst();
    }

    Response signUp(const Request &request)
    {
        Response failure;
        const auto object = body(request, failure);
        if (!object)
            return failure;
        const QString email = object->value(u"email"_s).toString().toLower();
        const QString password = object->value(u"password"_s).toString();
        if (email.isEmpty())
            return apiError(request, 400, u"validation_failed"_s, u"An email address is required"_s);
        if (password.isEmpty())
            return apiError(request, 400, u"validation_failed"_s, u"Signup requires a valid password"_s);
        if (password.size() < 6)
            return apiError(request, 422, u"weak_password"_s, u"Password should be at least 6 characters."_s,
                            {{u"weak_password"_s, QJsonObject{{u"reasons"_s, QJsonArray{u"length"_s}}}}});
        if (usersByEmail.contains(email)) {
            const User &existing = usersByEmail[email];
            if (!confirmationRequired)
                return apiError(request, 422, u"user_already_exists"_s, u"User already registered"_s);
            if (!existing.confirmed)
                return json(200, userObject(existing));
            // A confirmed address is not given away: the answer is a made-up user without identities.
            User fake{newUuid(), email, {}, false, QDateTime::currentDateTimeUtc()};
            QJsonObject obfuscated = userObject(fake);
            obfuscated.insert(u"identities"_s, QJsonArray{});
            obfuscated.insert(u"role"_s, u""_s);
            return json(200, obfuscated);
        }
        User user{newUuid(), email, password, !confirmationRequired, QDateTime::currentDateTimeUtc()};
        usersByEmail.insert(email, user);
        if (confirmationRequired)
            return json(200, userObject(user));
        return newSession(user, false);
    }

    Response passwordGrant(const Request &request)
    {
        Response failure;
        const auto object = body(request, failure);
        if (!object)
            return failure;
        const QString email = object->value(u"email"_s).toString().toLower();
        if (email.isEmpty())
            return apiError(request, 400, u"validation_failed"_s, u"missing email or phone"_s);
        const auto it = usersByEmail.constFind(email);
        if (it == usersByEmail.cend() || it->password != object->value(u"password"_s).toString())
            return apiError(request, 400, u"invalid_credentials"_s, u"Invalid login credentials"_s);
        if (!it->confirmed)
            return apiError(request, 400, u"email_not_confirmed"_s, u"Email not confirmed"_s);
        return newSession(*it, true);
    }

    Response refreshGrant(const Request &request)
    {
        Response failure;
        const auto object = body(request, failure);
        if (!object)
            return failure;
        const QString presented = object->value(u"refresh_token"_s).toString();
        if (presented.size() < 12)
            return apiError(request, 400, u"validation_failed"_s, u"Refresh token is not valid"_s);
        const auto it = refreshTokens.find(presented);
        if (it == refreshTokens.end())
            return apiError(request, 400, u"refresh_token_not_found"_s,
                            u"Invalid Refresh Token: Refresh Token Not Found"_s);
        const QString sessionId = it->sessionId;
        if (!it->revoked) {
            it->revoked = true;
            it->revokedAt = std::chrono::steady_clock::now();
            const QString child = mintRefreshToken(sessionId, presented);
            return sessionResponse(sessionId, child, false);
        }
        const QString active = sessions.value(sessionId).activeRefreshToken;
        // The client lost the answer to its last refresh: it gets that answer's token again.
        if (refreshTokens.value(active).parent == presented)
            return sessionResponse(sessionId, active, false);
        if (std::chrono::steady_clock::now() - it->revokedAt < reuseInterval) {
            const QString child = mintRefreshToken(sessionId, presented);
            return sessionResponse(sessionId, child, false);
        }
        // Re-use of an old token: the whole session is treated as stolen and ends.
        endSession(sessionId);
        return apiError(request, 400, u"refresh_token_already_used"_s, u"Invalid Refresh Token: Already Used"_s);
    }

    Response logout(const Request &request)
    {
        const QString authorization = request.header(u"Authorization"_s);
        if (!authorization.startsWith(u"Bearer "_s))
            return apiError(request, 401, u"no_authorization"_s, u"This endpoint requires a valid Bearer token"_s);
        const QString token = authorization.mid(7);
        if (!accessTokens.contains(token))
            return apiError(request, 403, u"bad_jwt"_s,
                            u"invalid JWT: unable to parse or verify signature, token is malformed"_s);
        const QString sessionId = accessTokens.value(token);
        if (!sessions.contains(sessionId))
            return apiError(request, 403, u"session_not_found"_s,
                            u"Session from session_id claim in JWT does not exist"_s);
        const QString userId = sessions.value(sessionId).userId;
        const QString scope = request.query.value(u"scope"_s, u"global"_s);
        if (scope != u"global"_s && scope != u"local"_s && scope != u"others"_s)
            return apiError(request, 400, u"validation_failed"_s, u"Unsupported logout scope \"%1\""_s.arg(scope));
        const QStringList ids = sessions.keys();
        for (const QString &id : ids) {
            const bool mine = sessions.value(id).userId == userId;
            const bool ends = scope == u"global"_s || (scope == u"local"_s && id == sessionId)
                || (scope == u"others"_s && id != sessionId);
            if (mine && ends)
                endSession(id);
        }
        Response response;
        response.status = 204;
        response.contentType.clear();
        return response;
    }

    Response handle(Endpoint endpoint, const Request &request)
    {
        std::lock_guard lock(mutex);
        if (auto refusal = gatewayRefusal(request))
            return *refusal;
        if (auto answer = takeScripted(endpoint))
            return *answer;
        switch (endpoint) {
        case Endpoint::SignUp:
            return signUp(request);
        case Endpoint::PasswordGrant:
            return passwordGrant(request);
        case Endpoint::RefreshGrant:
            return refreshGrant(request);
        case Endpoint::Logout:
            return logout(request);
        }
        return json(500, {});
    }
};

FakeAuthPeer::FakeAuthPeer(FakeHttpServer &server, QString publicKey)
    : m_server(server)
    , m_publicKey(std::move(publicKey))
    , m_state(std::make_shared<State>())
{
    m_state->publicKey = m_publicKey;
    const auto state = m_state;
    m_server.route(u"POST"_s, u"/auth/v1/signup"_s,
                   FakeHttpServer::Handler([state](const Request &r) { return state->handle(Endpoint::SignUp, r); }));
    m_server.route(u"POST"_s, u"/auth/v1/logout"_s,
                   FakeHttpServer::Handler([state](const Request &r) { return state->handle(Endpoint::Logout, r); }));
    m_server.route(u"POST"_s, u"/auth/v1/token"_s, FakeHttpServer::Handler([state](const Request &r) {
                       const QString grant = r.query.value(u"grant_type"_s);
                       if (grant == u"password"_s)
                           return state->handle(Endpoint::PasswordGrant, r);
                       if (grant == u"refresh_token"_s)
                           return state->handle(Endpoint::RefreshGrant, r);
                       std::lock_guard lock(state->mutex);
                       if (auto refusal = state->gatewayRefusal(r))
                           return *refusal;
                       return apiError(r, 400, u"invalid_credentials"_s, u"unsupported_grant_type"_s);
                   }));
}

FakeAuthPeer::~FakeAuthPeer() = default;

QUrl FakeAuthPeer::projectUrl() const
{
    return m_server.baseUrl();
}

QString FakeAuthPeer::addUser(const QString &email, const QString &password, bool confirmed, QString userId)
{
    std::lock_guard lock(m_state->mutex);
    State::User user{userId.isEmpty() ? newUuid() : std::move(userId), email.toLower(), password, confirmed,
                     QDateTime::currentDateTimeUtc()};
    m_state->usersByEmail.insert(user.email, user);
    return user.id;
}

void FakeAuthPeer::setEmailConfirmationRequired(bool required)
{
    std::lock_guard lock(m_state->mutex);
    m_state->confirmationRequired = required;
}

void FakeAuthPeer::setAccessTokenLifetime(std::chrono::seconds lifetime)
{
    std::lock_guard lock(m_state->mutex);
    m_state->lifetime = lifetime;
}

void FakeAuthPeer::setRefreshTokenReuseInterval(std::chrono::seconds interval)
{
    std::lock_guard lock(m_state->mutex);
    m_state->reuseInterval = interval;
}

void FakeAuthPeer::answerNext(Endpoint endpoint, FakeHttpServer::Response response)
{
    std::lock_guard lock(m_state->mutex);
    m_state->scripted[endpoint].append(std::move(response));
}

void FakeAuthPeer::endAllSessions(const QString &email)
{
    std::lock_guard lock(m_state->mutex);
    const QString userId = m_state->usersByEmail.value(email.toLower()).id;
    const QStringList ids = m_state->sessions.keys();
    for (const QString &id : ids) {
        if (m_state->sessions.value(id).userId == userId)
            m_state->endSession(id);
    }
}

QList<FakeHttpServer::Request> FakeAuthPeer::requests(Endpoint endpoint) const
{
    QList<Request> matching;
    for (const Request &request : m_server.requests()) {
        const QString grant = request.query.value(u"grant_type"_s);
        const bool match = (endpoint == Endpoint::SignUp && request.path == u"/auth/v1/signup"_s)
            || (endpoint == Endpoint::Logout && request.path == u"/auth/v1/logout"_s)
            || (endpoint == Endpoint::PasswordGrant && request.path == u"/auth/v1/token"_s && grant == u"password"_s)
            || (endpoint == Endpoint::RefreshGrant && request.path == u"/auth/v1/token"_s
                && grant == u"refresh_token"_s);
        if (match)
            matching.append(request);
    }
    return matching;
}

int FakeAuthPeer::activeSessionCount(const QString &email) const
{
    std::lock_guard lock(m_state->mutex);
    const QString userId = m_state->usersByEmail.value(email.toLower()).id;
    int count = 0;
    for (const State::Session &session : m_state->sessions)
        count += session.userId == userId ? 1 : 0;
    return count;
}

QStringList FakeAuthPeer::issuedTokens() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->issued;
}

std::optional<FakeHttpServer::Response> hostedGatewayRefusal(const FakeHttpServer::Request &request,
                                                             const QString &publicKey)
{
    const QString key = request.header(u"apikey"_s);
    if (key.isEmpty())
        return json(401, {{u"message"_s, u"No API key found in request"_s},
                          {u"hint"_s, u"No `apikey` request header or url param was found."_s}});
    if (key != publicKey)
        return json(401, {{u"message"_s, u"Invalid API key"_s},
                          {u"hint"_s, u"Double check your Supabase `anon` or `service_role` API key."_s}});
    return std::nullopt;
}
