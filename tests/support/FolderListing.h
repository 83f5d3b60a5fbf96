#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

// Every entry under `folder`, the folder included, with its type and mode, owner and bytes (or where a link
// leads), sorted: what "nothing changed there" compares.
inline QStringList folderListing(const QString &folder)
{
    QStringList entries;
    const auto describe = [&](const QString &path) {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            entries.append(path + QStringLiteral(" missing"));
            return;
        }
        QString entry = QStringLiteral("%1 %2 %3:%4")
                            .arg(QDir(folder).relativeFilePath(path))
                            .arg(info.st_mode, 0, 8)
                            .arg(info.st_uid)
                            .arg(info.st_gid);
        if (S_ISLNK(info.st_mode)) {
            entry += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
        } else if (S_ISREG(info.st_mode)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                entry += u' ' + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        }
        entries.append(entry);
    };
    describe(folder);
    QDirIterator entry(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (entry.hasNext())
        describe(entry.next());
    entries.sort();
    return entries;
}
