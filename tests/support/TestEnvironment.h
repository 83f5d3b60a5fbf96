#pragma once

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

// The bytes of a file of the source tree (`relative` to its root, e.g. "tests/services/data/x.txt"); a test
// cannot go on without it.
[[nodiscard]] QByteArray sourceTreeFile(const QString &relative);

// The folder a test saves its window pictures in, for review: $QUORVEL_SCREENSHOTS (the build folder's
// "screenshots" for every registered test), else "screenshots" beside the test program. Made if missing.
[[nodiscard]] QString screenshotFolder();

// Isolates a test from the developer's machine: HOME, the XDG folders and XDG_RUNTIME_DIR point into one
// temporary folder, QStandardPaths is in test mode, and user defaults live in a temporary file.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    [[nodiscard]] QString root() const { return m_dir.path(); }
    [[nodiscard]] QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // Writes `bytes` to a file at `relative` and gives its path; a test cannot go on without it.
    QString writeFile(const QString &relative, const QByteArray &bytes) const;

    // What stands at a path where a small file is expected and must not be read: a FIFO nobody writes to
    // (a read would block), a link to /dev/zero (a read would never end), or a regular file past 1 MB.
    enum class HostileFile { Invalid, Fifo, EndlessDevice, LargerThanOneMegabyte };
    // Makes one at the absolute `filePath` (its folder is created); a test cannot go on without it.
    static void makeHostileFile(const QString &filePath, HostileFile kind);
    [[nodiscard]] QSettings &userDefaults() { return *m_settings; }
    // A fresh QSettings on the same file, as a restarted application would see it.
    [[nodiscard]] std::unique_ptr<QSettings> reopenUserDefaults() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
};
