#pragma once

#include <QDateTime>
#include <QString>

// A signed-in user's session with the hosted backend. The access token is a JWT whose "sub" claim is the
// user id; the refresh token renews it.
struct AuthSession {
    QString accessToken;
    QString refreshToken;
    QDateTime expiresAt;
    QString userId;
    QString email;

    friend bool operator==(const AuthSession &, const AuthSession &) = default;
};
