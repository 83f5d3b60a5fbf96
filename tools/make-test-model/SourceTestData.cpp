#include "tools/make-test-model/ModelGenerator.h"

namespace quorvel::tools {

// Compiled in by the build: the folder stays where the source tree is, which is where a developer runs the
// tools from.
std::filesystem::path sourceTestData()
{
    return QUORVEL_SOURCE_TEST_DATA;
}

} // namespace quorvel::tools
