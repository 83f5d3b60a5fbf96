#pragma once

#include "FakeBackendPeers.h"
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QByteArray>
#include <QString>

// What the tests of the hosted backend's log writers stand on: a private home, the hosted backend's REST
// tables and storage on a loopback server, the configuration variables pointing at it while this lives,
// and the process's log captured.
class HostedBackendFixture
{
public:
    HostedBackendFixture();
    ~HostedBackendFixture();
    HostedBackendFixture(const HostedBackendFixture &) = delete;
    HostedBackendFixture &operator=(const HostedBackendFixture &) = delete;

    TestEnvironment environment;
    FakeHttpServer server;
    FakeHostedBackend hosted{server};
    LogCapture log;
};

// Unpadded base64url, as a token's pieces are written.
[[nodiscard]] QString base64Url(const QByteArray &bytes);
