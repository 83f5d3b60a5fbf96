#include "FakeProcessLauncher.h"

std::optional<ProcessLauncher::LaunchFailure> FakeProcessLauncher::startDetached(const QString &program,
                                                                                 const QStringList &arguments)
{
    m_launches.append({program, arguments});
    return m_failure;
}
