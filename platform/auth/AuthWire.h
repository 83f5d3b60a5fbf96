#pragma once

#include "platform/AuthClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>

#include <optional>

// The JSON of the hosted backend's authentication service, read and written in one place.

// A token response: access and refresh token, lifetime and user. The expiry is taken from "expires_in"
// counted from `now` on our own clock (a device clock that is off does not make a fresh token look
// expired), else from "expires_at". No value when anything the session needs is missing.
[[nodiscard]] std::optional<AuthSession> authSessionFromTokenResponse(const QJsonObject &object, const QDateTime &now);

// A sign-up answer: a token response, or the user object alone when the address must be confirmed first.
[[nodiscard]] std::optional<AuthSignUp> authSignUpFromResponse(const QJsonObject &object, const QDateTime &now);

// The error an HTTP error answer stands for. The message is the server's text ("msg", "message",
// "error_description" or "error", whichever comes first), or "Unexpected error" when the body carries none.
[[nodiscard]] AuthError authErrorFromResponse(int httpStatus, const QByteArray &body);

// The session as it is kept between launches, and back; no value for bytes that do not hold a complete
// session.
[[nodiscard]] QByteArray storedAuthSessionBytes(const AuthSession &session);
[[nodiscard]] std::optional<AuthSession> authSessionFromStoredBytes(const QByteArray &bytes);
