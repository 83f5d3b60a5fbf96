#include "app/SingleInstance.h"

#include <QLocalSocket>

#include <unistd.h>

namespace {
constexpr int kConnectTimeoutMs = 500;
constexpr int kTransferTimeoutMs = 2000;
constexpr qint64 kMaxMessageBytes = 64 * 1024;
} // namespace

QString SingleInstance::defaultName()
{
    const QString overridden = qEnvironmentVariable("QUORVEL_INSTANCE_NAME");
    return overridden.isEmpty() ? QStringLiteral("quorvel-%1").arg(::getuid()) : overridden;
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
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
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
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server.listen(m_name))
        return true;
    // A socket left behind by a crashed instance: nobody answered forwardToRunningInstance, so take it over.
    QLocalServer::removeServer(m_name);
    return m_server.listen(m_name);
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
