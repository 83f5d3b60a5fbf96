#include "platform/OwnFolder.h"

#include "OtherUser.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

uint modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? uint(info.st_mode & 07777) : 0;
}

// The folders a row plants, from the test's root: each made with its mode, and given to the other user
// where the row says so.
struct PlantedFolder {
    QString relative;
    uint mode = 0700;
    bool othersOwn = false;
};

} // namespace

Q_DECLARE_METATYPE(PlantedFolder)
Q_DECLARE_METATYPE(FolderFault)

// Where the user's data goes is judged from the user's own roots (~/.local/share here) down: a root, or a
// link below it, that leads into another user's folder, into one others can write into, or through a
// folder someone else could change on the way, is refused, and nothing is made there.
class OwnFolderTest : public QObject
{
    Q_OBJECT

    static QString dataRoot() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }

private Q_SLOTS:
    void rootsAndLinksAreJudged_data()
    {
        QTest::addColumn<QList<PlantedFolder>>("folders");
        QTest::addColumn<QString>("link");   // what the link at `at` says; empty: no link there
        QTest::addColumn<QString>("at");     // "root": the data root itself; "below": its "Quorvel" folder
        QTest::addColumn<QString>("target"); // the folder the data would go in (relative to the test's root)
        QTest::addColumn<FolderFault>("fault");

        const auto own = [](const QString &relative, uint mode = 0700) { return PlantedFolder{relative, mode, false}; };
        const auto theirs = [](const QString &relative, uint mode = 0755) { return PlantedFolder{relative, mode, true}; };
        QTest::newRow("the root a link to the user's own folder below a sticky /tmp")
            << QList{own(u"mine"_s, 0755)} << u"@/mine"_s << u"root"_s << u"mine"_s << FolderFault::none;
        QTest::newRow("the root a relative link to the user's own folder")
            << QList{own(u"mine"_s)} << u"../../mine"_s << u"root"_s << u"mine"_s << FolderFault::none;
        QTest::newRow("the root a link to another user's folder")
            << QList{theirs(u"theirs"_s)} << u"@/theirs"_s << u"root"_s << u"theirs"_s << FolderFault::owner;
        QTest::newRow("the root a link to another user's folder anyone may write into")
            << QList{theirs(u"theirs"_s, 0777)} << u"@/theirs"_s << u"root"_s << u"theirs"_s << FolderFault::owner;
        QTest::newRow("the root a link to a folder of the user's own anyone may write into")
            << QList{own(u"open"_s, 0777)} << u"@/open"_s << u"root"_s << u"open"_s << FolderFault::openToOthers;
        QTest::newRow("the root a link to the user's own folder in another user's folder")
            << QList{theirs(u"theirs"_s), own(u"theirs/mine"_s)} << u"@/theirs/mine"_s << u"root"_s
            << u"theirs/mine"_s << FolderFault::owner;
        QTest::newRow("the root a link to the user's own folder in one anyone may write into")
            << QList{own(u"open"_s, 0777), own(u"open/mine"_s)} << u"@/open/mine"_s << u"root"_s << u"open/mine"_s
            << FolderFault::openToOthers;
        QTest::newRow("the root a link to the user's own folder in a sticky one anyone may write into")
            << QList{own(u"sticky"_s, 01777), own(u"sticky/mine"_s)} << u"@/sticky/mine"_s << u"root"_s
            << u"sticky/mine"_s << FolderFault::none;
        QTest::newRow("the root a link through another user's folder in a sticky one")
            << QList{own(u"sticky"_s, 01777), theirs(u"sticky/theirs"_s), own(u"sticky/theirs/mine"_s)}
            << u"@/sticky/theirs/mine"_s << u"root"_s << u"sticky/theirs/mine"_s << FolderFault::owner;
        QTest::newRow("the root a link through a link of another user's")
            << QList{own(u"mine"_s), own(u"hops"_s)} << u"@/hops/theirs"_s << u"root"_s << u"mine"_s
            << FolderFault::owner;
        QTest::newRow("the root a link to nothing") << QList<PlantedFolder>{} << u"@/nowhere"_s << u"root"_s
                                                    << u"nowhere"_s << FolderFault::other;
        QTest::newRow("a link below the root to the user's own folder in another user's folder")
            << QList{theirs(u"theirs"_s), own(u"theirs/mine"_s)} << u"@/theirs/mine"_s << u"below"_s
            << u"theirs/mine"_s << FolderFault::owner;
        QTest::newRow("a link below the root to the user's own folder in a sticky one anyone may write into")
            << QList{own(u"sticky"_s, 01777), own(u"sticky/mine"_s)} << u"@/sticky/mine"_s << u"below"_s
            << u"sticky/mine"_s << FolderFault::none;
    }

    void rootsAndLinksAreJudged()
    {
        QFETCH(QList<PlantedFolder>, folders);
        QFETCH(QString, link);
        QFETCH(QString, at);
        QFETCH(QString, target);
        QFETCH(FolderFault, fault);
        TestEnvironment env;
        const bool needsOtherUser = link.contains(u"hops"_s)
                                    || std::any_of(folders.cbegin(), folders.cend(), [](const PlantedFolder &f) { return f.othersOwn; });
        if (needsOtherUser && !OtherUser::unavailable().isEmpty())
            QSKIP(qPrintable(OtherUser::unavailable()));
        for (const PlantedFolder &folder : folders) {
            const QByteArray path = QFile::encodeName(env.path(folder.relative));
            QVERIFY(QDir().mkpath(env.path(folder.relative)));
            QCOMPARE(::chmod(path.constData(), folder.mode), 0);
            if (folder.othersOwn)
                QCOMPARE(::chown(path.constData(), OtherUser::kUid, OtherUser::kUid), 0);
        }
        if (link.contains(u"hops"_s)) {
            // A link another user made, in a folder of the user's own, to the user's own folder.
            const QByteArray hop = QFile::encodeName(env.path(u"hops/theirs"_s));
            QVERIFY(QFile::link(env.path(u"mine"_s), env.path(u"hops/theirs"_s)));
            QCOMPARE(::lchown(hop.constData(), OtherUser::kUid, OtherUser::kUid), 0);
        }
        const QString linkAt = at == u"root" ? dataRoot() : QDir(dataRoot()).filePath(u"Quorvel"_s);
        QVERIFY(QDir().mkpath(QFileInfo(linkAt).absolutePath()));
        QVERIFY(QFile::link(QString(link).replace(u"@"_s, env.root()), linkAt));
        const QString targetPath = env.path(target);
        const uint targetMode = modeOf(targetPath);

        const OwnFolder folder = openOwnFolder(QDir(dataRoot()).filePath(u"Quorvel/Meetings"_s), FolderAccess::create);
        QVERIFY2(folder.isOpen() == (fault == FolderFault::none), qPrintable(folder.error));
        QCOMPARE(folder.fault, fault);
        // Nothing made there when it was refused; the user's own arrangement keeps its mode when it was not.
        const QString made = at == u"root" ? u"Quorvel/Meetings"_s : u"Meetings"_s;
        QCOMPARE(QFileInfo::exists(QDir(targetPath).filePath(made)), fault == FolderFault::none);
        QCOMPARE(modeOf(targetPath), targetMode);
    }

    void rootsWithoutALinkAreTheUsersOwn_data()
    {
        QTest::addColumn<int>("modeBefore"); // -1: missing, with its parent
        QTest::newRow("missing, with the folder above it: made for the user alone") << -1;
        QTest::newRow("the user's own, open to others: narrowed") << 0777;
        QTest::newRow("the user's own, readable by others: left as it is") << 0755;
    }

    void rootsWithoutALinkAreTheUsersOwn()
    {
        QFETCH(int, modeBefore);
        TestEnvironment env;
        const QString root = dataRoot();
        if (modeBefore >= 0) {
            QVERIFY(QDir().mkpath(root));
            QCOMPARE(::chmod(QFile::encodeName(root).constData(), mode_t(modeBefore)), 0);
        }
        const OwnFolder folder = openOwnFolder(QDir(root).filePath(u"Quorvel"_s), FolderAccess::create);
        QVERIFY2(folder.isOpen(), qPrintable(folder.error));
        QCOMPARE(modeOf(root), modeBefore == 0755 ? 0755u : 0700u);
        if (modeBefore < 0)
            QCOMPARE(modeOf(QFileInfo(root).absolutePath()), 0700u);
    }

    void aRootOfAnotherUserIsRefused()
    {
        TestEnvironment env;
        if (!OtherUser::unavailable().isEmpty())
            QSKIP(qPrintable(OtherUser::unavailable()));
        const QString root = dataRoot();
        QVERIFY(QDir().mkpath(root));
        QCOMPARE(::chown(QFile::encodeName(root).constData(), OtherUser::kUid, OtherUser::kUid), 0);
        const OwnFolder folder = openOwnFolder(QDir(root).filePath(u"Quorvel"_s), FolderAccess::create);
        QVERIFY(!folder.isOpen());
        QCOMPARE(folder.fault, FolderFault::owner);
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(u"Quorvel"_s)));
    }
};

QTEST_GUILESS_MAIN(OwnFolderTest)
#include "OwnFolder.moc"
