// What an earlier run left in the temporary folder, taken into the Workbench at start-up (the set-up's read of
// the store, WorkbenchState::loadStore): finished, cut off and truncated recordings, hand-off copies, and what
// is not a recording of ours at all.
#include "workbench/RecordingIntake.h"
#include "workbench/WorkbenchState.h"

#include "core/AudioRecordingService.h"
#include "platform/audio/WavFormat.h"
#include "state/AppState.h"

#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString kCopyId = u"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"_s;

// `bytes` of samples that change from one to the next.
QByteArray samples(qsizetype bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i)
        data[i] = char((i * 37 + 11) % 251);
    return data;
}

QByteArray wav(quint32 headerSays, const QByteArray &data, int rateHz = 16000, int channels = 1)
{
    return pcmWavHeader(rateHz, channels, 16, headerSays) + data;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(TestEnvironment::HostileFile)

class RecordingIntakeTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;

    QString runtime() const { return m_env->path(u"runtime/quorvel"_s); }
    QString storeFolder() const { return m_env->path(u"data/Kestrin/Workbench"_s); }

    // The start-up as the application runs it: the leftovers found, then taken in with the store's read.
    QList<WorkbenchRecordingData> startUp()
    {
        const QStringList leftovers = AudioRecordingService::findLeftoverRecordings(runtime())
                                      + AppState::findLeftoverHandOffCopies(runtime());
        auto loading = WorkbenchState::loadStore(storeFolder(), leftovers);
        return loading.future().result();
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        QVERIFY(QDir().mkpath(runtime()));
        QVERIFY(QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    void cleanup() { m_env.reset(); }

    void leftoversAreTakenIn_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("stored"); // empty: not taken in
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("leftAs"); // what stays in the temporary folder

        const QByteArray second = samples(32000);
        const QString dictation = u"dictation_1733846400.wav"_s;
        const QString copy = u"workbench_"_s + kCopyId + u".wav"_s;
        QTest::newRow("a finished recording")
            << dictation << wav(32000, second) << wav(32000, second) << WorkbenchState::kLeftoverDictationNote
            << u"[STORAGE] Removed %1: the Workbench holds it as "_s << QString();
        QTest::newRow("cut off by a crash: its header says 0")
            << dictation << wav(0, second) << wav(32000, second) << WorkbenchState::kLeftoverDictationNote
            << u"[STORAGE] Took %1 into the Workbench as "_s << QString();
        QTest::newRow("truncated: its header says more, half a sample at the end")
            << dictation << wav(64000, second + "x") << wav(32000, second) << WorkbenchState::kLeftoverDictationNote
            << u"[STORAGE] Took %1 into the Workbench as "_s << QString();
        QTest::newRow("the Workbench's copy of a dictation")
            << copy << wav(32000, second) << wav(32000, second) << WorkbenchState::kLeftoverHandOffNote
            << u"[STORAGE] Took %1 into the Workbench as "_s + kCopyId << QString();
        QTest::newRow("not a WAV") << dictation << QByteArray("RIFF, but nothing of a recording") << QByteArray()
                                   << QString() << u"[STORAGE] Not taken into the Workbench, %1 is not a 16 kHz mono "
                                                  "16-bit WAV; kept as %1.unreadable"_s
                                   << dictation + u".unreadable"_s;
        QTest::newRow("a WAV of another format")
            << dictation << wav(32000, second, 44100, 2) << QByteArray() << QString()
            << u"[STORAGE] Not taken into the Workbench, %1 is not a 16 kHz mono 16-bit WAV"_s
            << dictation + u".unreadable"_s;
        QTest::newRow("a header without samples") << dictation << wav(0, {}) << QByteArray() << QString()
                                                  << u"[STORAGE] Removed %1: a recording without samples"_s << QString();
    }

    // Each leftover is in the store with its audio repaired to what it holds and a note, or kept aside and
    // named in the log; nothing goes without a log line.
    void leftoversAreTakenIn()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, stored);
        QFETCH(QString, note);
        QFETCH(QString, line);
        QFETCH(QString, leftAs);
        const QString path = m_env->writeFile(u"runtime/quorvel/"_s + name, bytes);
        LogCapture log;
        const QList<WorkbenchRecordingData> recordings = startUp();

        const QStringList lines = log.texts(u"WorkbenchStorage"_s);
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &text) { return text.startsWith(line.arg(path)); }),
                 qPrintable(lines.join(u'\n')));
        QCOMPARE(QDir(runtime()).entryList(QDir::Files | QDir::System), leftAs.isEmpty() ? QStringList() : QStringList{leftAs});
        if (stored.isEmpty()) {
            QVERIFY(recordings.isEmpty());
            if (!leftAs.isEmpty())
                QCOMPARE(contentsOf(QDir(runtime()).filePath(leftAs)), bytes);
            return;
        }
        QCOMPARE(recordings.size(), 1);
        const WorkbenchRecordingData &recording = recordings.first();
        QCOMPARE(recording.notes, note);
        QCOMPARE(recording.durationSeconds, 1.0);
        QCOMPARE(contentsOf(recording.audioPath), stored);
        if (name.startsWith(AppState::kWorkbenchCopyPrefix))
            QCOMPARE(uuidString(recording.id), kCopyId);
        // The index names it: the next start shows it.
        QCOMPARE(WorkbenchStore(storeFolder()).loadRecordings(), recordings);
    }

    void hostileLeftoversNeverBlockTheStart_data()
    {
        QTest::addColumn<TestEnvironment::HostileFile>("kind");
        QTest::newRow("a FIFO") << TestEnvironment::HostileFile::Fifo;
        QTest::newRow("a link to /dev/zero") << TestEnvironment::HostileFile::EndlessDevice;
    }

    // Given by name (a FIFO is not even listed as a file), they are opened without blocking or following,
    // kept aside and named in the log.
    void hostileLeftoversNeverBlockTheStart()
    {
        QFETCH(TestEnvironment::HostileFile, kind);
        const QString path = QDir(runtime()).filePath(u"dictation_1733846400.wav"_s);
        TestEnvironment::makeHostileFile(path, kind);
        LogCapture log;
        auto loading = WorkbenchState::loadStore(storeFolder(), {path});
        QVERIFY(loading.future().result().isEmpty());
        QVERIFY2(log.texts(u"WorkbenchStorage"_s).join(u'\n').contains(u"kept as "_s + path + u".unreadable"_s),
                 qPrintable(log.texts().join(u'\n')));
        struct stat status {};
        QVERIFY(::lstat(QFile::encodeName(path + u".unreadable"_s).constData(), &status) == 0);
        QVERIFY(kind == TestEnvironment::HostileFile::Fifo ? S_ISFIFO(status.st_mode) : S_ISLNK(status.st_mode));
    }

    // A start that ended after the index named a leftover but before its file went finds the same file again:
    // the store holds it under the same id, and the file goes now.
    void aRecordingIsNeverTakenTwice()
    {
        const QByteArray bytes = wav(32000, samples(32000));
        const QString path = m_env->writeFile(u"runtime/quorvel/dictation_1733846400.wav"_s, bytes);
        const QDateTime written = QFileInfo(path).lastModified();
        const QList<WorkbenchRecordingData> first = startUp();
        QCOMPARE(first.size(), 1);
        QVERIFY(!QFileInfo::exists(path));

        m_env->writeFile(u"runtime/quorvel/dictation_1733846400.wav"_s, bytes);
        QFile again(path);
        QVERIFY(again.open(QIODevice::ReadWrite) && again.setFileTime(written, QFileDevice::FileModificationTime));
        again.close();
        LogCapture log;
        QCOMPARE(startUp(), first);
        QVERIFY(log.contains(path + u" is in the Workbench already, as "_s + uuidString(first.first().id)));
        QVERIFY(!QFileInfo::exists(path));
    }
};

QTEST_GUILESS_MAIN(RecordingIntakeTest)
#include "RecordingIntake.moc"
