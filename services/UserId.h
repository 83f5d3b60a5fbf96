#pragma once

#include <QString>

#include <optional>

// True when `text` has the form of a user id of the hosted backend: a UUID in its 36-character text form
// (8-4-4-4-12 hexadecimal digits, either case). A token's "sub" claim goes into storage paths and rows only
// when it passes: anything else could name another folder ("../x") or another user's.
[[nodiscard]] bool isUserId(const QString &text);

// The "sub" claim of a JWT's payload piece (base64url, padding optional, holding a JSON object); no value
// when the piece does not decode to an object with a string "sub". How the token is split into pieces is
// each caller's own rule.
[[nodiscard]] std::optional<QString> subjectOfJwtPayload(QString payload);
