#include "AuthPeerFixture.h"

#include <algorithm>

AuthPeerFixture::AuthPeerFixture(const QString &email, const QString &password)
{
    peer.addUser(email, password);
}

QList<LogCapture::Line> AuthPeerFixture::linesWithIssuedTokens() const
{
    const QStringList tokens = peer.issuedTokens();
    QList<LogCapture::Line> leaking;
    for (const LogCapture::Line &line : logs.lines()) {
        if (std::any_of(tokens.begin(), tokens.end(), [&line](const QString &token) { return line.text.contains(token); }))
            leaking.append(line);
    }
    return leaking;
}
