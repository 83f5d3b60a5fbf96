// The real application's start-up on the desktop, with two meetings a killed Quorvel left: one whose lock
// file names a live process under the application's name that records nothing (its id come round) is
// recovered into a "recording.m4a" FFmpeg reads back; one whose lock another process holds, as a recording
// does, is left as it is, and the application's log names that process. The processes under the
// application's name are the test's own (MeetingLockHolder.cpp) and end with it by their pids.
#include "DecodedAudio.h"
#include "FakeHttpServer.h"
#include "LockHolders.h"
#include "OnboardedHome.h"
#include "UnfinishedWav.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 120000;

const QString kNamed = u"33333333-3333-4333-8333-333333333333"_s;
const QString kHeld = u"44444444-4444-4444-8444-444444444444"_s;

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class MeetingRecoveryDesktopTest : public QObject
{
    Q_OBJECT

private:
    QProcess m_app;
    QString m_log;

    bool logged(const QString &line)
    {
        return QTest::qWaitFor([&] {
            m_log += QString::fromUtf8(m_app.readAllStandardOutput());
            return m_log.contains(line);
        }, kWaitMs);
    }

private Q_SLOTS:
    void cleanup()
    {
        if (QTest::currentTestFailed())
            std::fprintf(stderr, "The application's log:\n%s\n", qPrintable(m_log));
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(kWaitMs);
        }
    }

    void leftMeetingIsRecoveredUnlessItsLockIsHeld()
    {
        QVERIFY2(!qEnvironmentVariable("QUORVEL_BINARY").isEmpty(), "QUORVEL_BINARY is not set");
        QTemporaryDir home, runtime, programs;
        QVERIFY(home.isValid() && runtime.isValid() && programs.isValid());
        // The home an onboarding leaves: only its settings.
        QProcessEnvironment environment;
        QVERIFY(makeOnboardedHome(home.path(), runtime.path(), environment));
        const QString meetings = home.filePath(u".local/share/Quorvel/Meetings"_s);
        const QString named = QDir(meetings).filePath(kNamed);
        const QString held = QDir(meetings).filePath(kHeld);
        for (const QString &folder : {named, held}) {
            QVERIFY(QDir().mkpath(folder));
            writeUnfinishedWav(QDir(folder).filePath(u"mic.wav"_s), 3);
            writeUnfinishedWav(QDir(folder).filePath(u"system.wav"_s), 2);
        }
        NamedQuorvel idle(programs.path(), {u"idle"_s});
        const QStringList said = idle.line().split(u' ');
        QVERIFY2(said.size() == 4 && said.at(0) == u"pid"_s, qPrintable(said.join(u' ')));
        QFile lockFile(QDir(named).filePath(u".recording.lock"_s));
        QVERIFY(lockFile.open(QIODevice::WriteOnly) && lockFile.write(qLockFileRecord(said.at(1).toLongLong())) > 0);
        lockFile.close();
        NamedQuorvel recording(programs.path(), {u"hold"_s, held});
        const QString holding = recording.line();
        QVERIFY2(holding.startsWith(u"held "_s), qPrintable(holding));

        // No account and no model download: nothing leaves the machine.
        environment.insert(u"SUPABASE_URL"_s, FakeHttpServer::refusingUrl().toString());
        environment.insert(u"QUORVEL_MODEL_BASE_URL"_s, FakeHttpServer::refusingUrl().toString());
        m_app.setProcessEnvironment(environment);
        m_app.setStandardErrorFile(QProcess::nullDevice());
        m_app.start(qEnvironmentVariable("QUORVEL_BINARY"), {});
        QVERIFY(m_app.waitForStarted(kWaitMs));

        QVERIFY(logged(u"[MeetingRecording] Recovered: "_s + kNamed + u" (3.0s)"_s));
        QCOMPARE(filesIn(named), (QStringList{u"metadata.json"_s, u"recording.m4a"_s}));
        const std::optional<DecodedAudio> audio = decodeAudio(QDir(named).filePath(u"recording.m4a"_s));
        QVERIFY(audio && audio->rate > 0);
        QVERIFY2(std::abs(double(audio->sampleCount) / audio->rate - 3.0) < 0.1,
                 qPrintable(QString::number(double(audio->sampleCount) / audio->rate)));

        QVERIFY(logged(u"[MeetingRecording] Left as it is, process "_s + holding.mid(5) + u" records it: "_s + held));
        QCOMPARE(filesIn(held), (QStringList{u"mic.wav"_s, u"system.wav"_s}));

        m_app.terminate();
        QVERIFY(m_app.waitForFinished(kWaitMs));
    }
};

QTEST_MAIN(MeetingRecoveryDesktopTest)
#include "MeetingRecoveryDesktop.moc"
