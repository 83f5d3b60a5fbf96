// The rules of the Dictations tab without rendering: when a log row was made, the cloud switch's gate, the
// log rows following AppState's list in place, and the keyboard shortcuts each session's tap can keep.
#include "tests/state/DictationHarness.h"

#ifdef QUORVEL_WITH_WAYLAND
#include "platform/wayland/kde/KGlobalAccelKeyboardTap.h"
#include "platform/wayland/sway/SwayKeyboardTap.h"
#endif
#include "platform/x11/X11KeyboardTap.h"
#include "services/SupabaseManager.h"
#include "ui/main/AudioDownload.h"
#include "ui/main/CloudModeSwitch.h"
#include "ui/main/DictationLogListModel.h"
#include "ui/main/KeyboardShortcuts.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
DictationLog logRow(const QString &id, const QString &raw, std::optional<QString> cleaned = {})
{
    DictationLog log;
    log.id = id;
    log.rawText = raw;
    log.cleanedText = std::move(cleaned);
    log.createdAt = u"2026-01-05T08:30:00+00:00"_s;
    return log;
}

QStringList ids(const QAbstractItemModel &model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.index(i, 0).data(DictationLogListModel::LogIdRole).toString();
    return out;
}

// How many rows the spied rowsInserted or rowsRemoved signals named, however they were grouped.
int rowsNamed(const QSignalSpy &spy)
{
    int rows = 0;
    for (const QList<QVariant> &signal : spy)
        rows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
    return rows;
}
} // namespace

class DictationsTabTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dateLabels_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("time");
        // Now: 2026-01-05 10:00 in Berlin.
        QTest::newRow("today, microseconds") << u"2026-01-05T08:30:00.123456+00:00"_s << QString() << u"9:30 AM"_s;
        QTest::newRow("today, whole seconds") << u"2026-01-05T08:30:00+00:00"_s << QString() << u"9:30 AM"_s;
        QTest::newRow("today, Z") << u"2026-01-05T08:30:00Z"_s << QString() << u"9:30 AM"_s;
        QTest::newRow("yesterday") << u"2026-01-04T12:00:00.5+00:00"_s << u"Yesterday"_s << u"1:00 PM"_s;
        QTest::newRow("local day, not UTC day") << u"2026-01-04T23:30:00+00:00"_s << QString() << u"12:30 AM"_s;
        QTest::newRow("older") << u"2025-03-14T15:05:00+00:00"_s << u"3/14/25"_s << u"4:05 PM"_s;
        QTest::newRow("unparsable is now") << u"last tuesday"_s << QString() << u"10:00 AM"_s;
        QTest::newRow("no zone is now") << u"2026-01-04T12:00:00"_s << QString() << u"10:00 AM"_s;
        QTest::newRow("empty is now") << QString() << QString() << u"10:00 AM"_s;
    }
    void dateLabels()
    {
        QFETCH(QString, createdAt);
        const QDateTime now(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
        const DictationDateLabel label = dictationDateLabel(createdAt, now, QLocale(u"en_US"_s));
        // The locale data may put a narrow space before AM/PM.
        QTEST(label.day, "day");
        QFETCH(QString, time);
        QCOMPARE(QString(label.time).replace(QChar(0x202F), u' '), time);
    }

    // The Keyboard Shortcut card offers what the session's keyboard tap hears: in KDE Plasma the role key
    // is a global shortcut, reported alone, so space while it is held (hands-free) never arrives. GNOME's
    // Wayland session keeps the X11 tap (app.GnomeWaylandDesktop).
    void keyboardShortcutCard_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<QStringList>("keys");
        const QStringList all{u"F13"_s, u"F13 + space"_s, u"F13 (tap)"_s};
        QTest::newRow("X11: raw events and grabs") << u"x11"_s << all;
#ifdef QUORVEL_WITH_WAYLAND
        QTest::newRow("sway: its binding events") << u"sway"_s << all;
        QTest::newRow("KDE Plasma: kglobalaccel") << u"kwin"_s << QStringList{u"F13"_s, u"F13 (tap)"_s};
#endif
    }
    void keyboardShortcutCard()
    {
        QFETCH(QString, session);
        // Made, never started: what a tap hears is known before it watches anything.
        std::unique_ptr<KeyboardTap> tap;
        if (session == u"x11")
            tap = std::make_unique<X11KeyboardTap>(nullptr, nullptr, u":nowhere"_s);
#ifdef QUORVEL_WITH_WAYLAND
        else if (session == u"sway")
            tap = std::make_unique<SwayKeyboardTap>(u"/nonexistent/sway-ipc.sock"_s);
        else
            tap = std::make_unique<KGlobalAccelKeyboardTap>(nullptr);
#endif
        const QList<ShortcutLine> lines = keyboardShortcutLines(u"F13"_s, tap->behaviours());
        QStringList keys;
        for (const ShortcutLine &line : lines) {
            keys.append(line.key);
            QVERIFY(!line.description.isEmpty());
        }
        QTEST(keys, "keys");
        const bool handsFree = keys.contains(u"F13 + space"_s);
        QCOMPARE(lines.contains(ShortcutLine{u"F13 + space"_s, u"Hands-free mode with stop button"_s}), handsFree);
    }

    void cloudSwitch_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("insufficient");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("hint");
        QTest::addColumn<bool>("onAfterTap");
        QTest::newRow("signed out: disabled, hint, stays off") << false << false << false << false << true << false;
        QTest::newRow("no credits: as signed out") << true << true << false << false << true << false;
        QTest::newRow("credits: a tap turns it on") << true << false << false << true << false << true;
        QTest::newRow("credits, on: a tap turns it off") << true << false << true << true << false << false;
        QTest::newRow("on without credits: can still turn off") << true << true << true << true << false << false;
    }
    void cloudSwitch()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, insufficient);
        QFETCH(bool, online);
        DictationHarness h;
        if (signedIn)
            h.state->supabase().setSession(AuthSession{u"token"_s, u"refresh"_s, h.clock.now().addSecs(3600),
                                                       u"00000000-0000-4000-8000-000000000001"_s, u"ada@example.com"_s});
        h.state->setInsufficientCredits(insufficient);
        h.state->setDictationMode(online ? DictationMode::online : DictationMode::offline);

        CloudModeSwitch cloud;
        cloud.setAppState(h.state.get());
        QCOMPARE(cloud.isOn(), online);
        QTEST(cloud.isEnabled(), "enabled");
        QTEST(cloud.showsSignInHint(), "hint");
        cloud.request(!cloud.isOn());
        QTEST(cloud.isOn(), "onAfterTap");
        QTEST(h.state->isOnline(), "onAfterTap");
    }

    void cloudSwitchFollowsTheSession()
    {
        DictationHarness h;
        CloudModeSwitch cloud;
        cloud.setAppState(h.state.get());
        QSignalSpy changed(&cloud, &CloudModeSwitch::changed);
        QVERIFY(!cloud.isEnabled());
        h.state->supabase().setSession(AuthSession{u"token"_s, u"refresh"_s, h.clock.now().addSecs(3600),
                                                   u"00000000-0000-4000-8000-000000000001"_s, {}});
        QVERIFY(!changed.isEmpty());
        QVERIFY(cloud.isEnabled());
        QVERIFY(!cloud.showsSignInHint());
    }

    // Pages append, a reload after a dictation puts the new row first and drops the oldest, a sign-out
    // empties the list: each as inserts, moves and removals of the rows concerned, never a reset.
    // With cloud mode off, the card names a speech model that is missing, then loading, with "Try Again";
    // in cloud mode or with the model loaded it says nothing of it.
    void cloudCardNamesTheMissingSpeechModel()
    {
        DictationHarness h;
        h.speechEngine.failCreation(u"Model download failed: Connection refused"_s);
        QVERIFY(h.runToEnd(h.state->loadLocalModel()));
        CloudModeSwitch cloud;
        cloud.setAppState(h.state.get());
        QCOMPARE(cloud.modelNotice(), u"The speech model is not loaded: dictations are recorded, but nothing is pasted."_s);
        QVERIFY2(cloud.modelDetail().contains(u"Connection refused"_s), qPrintable(cloud.modelDetail()));
        QVERIFY(cloud.canRetryModelLoad());

        h.state->setDictationMode(DictationMode::online);
        QVERIFY(cloud.modelNotice().isEmpty());
        QVERIFY(!cloud.canRetryModelLoad());
        h.state->setDictationMode(DictationMode::offline);

        h.speechEngine.failCreation({});
        h.speechEngine.setDownloadProgress({{437'000'000, 874'000'000}});
        h.speechEngine.hold();
        QSignalSpy changed(&cloud, &CloudModeSwitch::modelChanged);
        cloud.retryModelLoad();
        QCOMPARE(cloud.modelNotice(), u"Loading the speech model... 50%"_s);
        QVERIFY(!cloud.canRetryModelLoad());
        QVERIFY(cloud.modelDetail().isEmpty());
        h.speechEngine.release();
        QTRY_VERIFY_WITH_TIMEOUT(h.state->localWhisperSTT().isReady() && h.state->status() == AppStatus::idle, 30000);
        QVERIFY(cloud.modelNotice().isEmpty());
        QVERIFY(changed.count() >= 2);
    }

    void logRowsFollowTheListInPlace()
    {
        DictationHarness h;
        DictationLogListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setAppState(h.state.get());
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        h.state->setRecentDictationLogs({logRow(u"a"_s, u"one"_s), logRow(u"b"_s, u"two"_s, u"Two."_s)});
        QCOMPARE(ids(model), (QStringList{u"a"_s, u"b"_s}));
        QCOMPARE(model.index(1, 0).data(DictationLogListModel::TextRole).toString(), u"Two."_s);
        QCOMPARE(model.index(0, 0).data(DictationLogListModel::TextRole).toString(), u"one"_s);

        h.state->setRecentDictationLogs({logRow(u"a"_s, u"one"_s), logRow(u"b"_s, u"two"_s, u"Two."_s),
                                         logRow(u"c"_s, u"three"_s)});
        QCOMPARE(ids(model), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        QCOMPARE(changed.count(), 0); // the rows already shown stay as they are

        h.state->setRecentDictationLogs({logRow(u"n"_s, u"new"_s), logRow(u"a"_s, u"one"_s),
                                         logRow(u"b"_s, u"two, edited"_s)});
        QCOMPARE(ids(model), (QStringList{u"n"_s, u"a"_s, u"b"_s}));
        QCOMPARE(changed.count(), 1);

        // A page that names a row twice (the backend's fault) is shown as it came, and the next one as it
        // comes: the second copy goes rather than staying behind the list's end.
        h.state->setRecentDictationLogs({logRow(u"a"_s, u"one"_s), logRow(u"a"_s, u"one"_s), logRow(u"b"_s, u"two"_s)});
        QCOMPARE(ids(model), (QStringList{u"a"_s, u"a"_s, u"b"_s}));
        h.state->setRecentDictationLogs({logRow(u"b"_s, u"two"_s), logRow(u"a"_s, u"one"_s)});
        QCOMPARE(ids(model), (QStringList{u"b"_s, u"a"_s}));

        h.state->setRecentDictationLogs({});
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(resets.count(), 0);
        QVERIFY(rowsNamed(inserted) >= 4 && rowsNamed(removed) >= 1);
    }

    void copyPutsTheShownText()
    {
        DictationHarness h;
        DictationLogListModel model;
        model.setAppState(h.state.get());
        h.state->setRecentDictationLogs({logRow(u"a"_s, u"raw words"_s), logRow(u"b"_s, u"raw"_s, u"Cleaned."_s)});
        model.copy(0);
        QCOMPARE(h.pasteboard.plainText(), u"raw words"_s);
        model.copy(1);
        QCOMPARE(h.pasteboard.plainText(), u"Cleaned."_s);
        model.copy(7); // no such row: nothing happens
        QCOMPARE(h.pasteboard.plainText(), u"Cleaned."_s);
    }

    // Each copy schedules its own hide and the first one due clears the note: a second copy within 1.5 s
    // does not extend it, and another row's note keeps its own time.
    void copiedNoteHidesAtTheFirstPendingHide()
    {
        DictationHarness h;
        DictationLogListModel model;
        model.setAppState(h.state.get());
        h.state->setRecentDictationLogs({logRow(u"a"_s, u"one"_s), logRow(u"b"_s, u"two"_s)});
        const auto showing = [&model](int row) {
            return model.index(row, 0).data(DictationLogListModel::ShowCopiedRole).toBool();
        };
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QVERIFY(!showing(0));

        model.copy(0);
        QVERIFY(showing(0));
        QCOMPARE(changed.count(), 1);
        h.clock.advance(1000ms);
        model.copy(0); // again, 1 s later: the note stays, its hide does not move
        model.copy(1);
        h.clock.advance(499ms);
        QVERIFY(showing(0));
        h.clock.advance(1ms); // 1.5 s after the first copy
        QVERIFY(!showing(0));
        QVERIFY(showing(1));
        h.clock.advance(1000ms); // the second copy's hide finds the note gone already
        QVERIFY(!showing(0));
        QVERIFY(!showing(1));
        QCOMPARE(h.pasteboard.plainText(), u"two"_s);
    }

    // The session's token goes only to the hosted storage, and the file lands inside the download folder.
    void audioDownloadStaysSafe_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("hosted");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("the storage's object") << u"https://proj.example.co/storage/v1/object/dictation-audio/u/1-ab.wav"_s
                                              << true << u"1-ab.wav"_s;
        QTest::newRow("another host") << u"https://evil.example/storage/v1/object/x/1.wav"_s << false << u"1.wav"_s;
        QTest::newRow("plain http") << u"http://proj.example.co/storage/v1/object/x/1.wav"_s << false << u"1.wav"_s;
        QTest::newRow("not storage") << u"https://proj.example.co/rest/v1/dictation_logs"_s << false
                                     << u"dictation_logs"_s;
        QTest::newRow("a name that climbs out") << u"https://proj.example.co/storage/v1/object/x/..%2F..%2Fbashrc"_s
                                                << true << u"bashrc"_s;
    }
    void audioDownloadStaysSafe()
    {
        QFETCH(QString, url);
        QTEST(isHostedStorageUrl(QUrl(url), QUrl(u"https://proj.example.co"_s)), "hosted");
        QTemporaryDir folder;
        QFETCH(QString, fileName);
        const QString target = downloadTarget(folder.path(), QUrl(url));
        QCOMPARE(QFileInfo(target).dir().absolutePath(), QDir(folder.path()).absolutePath());
        QCOMPARE(QFileInfo(target).fileName(), fileName);
    }

    // Quorvel's own umask keeps what it makes for the user alone; a downloaded recording is the user's own
    // file in their own folder, with the modes their umask gives their other downloads.
    void downloadKeepsTheUsersModes()
    {
        QTemporaryDir parent;
        const QString folder = parent.filePath(u"Downloads"_s);
        const mode_t before = ::umask(077);
        const SavedDownload saved = saveDownloadedAudio(
            folder, QUrl(u"https://proj.example.co/storage/v1/object/b/u/1-ab.wav"_s), "RIFF", mode_t(022));
        ::umask(before);
        QVERIFY2(saved.error.isEmpty(), qPrintable(saved.error));
        QCOMPARE(saved.path, QDir(folder).filePath(u"1-ab.wav"_s));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(saved.path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0644));
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0755));
    }

    void downloadTargetNeverOverwrites()
    {
        QTemporaryDir folder;
        const QUrl url(u"https://proj.example.co/storage/v1/object/b/u/1-ab.wav"_s);
        QFile(downloadTarget(folder.path(), url)).open(QIODevice::WriteOnly);
        QCOMPARE(QFileInfo(downloadTarget(folder.path(), url)).fileName(), u"1-ab (2).wav"_s);
    }
};

QTEST_MAIN(DictationsTabTest)
#include "DictationsTab.moc"
