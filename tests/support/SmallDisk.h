#pragma once

#include <QString>

#include <optional>

// A small file system of its own (a tmpfs) mounted at a folder for as long as this lives, for the faults
// of a full disk. Mounting needs root: without it, or without tmpfs, the reason says why and a test skips.
// The folder is unmounted again however the test ends.
class SmallDisk
{
public:
    SmallDisk(QString mountPoint, qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    [[nodiscard]] bool isMounted() const { return !m_failure; }
    [[nodiscard]] QString failure() const { return m_failure.value_or(QString()); }
    [[nodiscard]] const QString &mountPoint() const { return m_mountPoint; }

    // Takes up all the space left but `keepBytes`; true when the filler was written.
    bool fill(qint64 keepBytes = 0);
    // Gives the space taken by fill() back.
    void release();
    [[nodiscard]] qint64 bytesAvailable() const;

private:
    QString m_mountPoint;
    std::optional<QString> m_failure;
};
