// What the main window says when this run's settings are not the user's own: the folder, what failed, where
// they are kept instead and what to do; shown once, until dismissed.
#include "ui/main/SettingsNoticeModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(FolderFault)

class SettingsNoticeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textNamesTheFolderWhatFailedAndWhatToDo_data()
    {
        QTest::addColumn<FolderFault>("fault");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("toDo");
        QTest::newRow("another user's folder")
            << FolderFault::owner
            << u"its data folder /home/ada/.config is a link to a folder owned by user 65534, not by you (1000)"_s
            << u"make that folder one of your own"_s;
        QTest::newRow("a folder others can write into")
            << FolderFault::openToOthers << u"it is a link to a folder writable by others"_s
            << u"writable by you alone (chmod go-w on it)"_s;
        QTest::newRow("a file in the way")
            << FolderFault::other << u"/home/ada/.config/Quorvel/Quorvel.ini is not a regular file and cannot be moved aside"_s
            << u"move whatever is in the way"_s;
    }

    void textNamesTheFolderWhatFailedAndWhatToDo()
    {
        QFETCH(FolderFault, fault);
        QFETCH(QString, reason);
        QFETCH(QString, toDo);
        const SettingsNotKept notKept{u"/home/ada/.config/Quorvel"_s, reason, fault, u"/run/user/1000/quorvel/settings-42.ini"_s};
        const SettingsNoticeModel notice(notKept);
        QVERIFY(notice.isShown());
        QVERIFY(!notice.title().isEmpty());
        const QString text = notice.text();
        QCOMPARE(text, settingsNotKeptText(notKept));
        const QStringList parts{QString(u"Quorvel cannot keep your settings in /home/ada/.config/Quorvel: "_s + reason + u'.'),
                                u"/run/user/1000/quorvel/settings-42.ini"_s, u"lost when you quit"_s,
                                u"asked again at the next start"_s, toDo, u"start Quorvel again"_s};
        for (const QString &part : parts)
            QVERIFY2(text.contains(part), qPrintable(u"%1\nin\n%2"_s.arg(part, text)));
    }

    void shownOnceUntilDismissed()
    {
        SettingsNoticeModel notice(SettingsNotKept{u"/c/Quorvel"_s, u"it is a link"_s, FolderFault::other, u"/t/s.ini"_s});
        QSignalSpy shown(&notice, &SettingsNoticeModel::shownChanged);
        QVERIFY(shown.isValid());
        QVERIFY(notice.isShown());
        notice.dismiss();
        QVERIFY(!notice.isShown());
        notice.dismiss();
        QCOMPARE(shown.count(), 1);
    }

    void nothingToSayWhenTheSettingsAreKept()
    {
        SettingsNoticeModel notice(std::nullopt);
        QSignalSpy shown(&notice, &SettingsNoticeModel::shownChanged);
        QVERIFY(!notice.isShown());
        QVERIFY(notice.text().isEmpty());
        notice.dismiss();
        QCOMPARE(shown.count(), 0);
    }
};

QTEST_GUILESS_MAIN(SettingsNoticeTest)
#include "SettingsNotice.moc"
