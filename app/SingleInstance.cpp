#include "app/SingleInstance.h"

#include "platform/PrivateFiles.h"
#include "platform/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kConnectTimeoutMs = 500;
constexpr int kTransferTimeoutMs = 2000;
constexpr qint64 kMaxMessageBytes = 64 * 1024;
} // namespace

QString SingleInstance::defaultName()
{
    const QString overridden = qEnvironmentVariable("QUORVEL_INSTANCE_NAME");
    if (!overridden.isEmpty())
        return overridden;
    const QString runtimeDir = usableRuntimeFolder();
    if (!runtimeDir.isEmpty())
        return QDir::cleanPath(runtimeDir + u"/quorvel-instance.socket");
    // In the shared temporary folder anyone could listen on a predictable name first and receive our
    // links, so the socket lives in a folder of our own that nobody else can enter.
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-%1-instance").arg(::geteuid()));
    QString why;
    if (claimOwnFolder(folder, &why))
        return QDir(folder).filePath(QStringLiteral("instance.socket"));
    // Someone else holds that name: the user's own data folder, which nobody else can enter, has a place
    // for it. Never an abstract socket (anyone may bind its name first) nor the current folder.
    const QString quorvelData =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("Quorvel"));
    const QString ownFolder = QDir(quorvelData).filePath(QStringLiteral("instance"));
    QString ownWhy;
    if (makePrivateFolder(quorvelData) && claimOwnFolder(ownFolder, &ownWhy)) {
        qWarning("Not using %s for the instance socket: %s; using %s", qUtf8Printable(folder), qUtf8Printable(why),
                 qUtf8Printable(ownFolder));
        return QDir(ownFolder).filePath(QStringLiteral("instance.socket"));
    }
    qWarning("Not using %s for the instance socket: %s; nor %s: %s", qUtf8Printable(folder), qUtf8Printable(why),
             qUtf8Printable(ownFolder), qUtf8Printable(ownWhy.isEmpty() ? QStringLiteral("cannot be made") : ownWhy));
    return {};
}

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
{
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            readConnection(socket);
    });
}

bool SingleInstance::forwardToRunningInstance(const QStringList &arguments)
{
    if (m_name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    // Only our own instance gets the arguments: links carry what a payment page passed on.
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
        || peer.uid != ::geteuid()) {
        qWarning("The instance socket %s is served by user %d, not by us: starting as the first instance",
                 qUtf8Printable(m_name), length == sizeof peer ? int(peer.uid) : -1);
        socket.abort();
        return false;
    }
    // One argument per line; an empty message is a plain reopen.
    QByteArray message;
    for (const QString &argument : arguments)
        message += argument.toUtf8().replace('\n', ' ') + '\n';
    socket.write(message);
    socket.flush();
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kTransferTimeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    if (m_name.isEmpty()) {
        qWarning("Cannot listen for further starts: no private place for the instance socket");
        return false;
    }
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server.listen(m_name))
        return true;
    // A socket left behind by a crashed instance: nobody answered forwardToRunningInstance, so take it over.
    // Only a socket: whatever else stands there is not ours to remove.
    const QString path = m_server.fullServerName().isEmpty() ? m_name : m_server.fullServerName();
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode))
        QLocalServer::removeServer(m_name);
    if (m_server.listen(m_name))
        return true;
    // The application runs on, but a second start cannot find it and becomes a second application.
    qWarning("Cannot listen for further starts at %s: %s", qUtf8Printable(path), qUtf8Printable(m_server.errorString()));
    return false;
}

void SingleInstance::readConnection(QLocalSocket *socket)
{
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
        buffer->append(socket->readAll());
        if (buffer->size() > kMaxMessageBytes)
            socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        socket->deleteLater();
        if (buffer->size() > kMaxMessageBytes)
            return;
        QStringList arguments;
        for (const QByteArray &line : buffer->split('\n')) {
            if (!line.isEmpty())
                arguments << QString::fromUtf8(line);
        }
        Q_EMIT argumentsReceived(arguments);
    });
}
