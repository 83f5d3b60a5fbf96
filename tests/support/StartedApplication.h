#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <utility>

// A desktop application started for one test in the C.UTF-8 locale, its output dropped, and ended with the
// test: asked to end, then killed if it does not within five seconds.
class StartedApplication
{
public:
    explicit StartedApplication(const QString &program, const QStringList &arguments,
                                const QList<std::pair<QString, QString>> &extraEnvironment = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        for (const auto &[name, value] : extraEnvironment)
            environment.insert(name, value);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
    }
    ~StartedApplication()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    StartedApplication(const StartedApplication &) = delete;
    StartedApplication &operator=(const StartedApplication &) = delete;

    QProcess process;
};
