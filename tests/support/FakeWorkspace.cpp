#include "FakeWorkspace.h"

std::optional<FrontmostApplication> FakeWorkspace::frontmostApplication()
{
    ++queries;
    return frontmost;
}
