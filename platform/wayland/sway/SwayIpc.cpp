#include "platform/wayland/sway/SwayIpc.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

#include <cstring>

namespace {
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr qsizetype kHeaderSize = sizeof kMagic + 8;
// sway's tree of a busy desktop is a few hundred kilobytes; anything far larger is not sway talking.
constexpr quint32 kMaxPayload = 64 * 1024 * 1024;
} // namespace

QString SwayIpc::socketPath()
{
    return qEnvironmentVariable("SWAYSOCK");
}

QByteArray SwayIpc::frame(quint32 type, const QByteArray &payload)
{
    QByteArray message(kMagic, sizeof kMagic);
    const quint32 length = quint32(payload.size());
    message.append(reinterpret_cast<const char *>(&length), 4);
    message.append(reinterpret_cast<const char *>(&type), 4);
    message.append(payload);
    return message;
}

std::optional<SwayIpc::Message> SwayIpc::takeMessage(QByteArray &buffer, bool &broken)
{
    broken = false;
    if (buffer.size() < kHeaderSize)
        return std::nullopt;
    quint32 length = 0;
    quint32 type = 0;
    std::memcpy(&length, buffer.constData() + sizeof kMagic, 4);
    std::memcpy(&type, buffer.constData() + sizeof kMagic + 4, 4);
    if (std::memcmp(buffer.constData(), kMagic, sizeof kMagic) != 0 || length > kMaxPayload) {
        buffer.clear();
        broken = true;
        return std::nullopt;
    }
    if (buffer.size() < kHeaderSize + qsizetype(length))
        return std::nullopt;
    Message message{type, buffer.mid(kHeaderSize, length)};
    buffer.remove(0, kHeaderSize + length);
    return message;
}

std::optional<QJsonDocument> SwayIpc::request(const QString &socketPath, quint32 type, const QByteArray &payload,
                                              int timeoutMs)
{
    if (socketPath.isEmpty())
        return std::nullopt;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return std::nullopt;
    socket.write(frame(type, payload));
    QByteArray buffer;
    for (;;) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            return std::nullopt;
        buffer.append(socket.readAll());
        bool broken = false;
        if (const auto message = takeMessage(buffer, broken); message && message->type == type)
            return QJsonDocument::fromJson(message->payload);
        if (broken)
            return std::nullopt;
    }
}
