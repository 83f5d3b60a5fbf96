#pragma once

#include "OtherUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// A link planted where the application keeps a folder of its data, and the folder it leads to: one of the
// user's own (the meetings moved to a larger disk), one of another user's that only they may write into
// (0755: refused for its owner alone), one of another user's that anyone may write into, or one of the
// user's own that anyone may write into (refused for its mode alone). The first must work; the others must
// be refused with nothing written, renamed or changed in them.
struct PlantedLink {
    enum class Target { ownFolder, otherUsersFolder, otherUsersOpenFolder, worldWritableFolder };

    QString link;
    QString target;
    uint targetMode = 0;
    uint targetOwner = 0;
    QString unavailable; // why this kind of target cannot be made here

    // Plants the link at `at` (its parent made when missing, whatever stood there removed).
    PlantedLink(const QString &at, Target kind)
        : link(QDir::cleanPath(at))
        , target(link + QStringLiteral(".elsewhere"))
    {
        const bool othersFolder = kind == Target::otherUsersFolder || kind == Target::otherUsersOpenFolder;
        if (othersFolder) {
            unavailable = OtherUser::unavailable();
            if (!unavailable.isEmpty())
                return;
        }
        QDir().mkpath(QFileInfo(link).absolutePath());
        QFile::remove(link);
        QDir(link).removeRecursively();
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        targetMode = kind == Target::ownFolder || kind == Target::otherUsersFolder ? 0755 : 0777;
        ::chmod(QFile::encodeName(target).constData(), targetMode);
        if (othersFolder)
            (void)::chown(QFile::encodeName(target).constData(), OtherUser::kUid, OtherUser::kUid);
        targetOwner = othersFolder ? OtherUser::kUid : ::geteuid();
        QFile::link(target, link);
    }

    // A file of the target's owner left in it before the application runs: it must stay as it is.
    void seed(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(target).filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        file.close();
        (void)::chown(QFile::encodeName(path).constData(), targetOwner, targetOwner);
        m_seeded.append(name);
        m_seededBytes.append(bytes);
    }

    [[nodiscard]] QStringList targetEntries() const
    {
        return QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // The target as it was planted: nothing in it but what was seeded, as it was, its mode and owner unchanged.
    [[nodiscard]] bool targetUntouched() const
    {
        for (qsizetype i = 0; i < m_seeded.size(); ++i) {
            QFile file(QDir(target).filePath(m_seeded.at(i)));
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != m_seededBytes.at(i))
                return false;
        }
        QStringList entries = targetEntries();
        QStringList seeded = m_seeded;
        entries.sort();
        seeded.sort();
        struct stat info {};
        return entries == seeded && ::stat(QFile::encodeName(target).constData(), &info) == 0
               && (info.st_mode & 07777) == targetMode && info.st_uid == targetOwner;
    }

    // The rows "kind" and "refused", once for each of `places` (a "place" column) when there are any.
    static void addRows(const QStringList &places = {})
    {
        if (!places.isEmpty())
            QTest::addColumn<QString>("place");
        QTest::addColumn<Target>("kind");
        QTest::addColumn<bool>("refused");
        const std::pair<const char *, Target> kinds[] = {
            {"a link to a folder of the user's own", Target::ownFolder},
            {"a link to another user's folder", Target::otherUsersFolder},
            {"a link to another user's folder anyone may write into", Target::otherUsersOpenFolder},
            {"a link to a folder of the user's own anyone may write into", Target::worldWritableFolder},
        };
        for (const auto &[name, kind] : kinds) {
            if (places.isEmpty()) {
                QTest::newRow(name) << kind << (kind != Target::ownFolder);
                continue;
            }
            for (const QString &place : places)
                QTest::addRow("%s: %s", qPrintable(place.isEmpty() ? QStringLiteral("the root") : place), name)
                    << place << kind << (kind != Target::ownFolder);
        }
    }

private:
    QStringList m_seeded;
    QList<QByteArray> m_seededBytes;
};
Q_DECLARE_METATYPE(PlantedLink::Target)
