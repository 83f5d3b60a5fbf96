#pragma once

#include "FakeAuthPeer.h"
#include "FakeClock.h"
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QList>
#include <QString>

// What the tests of the account clients stand on: a private home, a fake clock, the hosted backend's
// authentication service with one account on a loopback server, and the process's log captured.
class AuthPeerFixture
{
public:
    AuthPeerFixture(const QString &email, const QString &password);
    AuthPeerFixture(const AuthPeerFixture &) = delete;
    AuthPeerFixture &operator=(const AuthPeerFixture &) = delete;

    TestEnvironment environment;
    FakeClock clock;
    FakeHttpServer server;
    FakeAuthPeer peer{server};
    LogCapture logs;

    // The log lines that show a token the service handed out: whatever a test did, there must be none.
    [[nodiscard]] QList<LogCapture::Line> linesWithIssuedTokens() const;
};
