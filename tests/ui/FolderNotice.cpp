// What the main window says when this run's settings are not the user's own, or the data folder is refused:
// the folder, what failed, what is not kept (and where the settings are kept instead) and what to do; shown
// once, until dismissed.
#include "ui/main/FolderNoticeModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(FolderFault)

class FolderNoticeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textNamesTheFolderWhatFailedAndWhatToDo_data()
    {
        QTest::addColumn<bool>("settings");
        QTest::addColumn<FolderFault>("fault");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("toDo");
        QTest::newRow("settings: another user's folder")
            << true << FolderFault::owner
            << u"its data folder /home/ada/.config is a link to a folder owned by user 65534, not by you (1000)"_s
            << u"make that folder one of your own"_s;
        QTest::newRow("settings: a folder others can write into")
            << true << FolderFault::openToOthers << u"it is a link to a folder writable by others"_s
            << u"writable by you alone (chmod go-w on it)"_s;
        QTest::newRow("settings: a file in the way")
            << true << FolderFault::other
            << u"/home/ada/.config/Quorvel/Quorvel.ini is not a regular file and cannot be moved aside"_s
            << u"move whatever is in the way"_s;
        QTest::newRow("data: another user's folder")
            << false << FolderFault::owner << u"it is a link to a folder owned by user 65534, not by you (1000)"_s
            << u"make that folder one of your own"_s;
        QTest::newRow("data: a folder others can write into")
            << false << FolderFault::openToOthers << u"it is a link to a folder writable by others"_s
            << u"writable by you alone (chmod go-w on it)"_s;
        QTest::newRow("data: missing behind a link")
            << false << FolderFault::other << u"it is a link to nothing"_s << u"a folder of yours that you can write into"_s;
    }

    void textNamesTheFolderWhatFailedAndWhatToDo()
    {
        QFETCH(bool, settings);
        QFETCH(FolderFault, fault);
        QFETCH(QString, reason);
        QFETCH(QString, toDo);
        const SettingsNotKept notKept{u"/home/ada/.config/Quorvel"_s, reason, fault, u"/run/user/1000/quorvel/settings-42.ini"_s};
        const FolderRefusal refused{u"/home/ada/.local/share"_s, reason, fault};
        const auto notice = settings ? FolderNoticeModel::forSettings(notKept) : FolderNoticeModel::forData(refused);
        QVERIFY(notice->isShown());
        QVERIFY(!notice->title().isEmpty());
        const QString text = notice->text();
        QCOMPARE(text, settings ? settingsNotKeptText(notKept) : dataNotKeptText(refused));
        const QStringList parts =
            settings ? QStringList{QString(u"Quorvel cannot keep your settings in /home/ada/.config/Quorvel: "_s + reason + u'.'),
                                   u"/run/user/1000/quorvel/settings-42.ini"_s, u"lost when you quit"_s,
                                   u"asked again at the next start"_s}
                     : QStringList{u"Quorvel cannot keep your meetings"_s,
                                   QString(u"Workbench's recordings or, without a keyring, your sign-in in /home/ada/.local/share: "_s
                                           + reason + u'.'),
                                   u"a meeting cannot be recorded"_s, u"not kept in the Workbench"_s};
        for (const QString &part : parts + QStringList{toDo, u"start Quorvel again"_s})
            QVERIFY2(text.contains(part), qPrintable(u"%1\nin\n%2"_s.arg(part, text)));
    }

    void shownOnceUntilDismissed()
    {
        const auto notice = FolderNoticeModel::forData(FolderRefusal{u"/d"_s, u"it is a link"_s, FolderFault::other});
        QSignalSpy shown(notice.get(), &FolderNoticeModel::shownChanged);
        QVERIFY(shown.isValid());
        QVERIFY(notice->isShown());
        notice->dismiss();
        QVERIFY(!notice->isShown());
        notice->dismiss();
        QCOMPARE(shown.count(), 1);
    }

    void nothingToSayWhenTheFoldersAreKept()
    {
        const std::unique_ptr<FolderNoticeModel> notices[] = {FolderNoticeModel::forSettings(std::nullopt),
                                                              FolderNoticeModel::forData(std::nullopt)};
        for (const auto &notice : notices) {
            QSignalSpy shown(notice.get(), &FolderNoticeModel::shownChanged);
            QVERIFY(!notice->isShown());
            QVERIFY(notice->text().isEmpty());
            notice->dismiss();
            QCOMPARE(shown.count(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(FolderNoticeTest)
#include "FolderNotice.moc"
