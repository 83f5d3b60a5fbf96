#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

TestEnvironment::TestEnvironment()
{
    QStandardPaths::setTestModeEnabled(true);
    const QString root = m_dir.path();
    for (const char *sub : {"home", "config", "data", "cache", "runtime", "state"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", QFile::encodeName(root + u"/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + u"/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + u"/data"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + u"/cache"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(root + u"/state"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + u"/runtime"));
    QFile::setPermissions(root + u"/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Qt writes its OpenGL shader cache under HOME when the application ends, after this folder is gone: it would
    // make the folder again and leave it behind in the temporary folder after every run.
    qputenv("QT_DISABLE_SHADER_DISK_CACHE", "1");
    m_settings = reopenUserDefaults();
}

TestEnvironment::~TestEnvironment() = default;

std::unique_ptr<QSettings> TestEnvironment::reopenUserDefaults() const
{
    return std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("config/user-defaults.ini")), QSettings::IniFormat);
}

QString TestEnvironment::writeFile(const QString &relative, const QByteArray &bytes) const
{
    const QString filePath = path(relative);
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(filePath));
    return filePath;
}

void TestEnvironment::makeHostileFile(const QString &filePath, HostileFile kind)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    bool made = false;
    switch (kind) {
    case HostileFile::Fifo:
        made = ::mkfifo(QFile::encodeName(filePath).constData(), 0600) == 0;
        break;
    case HostileFile::EndlessDevice:
        made = QFile::link(QStringLiteral("/dev/zero"), filePath);
        break;
    case HostileFile::LargerThanOneMegabyte: {
        QFile file(filePath);
        const QByteArray bytes(1024 * 1024 + 1, '#');
        made = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        break;
    }
    case HostileFile::Invalid:
        break;
    }
    if (!made)
        qFatal("cannot make %s", qPrintable(filePath));
}

QString screenshotFolder()
{
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOTS",
                                                QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots"));
    QDir().mkpath(folder);
    return folder;
}

QByteArray sourceTreeFile(const QString &relative)
{
    const QString path = qEnvironmentVariable("QUORVEL_SOURCE_DIR") + u'/' + relative;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}
