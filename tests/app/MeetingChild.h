#pragma once

// The application as main() wires it (tests/app/MeetingFaultChild.cpp), started by a desktop test as a process
// of its own on a PulseAudio server of the test's own; only those processes are ever ended, by their PIDs.
#include "FakeHttpServer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>

namespace MeetingChild {

using namespace Qt::StringLiterals;

inline constexpr int kWaitMs = 30000;
// How long quitting may take, whatever the start-up is busy with.
inline constexpr int kQuitMs = 10000;
// What the microphone's recording holds a second (16 kHz mono, 16-bit).
inline constexpr qint64 kBytesPerSecond = 16000 * 2;
// The account the loopback backend signs in.
inline const QString kEmail = u"grace@example.com"_s;
inline const QString kPassword = u"hopper-1906"_s;

// An environment variable for the application the test starts, for as long as it lives; then as it was.
class ChildVariable
{
public:
    ChildVariable(const char *name, const QString &value)
        : m_name(name)
    {
        if (qEnvironmentVariableIsSet(m_name))
            m_before = qgetenv(m_name);
        qputenv(m_name, value.toUtf8());
    }
    ~ChildVariable()
    {
        if (m_before)
            qputenv(m_name, *m_before);
        else
            qunsetenv(m_name);
    }
    ChildVariable(const ChildVariable &) = delete;
    ChildVariable &operator=(const ChildVariable &) = delete;

private:
    const char *m_name;
    std::optional<QByteArray> m_before;
};

// A PulseAudio server of the test's own, as scripts/with-desktop builds the session's: the null sink "spk"
// whose monitor is the default microphone ("virtmic"), the null sink "out" as the default output, and a
// reader kept on each so that a new recording hears at once.
class PrivatePulseServer
{
public:
    PrivatePulseServer()
    {
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.setStandardOutputFile(m_dir.filePath(u"pulse.log"_s));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PULSE_RUNTIME_PATH"_s, m_dir.path());
        environment.insert(u"PULSE_STATE_PATH"_s, m_dir.path());
        // Not the session's server nor its bus, where the session's server holds the name a second one wants.
        environment.remove(u"PULSE_SERVER"_s);
        environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        m_server.setProcessEnvironment(environment);
        m_server.start(u"pulseaudio"_s, {u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"-n"_s,
                                         u"--disallow-exit=false"_s,
                                         u"--load=module-native-protocol-unix auth-anonymous=1 socket="_s + socket(),
                                         u"--load=module-null-sink sink_name=spk"_s,
                                         u"--load=module-null-sink sink_name=out"_s});
        if (!m_server.waitForStarted(kWaitMs))
            return;
        const bool up = QTest::qWaitFor([this] { return pactl({u"info"_s}); }, kWaitMs);
        m_ready = up && pactl({u"load-module"_s, u"module-remap-source"_s, u"master=spk.monitor"_s, u"source_name=virtmic"_s})
                  && pactl({u"set-default-sink"_s, u"out"_s}) && pactl({u"set-default-source"_s, u"virtmic"_s});
        if (!m_ready) {
            QFile log(m_dir.filePath(u"pulse.log"_s));
            if (log.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "pulseaudio did not come up:\n%s\n", log.readAll().constData());
        }
        for (auto [reader, device] : {std::pair{&m_micReader, u"virtmic"_s}, std::pair{&m_outReader, u"out.monitor"_s}}) {
            reader->setProcessEnvironment(clientEnvironment());
            reader->setStandardOutputFile(QProcess::nullDevice());
            reader->start(u"parec"_s, {u"--latency-msec=20"_s, u"-d"_s, device});
        }
    }
    ~PrivatePulseServer()
    {
        for (QProcess *process : {&m_speech, &m_micReader, &m_outReader, &m_server}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kWaitMs);
            }
        }
    }

    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] QString socket() const { return m_dir.filePath(u"native"_s); }
    [[nodiscard]] QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PULSE_SERVER"_s, u"unix:"_s + socket());
        return environment;
    }
    // Speech into the microphone's sink, for as long as the test runs.
    void playSpeech()
    {
        m_speech.setProcessEnvironment(clientEnvironment());
        m_speech.start(u"paplay"_s, {u"-d"_s, u"spk"_s, qEnvironmentVariable("QUORVEL_TEST_DATA") + u"/speech-en-11s.wav"_s});
    }
    // The server dies as a crashed one does.
    void kill()
    {
        m_server.kill();
        m_server.waitForFinished(kWaitMs);
    }

private:
    bool pactl(const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(clientEnvironment());
        process.start(u"pactl"_s, arguments);
        return process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    QProcess m_server, m_micReader, m_outReader, m_speech;
    bool m_ready = false;
};

// What of the application's output a test reads as its lines: the console (standard output), or the log too.
enum class Output { console, consoleAndLog };

// The application with a meeting or a dictation under way, and the lines it says.
class Application
{
public:
    Application(const PrivatePulseServer &pulse, const QString &mode, const QStringList &arguments = {},
                Output output = Output::console)
    {
        m_process.setProcessEnvironment(pulse.clientEnvironment());
        m_process.setProcessChannelMode(output == Output::console ? QProcess::ForwardedErrorChannel
                                                                  : QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_lines.append(line);
                std::fprintf(stderr, "application: %s\n", qPrintable(line));
            }
        });
        m_process.start(qEnvironmentVariable("QUORVEL_MEETING_CHILD"), QStringList{mode} + arguments);
    }
    ~Application()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    QProcess &process() { return m_process; }
    // Quits it as "Quit Quorvel" does (a line "quit"), or as a log-out does (SIGTERM): whether it then ended
    // normally, with exit code 0, within the time quitting may take. Prints the time it took.
    [[nodiscard]] bool quitsCleanly(bool signal = false)
    {
        QElapsedTimer quitting;
        quitting.start();
        if (signal)
            m_process.terminate();
        else
            m_process.write("quit\n");
        const bool ended = m_process.waitForFinished(kQuitMs);
        m_quitMs = quitting.elapsed();
        qInfo("quit in %lld ms", m_quitMs);
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    // How long the last quitsCleanly() took, in milliseconds.
    [[nodiscard]] qint64 quitMs() const { return m_quitMs; }
    [[nodiscard]] bool said(const QString &prefix) const { return !lineStarting(prefix).isNull(); }
    [[nodiscard]] QString lineStarting(const QString &prefix) const
    {
        for (const QString &line : m_lines)
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        return {};
    }
    [[nodiscard]] const QStringList &lines() const { return m_lines; }

private:
    QProcess m_process;
    QStringList m_lines;
    qint64 m_quitMs = 0;
};

// The application in `mode` on a sound server of the test's own that plays speech to the microphone; the
// application is not started when the server does not come up.
class RunningApplication
{
public:
    explicit RunningApplication(const QString &mode, const QStringList &arguments = {}, Output output = Output::console)
    {
        // The start-up downloads the speech model: from nowhere, unless the test serves it.
        if (qEnvironmentVariableIsEmpty("QUORVEL_MODEL_BASE_URL"))
            m_noModel.emplace("QUORVEL_MODEL_BASE_URL", FakeHttpServer::refusingUrl().toString());
        if (!m_pulse.isReady())
            return;
        m_pulse.playSpeech();
        m_app.emplace(m_pulse, mode, arguments, output);
    }

    [[nodiscard]] bool isReady() const { return m_app.has_value(); }
    PrivatePulseServer &pulse() { return m_pulse; }
    Application &app() { return *m_app; }

private:
    std::optional<ChildVariable> m_noModel;
    PrivatePulseServer m_pulse;
    std::optional<Application> m_app;
};

} // namespace MeetingChild
