// quorvel-make-test-model: writes a random-weight Whisper model file of a given shape, for tests and benchmarks.
#include "tools/make-test-model/ModelGenerator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace {

// Makes what is missing of `folder`, each folder for the user alone (0700) as Quorvel makes its own: the
// README's first try writes into ~/.cache/quorvel/models, which a fresh home lacks. Says why when it cannot.
std::optional<std::string> makeMissingFolders(const std::filesystem::path &folder)
{
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error))
        return std::nullopt;
    if (auto failed = makeMissingFolders(folder.parent_path()))
        return failed;
    if (::mkdir(folder.c_str(), 0700) == 0 || (errno == EEXIST && std::filesystem::is_directory(folder, error)))
        return std::nullopt;
    return "cannot create the folder " + folder.string() + ": " + std::strerror(errno);
}

} // namespace

int main(int argc, char **argv)
{
    using namespace quorvel::tools;
    std::string shapeName = "toy";
    std::string typeName = "f16";
    std::string templateFolder = sourceTestData().string();
    std::string output;
    std::uint64_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--shape" && i + 1 < argc)
            shapeName = argv[++i];
        else if (arg == "--type" && i + 1 < argc)
            typeName = argv[++i];
        else if (arg == "--data" && i + 1 < argc)
            templateFolder = argv[++i];
        else if (arg == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (output.empty() && !arg.starts_with("--"))
            output = arg;
        else {
            output.clear();
            break;
        }
    }
    ModelShape shape;
    const int fileType = fileTypeForName(typeName);
    if (output.empty() || templateFolder.empty() || !ModelShape::named(shapeName, shape) || fileType < 0) {
        std::fprintf(stderr, "usage: quorvel-make-test-model [--data <test data folder>] [--shape toy|tiny|base|large-v3-turbo]\n"
                             "       [--type f32|f16|q8_0|q5_0|q5_1|q4_0|q4_1] [--seed n] <output file>\n");
        return 2;
    }
    shape.fileType = fileType;
    shape.seed = seed;
    if (const auto failed = makeMissingFolders(std::filesystem::path(output).parent_path())) {
        std::fprintf(stderr, "quorvel-make-test-model: %s\n", failed->c_str());
        return 1;
    }
    auto written = writeModelFile(shape, templateFor(templateFolder, shape.vocabSize), output);
    if (!written) {
        std::fprintf(stderr, "quorvel-make-test-model: %s\n", written.error().message.c_str());
        return 1;
    }
    return 0;
}
