#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>

// The home an onboarding leaves, for the real application started by a test: only its settings (0700 folders,
// a 0600 file) in `home`, and the environment that points it there, with `runtime` as its runtime folder and
// no XDG folder or instance name of the test's. False when the home could not be made.
[[nodiscard]] inline bool makeOnboardedHome(const QString &home, const QString &runtime, QProcessEnvironment &environment)
{
    const QString settingsFolder = QDir(home).filePath(QStringLiteral(".config/Quorvel"));
    const QString settingsFile = settingsFolder + QStringLiteral("/Quorvel.ini");
    if (!QDir().mkpath(settingsFolder))
        return false;
    for (const QString &folder : {QDir(home).filePath(QStringLiteral(".config")), settingsFolder}) {
        if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
    }
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
    }
    if (!QFile::setPermissions(settingsFile, QFile::ReadOwner | QFile::WriteOwner))
        return false;

    environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "QUORVEL_INSTANCE_NAME"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return true;
}
