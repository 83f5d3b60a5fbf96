#pragma once

#include "platform/ProcessLauncher.h"

#include <QList>

// Records every launch instead of starting anything; a test can make launches fail.
class FakeProcessLauncher final : public ProcessLauncher
{
public:
    struct Launch {
        QString program;
        QStringList arguments;
    };

    [[nodiscard]] std::optional<LaunchFailure> startDetached(const QString &program,
                                                             const QStringList &arguments) override;

    // When set, every later launch is recorded and then reported as failed with this description.
    void failWith(QString description) { m_failure = LaunchFailure{std::move(description)}; }

    [[nodiscard]] const QList<Launch> &launches() const { return m_launches; }

private:
    QList<Launch> m_launches;
    std::optional<LaunchFailure> m_failure;
};
