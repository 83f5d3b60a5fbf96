#include "platform/auth/SessionStore.h"

#include "platform/BoundedFile.h"
#include "platform/Logging.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QUORVEL_LOGGING_CATEGORY(lcAuthStore, "AuthStore")

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QString kKeychainService = u"com.quorvel.app"_s;
const QString kSecretServiceName = u"org.freedesktop.secrets"_s;

// A keychain job that never answers (a hung Secret Service) must not hold the session forever.
constexpr auto kKeychainTimeout = 30s;

struct JobDeleter {
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};
template<typename JobType>
using JobPtr = std::unique_ptr<JobType, JobDeleter>;

template<typename JobType>
JobPtr<JobType> makeJob(const QString &key)
{
    JobPtr<JobType> job(new JobType(kKeychainService));
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // never a plain-text copy beside the keyring
    job->setKey(key);
    return job;
}

// Starts the job and waits for it; false when it did not finish in time.
QCoro::Task<bool> runJob(QKeychain::Job *job)
{
    bool finishedAtOnce = false;
    const auto early = QObject::connect(job, &QKeychain::Job::finished, job, [&finishedAtOnce] { finishedAtOnce = true; });
    job->start();
    QObject::disconnect(early);
    if (finishedAtOnce)
        co_return true;
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, kKeychainTimeout);
    co_return finished.has_value();
}

bool secretServiceAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(kSecretServiceName).value())
        return true;
    const QStringList activatable = bus.interface()->activatableServiceNames().value();
    return activatable.contains(kSecretServiceName);
}

} // namespace

FileSessionStore::FileSessionStore(QString filePath)
    : m_filePath(std::move(filePath))
{
}

QCoro::Task<std::optional<QByteArray>> FileSessionStore::read()
{
    removeLeftoverSaves();
    BoundedFileRead stored = readBoundedRegularFile(m_filePath, kSmallFileMaxBytes);
    if (!stored.bytes && !stored.missing)
        qCWarning(lcAuthStore, "Cannot read the stored session: %s", qUtf8Printable(stored.error));
    co_return std::move(stored.bytes);
}

void FileSessionStore::removeLeftoverSaves() const
{
    // A save cut short (the process killed between writing and renaming) leaves QSaveFile's temporary
    // "<name>.XXXXXX" beside the session file, holding the tokens: nothing will ever rename it into place.
    const QFileInfo session(m_filePath);
    const QDir folder = session.absoluteDir();
    const QRegularExpression leftover(u"^"_s + QRegularExpression::escape(session.fileName()) + u"\\.[A-Za-z0-9]{6}$"_s);
    const QStringList candidates = folder.entryList({session.fileName() + u".*"_s}, QDir::Files | QDir::Hidden);
    for (const QString &name : candidates) {
        if (leftover.match(name).hasMatch())
            QFile::remove(folder.filePath(name));
    }
}

QCoro::Task<bool> FileSessionStore::write(QByteArray bytes)
{
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    // The temporary file starts with the old file's mode; narrow it before a byte of the session is in it.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly) || file.write(bytes) != bytes.size()
        || !file.commit()) {
        qCWarning(lcAuthStore, "Cannot store the session: %s", qUtf8Printable(file.errorString()));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> FileSessionStore::remove()
{
    QFile file(m_filePath);
    co_return !file.exists() || file.remove();
}

KeychainSessionStore::KeychainSessionStore(QString key)
    : m_key(std::move(key))
{
}

QCoro::Task<std::optional<QByteArray>> KeychainSessionStore::read()
{
    const auto job = makeJob<QKeychain::ReadPasswordJob>(m_key);
    if (!co_await runJob(job.get())) {
        qCWarning(lcAuthStore, "The Secret Service did not answer");
        co_return std::nullopt;
    }
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcAuthStore, "Cannot read the stored session: %s", qUtf8Printable(job->errorString()));
        co_return std::nullopt;
    }
    co_return job->binaryData();
}

QCoro::Task<bool> KeychainSessionStore::write(QByteArray bytes)
{
    const auto job = makeJob<QKeychain::WritePasswordJob>(m_key);
    job->setBinaryData(bytes);
    if (!co_await runJob(job.get()) || job->error() != QKeychain::NoError) {
        qCWarning(lcAuthStore, "Cannot store the session: %s", qUtf8Printable(job->errorString()));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> KeychainSessionStore::remove()
{
    const auto job = makeJob<QKeychain::DeletePasswordJob>(m_key);
    if (!co_await runJob(job.get()))
        co_return false;
    co_return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
}

QString sessionStorageKey(const QUrl &projectUrl)
{
    const QString host = projectUrl.host();
    return u"sb-"_s + host.section(u'.', 0, 0) + u"-auth-token"_s;
}

std::unique_ptr<SessionStore> makeSessionStore(const QUrl &projectUrl)
{
    const QString key = sessionStorageKey(projectUrl);
    if (secretServiceAvailable()) {
        qCInfo(lcAuthStore, "Session kept in the Secret Service");
        return std::make_unique<KeychainSessionStore>(key);
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Quorvel"_s;
    qCInfo(lcAuthStore, "No Secret Service: session kept in a private file in %s", qUtf8Printable(folder));
    return std::make_unique<FileSessionStore>(folder + u'/' + key + u".json"_s);
}
