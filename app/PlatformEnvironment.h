#pragma once

#include "core/AppEnvironment.h"
#include "platform/ToolkitCaches.h"

#include <memory>
#include <optional>
#include <sys/types.h>

// The composition root's platform: the real implementations of every capability on this desktop, owned
// here for the life of the process.
class PlatformEnvironment
{
public:
    // `userUmask`: the user's own, where main() narrowed the process's (keepNewFilesPrivate): what is made for
    // the user to share, and the programs started, take it back. None leaves the process's as it is.
    // `userVariables`: the user's own values of what main() changed in the environment for the libraries
    // (ToolkitCaches), which the programs started get back.
    explicit PlatformEnvironment(std::optional<mode_t> userUmask = std::nullopt, QList<UserVariable> userVariables = {});
    ~PlatformEnvironment();

    [[nodiscard]] const AppEnvironment &environment() const { return m_env; }

private:
    struct Owned;
    std::unique_ptr<Owned> m_owned;
    AppEnvironment m_env;
};
