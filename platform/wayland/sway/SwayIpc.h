#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QtGlobal>

#include <optional>

// sway's IPC (the i3 protocol): messages framed as "i3-ipc", the payload's length and its type (both
// 32-bit, native order), then the JSON payload.
namespace SwayIpc {

enum MessageType : quint32 {
    RunCommand = 0,
    Subscribe = 2,
    GetTree = 4,
    GetConfig = 9,
    BindingEvent = 0x80000005,
};

struct Message {
    quint32 type = 0;
    QByteArray payload;
};

// The socket of the sway instance of this session ($SWAYSOCK); empty when none is named.
[[nodiscard]] QString socketPath();

[[nodiscard]] QByteArray frame(quint32 type, const QByteArray &payload);

// Takes the first complete message off the front of `buffer`; none while it holds only part of one.
// A buffer that does not start with the magic string is cleared and reported as none, with `broken` set.
[[nodiscard]] std::optional<Message> takeMessage(QByteArray &buffer, bool &broken);

// One request on a connection of its own, answered within `timeoutMs`; none when sway does not answer.
[[nodiscard]] std::optional<QJsonDocument> request(const QString &socketPath, quint32 type,
                                                   const QByteArray &payload = {}, int timeoutMs = 500);

} // namespace SwayIpc
