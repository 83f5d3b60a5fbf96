#pragma once

#include "FakeAuthPeer.h"
#include "FakeBackendPeers.h"
#include "FakeHttpServer.h"

#include "platform/AuthClient.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class Clock;

// The hosted backend (authentication, REST tables and storage) and the product backend on one loopback
// server, with the configuration variables that point the application's clients at them set for as long
// as this lives.
class FakeCloudPeers
{
public:
    FakeCloudPeers();
    ~FakeCloudPeers();
    FakeCloudPeers(const FakeCloudPeers &) = delete;
    FakeCloudPeers &operator=(const FakeCloudPeers &) = delete;

    FakeHttpServer server;
    FakeAuthPeer auth{server};
    FakeProductBackend backend{server};
    FakeHostedBackend hosted{server, auth.publicKey()};
};

// Account clients as the application makes them, on `clock`, all keeping their session in the one file at
// `storePath`, so that a client made later finds the session an earlier one stored.
[[nodiscard]] std::function<std::unique_ptr<AuthClient>(QUrl, QString)> fileBackedAuthClients(Clock &clock,
                                                                                              QString storePath);
