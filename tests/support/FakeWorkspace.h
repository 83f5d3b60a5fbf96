#pragma once

#include "platform/Workspace.h"

// A desktop whose frontmost application the test sets; it counts how often it was asked.
class FakeWorkspace final : public Workspace
{
public:
    std::optional<FrontmostApplication> frontmost;
    int queries = 0;

    [[nodiscard]] std::optional<FrontmostApplication> frontmostApplication() override;
};
