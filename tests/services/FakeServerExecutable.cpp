// Stands in for a server program in launch tests. It appends one line per start to the file named by
// QUORVEL_FAKE_SERVER_RECORD: its arguments joined by spaces, then where its standard output and standard
// error lead, and exits. It also writes to both streams, which a launcher must discard.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string streamTarget(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0)
        return "closed";
    return std::string(target, size_t(length));
}

} // namespace

int main(int argc, char **argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? " " : "") + std::string(argv[i]);
    line += "|stdout=" + streamTarget(STDOUT_FILENO) + "|stderr=" + streamTarget(STDERR_FILENO) + "\n";

    std::puts("fake server output");
    std::fputs("fake server diagnostics\n", stderr);

    const char *recordPath = std::getenv("QUORVEL_FAKE_SERVER_RECORD");
    if (!recordPath)
        return 2;
    FILE *record = std::fopen(recordPath, "a");
    if (!record)
        return 3;
    std::fputs(line.c_str(), record);
    std::fclose(record);
    return 0;
}
