#pragma once

#include "core/AppEnvironment.h"

#include <memory>

// The composition root's platform: the real implementations of every capability on this desktop, owned
// here for the life of the process.
class PlatformEnvironment
{
public:
    PlatformEnvironment();
    ~PlatformEnvironment();

    [[nodiscard]] const AppEnvironment &environment() const { return m_env; }

private:
    struct Owned;
    std::unique_ptr<Owned> m_owned;
    AppEnvironment m_env;
};
