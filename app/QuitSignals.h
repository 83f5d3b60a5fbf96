#pragma once

#include "platform/FileDescriptor.h"

#include <QObject>

#include <memory>

class QSocketNotifier;

// Turns SIGTERM (log-out, shut-down), SIGINT and SIGHUP into the same orderly quit as "Quit Quorvel":
// the handler only writes the signal's number to a pipe of its own, and the event loop reads it and
// emits received(). One instance at a time; the default handlers come back when it goes.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // False when the pipe or a handler could not be set up (the signals then end the process as before).
    [[nodiscard]] bool isActive() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    FileDescriptor m_readEnd;
    FileDescriptor m_writeEnd; // the handler writes to it by number
    std::unique_ptr<QSocketNotifier> m_notifier;
};
