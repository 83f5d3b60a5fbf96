#pragma once

// The real quorvel binary ($QUORVEL_BINARY) in the desktop session the test runs in, run as a user runs it:
// the session's own home and display, the onboarding done, signed in to loopback fakes of the product and
// hosted backends (the cloud road), the session's PulseAudio as its microphone. What it logs is kept for the
// test to read. The desktop tests of a dictation as the user meets it are built on this.

#include "FakeCloudPeers.h"
#include "FakeHttpServer.h"

#include "platform/Clock.h"
#include "platform/auth/SupabaseAuthClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <unistd.h>

#include <functional>

class RunningQuorvel
{
public:
    static constexpr int kWaitMs = 60000;
    // What the backend makes of every dictation: the text the user must find pasted.
    static inline const QString kDictation = QStringLiteral(u"H\u00e9llo w\u00f6rld \u2014 test \u2713");

    RunningQuorvel()
    {
        m_cloud.auth.addUser(kEmail, kPassword);
        m_cloud.backend.setBalanceUnits(50000);
        m_cloud.backend.setDictation(QStringLiteral("hello world test"), kDictation);
    }

    ~RunningQuorvel()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(kWaitMs))
                m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    RunningQuorvel(const RunningQuorvel &) = delete;
    RunningQuorvel &operator=(const RunningQuorvel &) = delete;

    // Signs the user in (the session kept where the application looks for it), marks the onboarding done,
    // starts the binary and waits until its start-up has ended in cloud mode and its key watch listens.
    [[nodiscard]] bool start()
    {
        if (!signIn())
            return false;
        {
            QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvel"),
                               QStringLiteral("Quorvel"));
            settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        }
        QProcessEnvironment environment = m_environment;
        // Cloud mode needs no speech model: never fetch one, from anywhere.
        environment.insert(QStringLiteral("QUORVEL_MODEL_BASE_URL"), FakeHttpServer::refusingUrl().toString());
        environment.insert(QStringLiteral("QUORVEL_INSTANCE_NAME"),
                           QDir::temp().filePath(QStringLiteral("quorvel-test-%1").arg(QCoreApplication::applicationPid())));
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_log += QString::fromUtf8(m_process.readAllStandardError()); });
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_log += QString::fromUtf8(m_process.readAllStandardOutput()); });
        m_process.start(qEnvironmentVariable("QUORVEL_BINARY"), {});
        if (!m_process.waitForStarted(kWaitMs))
            return false;
        // The role key starts nothing while the start-up still loads the local model, which ends here in the
        // refused download.
        return waitFor([this] {
            return m_log.contains(QStringLiteral("[STARTUP] Signed in with credits")) && m_log.contains(QStringLiteral("Event tap created"))
                && (m_log.contains(QStringLiteral("[LocalWhisper] LOAD FAILED"))
                    || m_log.contains(QStringLiteral("[LocalWhisper] Model loaded successfully!")));
        });
    }

    // Points HOME and the XDG folders of this process, and so of the applications it starts, at private
    // folders of their own in `root`: the X11 desktop shares this machine's home. False when one could not be
    // made.
    [[nodiscard]] static bool useOwnHome(const QString &root)
    {
        for (const auto &[name, folder] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                           {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                           {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"}}) {
            const QString path = QDir(root).filePath(QString::fromLatin1(folder));
            if (!QDir().mkpath(path) || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
                return false;
            qputenv(name, QFile::encodeName(path));
        }
        return true;
    }

    // The environment the application starts with: this process's own unless changed before start().
    [[nodiscard]] QProcessEnvironment &environment() { return m_environment; }
    [[nodiscard]] QProcess &process() { return m_process; }
    [[nodiscard]] FakeCloudPeers &cloud() { return m_cloud; }

    // Everything the application logged so far.
    [[nodiscard]] const QString &log()
    {
        QCoreApplication::processEvents();
        return m_log;
    }
    [[nodiscard]] int logCount(const QString &line) { return int(log().count(line)); }

    // Dictations that reached their end on the cloud road.
    [[nodiscard]] int dictationsDone() { return logCount(QStringLiteral("[PIPELINE] Dictate complete")); }

    // Taps the role key until the application hears it: a compositor may take a moment after the key was
    // given to Quorvel before it reports it (KWin). The tap's recording is too short to be transcribed; true
    // once it has been dropped.
    [[nodiscard]] bool tapRoleKeyUntilHeard(const std::function<void()> &press, const std::function<void()> &release)
    {
        const QString heard = QStringLiteral("fn DOWN");
        const int before = logCount(heard);
        const bool tapped = waitFor([&] {
            press();
            release();
            return waitFor([&] { return logCount(heard) > before; }, 2000);
        });
        return tapped && waitFor([this] { return logCount(QStringLiteral("[PIPELINE] Recording too short")) > 0; });
    }

    // Holds the role key (`press`) until the recording holds `seconds` of audio, then lets go (`release`);
    // true when the recording grew that long. The recording is read from the application's temporary folder.
    [[nodiscard]] bool holdRoleKey(const std::function<void()> &press, const std::function<void()> &release,
                                   double seconds = 1.4)
    {
        const QStringList earlier = recordingNames();
        press();
        const bool long_ = waitForRecording(earlier, seconds);
        release();
        return long_;
    }

    // The recordings in the application's temporary folder now.
    [[nodiscard]] static QStringList recordingNames() { return recordings().keys(); }
    // That folder: "quorvel" in the runtime folder, else "quorvel-<uid>" in the temporary one.
    [[nodiscard]] static QString recordingFolder()
    {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        return runtime.isEmpty() ? QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-%1").arg(::getuid()))
                                 : runtime + QStringLiteral("/quorvel");
    }

    // Waits until a recording not among `earlier` holds `seconds` of audio.
    [[nodiscard]] bool waitForRecording(const QStringList &earlier, double seconds)
    {
        // 16 kHz mono 16-bit after a 44-byte header.
        const qint64 bytes = 44 + qint64(seconds * 32000);
        return waitFor([&] {
            const QMap<QString, qint64> now = recordings();
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                if (!earlier.contains(it.key()) && it.value() >= bytes)
                    return true;
            }
            return false;
        });
    }

    // Waits for `condition` while this process answers its peers; false after the bound.
    template<typename Condition>
    [[nodiscard]] bool waitFor(Condition condition, int boundMs = kWaitMs)
    {
        return QTest::qWaitFor([&] { return (QCoreApplication::processEvents(), condition()); }, boundMs);
    }

    // Ends the application as a crash would not: true when it exited by itself (no signal) within the
    // bound.
    [[nodiscard]] bool exitedWithoutCrash()
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(kWaitMs))
            return false;
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_process.exitStatus() == QProcess::NormalExit;
    }

private:
    static inline const QString kEmail = QStringLiteral("ada@example.com");
    static inline const QString kPassword = QStringLiteral("lovelace-1815");

    bool signIn()
    {
        SystemClock clock;
        const auto client = makeSupabaseAuthClient(QUrl(qEnvironmentVariable("SUPABASE_URL")),
                                                   qEnvironmentVariable("SUPABASE_ANON_KEY"), clock);
        const auto session = QCoro::waitFor(client->signInWithPassword(kEmail, kPassword));
        return session.ok();
    }

    // The recordings in the application's temporary folder, by name, with their sizes.
    static QMap<QString, qint64> recordings()
    {
        QMap<QString, qint64> sizes;
        const QFileInfoList files = QDir(recordingFolder()).entryInfoList({QStringLiteral("*.wav")}, QDir::Files);
        for (const QFileInfo &file : files)
            sizes.insert(file.fileName(), file.size());
        return sizes;
    }

    FakeCloudPeers m_cloud;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    QProcess m_process;
    QString m_log;
};
