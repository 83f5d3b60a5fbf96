#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

// One Quorvel per user session. A second start hands its arguments (links such as
// "quorvel://payment-success", or nothing for a plain reopen) to the running instance and exits.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // "$XDG_RUNTIME_DIR/quorvel-instance.socket"; without a runtime folder "instance.socket" in the folder
    // "quorvel-<uid>-instance" of the temporary folder, which must be ours and closed to others; when it
    // is not (after a warning), in the folder "Quorvel/instance" of the user's data folder, held to the
    // same; or QUORVEL_INSTANCE_NAME when set (tests run instances of their own).
    [[nodiscard]] static QString defaultName();

    explicit SingleInstance(QString name, QObject *parent = nullptr);

    // True when a running instance took the arguments; the caller then exits. A socket served by another
    // user is not handed anything (false, after a warning).
    [[nodiscard]] bool forwardToRunningInstance(const QStringList &arguments);
    // Becomes the running instance; false (and a warning in the log) when the socket cannot be created.
    bool listen();

Q_SIGNALS:
    void argumentsReceived(const QStringList &arguments);

private:
    void readConnection(QLocalSocket *socket);

    QString m_name;
    QLocalServer m_server;
};
