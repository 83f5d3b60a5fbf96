#pragma once

#include <QDateTime>
#include <QString>

// A signed-in user's session with the hosted backend, as the authentication client keeps it. The access
// token is a JWT whose "sub" claim is the user id; the refresh token renews it. Both are secrets: no log
// line ever shows them, which is why this record has no debug output.
struct AuthSession {
    QString accessToken;
    QString refreshToken;
    QDateTime expiresAt; // UTC, whole seconds
    QString userId;      // the user's UUID as the server spells it
    QString email;

    friend bool operator==(const AuthSession &, const AuthSession &) = default;
};
