#pragma once

#include "core/AppEnvironment.h"

#include "FakeHttpServer.h"
#include "TestEnvironment.h"

// The application's environment for a test of the whole application: the user defaults and the runtime
// folder inside `environment`, time on `clock`, and a local LLM server that nobody runs (its address a
// refused loopback port, its program one that does not exist), so that the start-up neither reaches nor
// launches one. The desktop parts and the other peers are the caller's. Header-only: it fills the core's
// environment, which the support library does not link.
[[nodiscard]] inline AppEnvironment isolatedAppEnvironment(TestEnvironment &environment, Clock &clock)
{
    AppEnvironment env;
    env.clock = &clock;
    env.userDefaults = &environment.userDefaults();
    env.tempFolder = environment.path(QStringLiteral("runtime"));
    env.ollamaBaseUrl = FakeHttpServer::refusingUrl();
    env.ollamaExecutable = environment.path(QStringLiteral("no-such-ollama"));
    return env;
}
