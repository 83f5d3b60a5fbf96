#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Where the authentication client keeps the session between launches. The bytes hold the refresh token,
// so every store keeps them from other users.
class SessionStore
{
public:
    virtual ~SessionStore() = default;

    // The stored bytes; no value when nothing is stored or the store cannot be read.
    [[nodiscard]] virtual QCoro::Task<std::optional<QByteArray>> read() = 0;
    [[nodiscard]] virtual QCoro::Task<bool> write(QByteArray bytes) = 0;
    [[nodiscard]] virtual QCoro::Task<bool> remove() = 0;
};

// A file that only its owner may read or write (mode 0600), replaced atomically on every write.
class FileSessionStore final : public SessionStore
{
public:
    explicit FileSessionStore(QString filePath);

    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> read() override;
    [[nodiscard]] QCoro::Task<bool> write(QByteArray bytes) override;
    [[nodiscard]] QCoro::Task<bool> remove() override;

    [[nodiscard]] const QString &filePath() const { return m_filePath; }

private:
    void removeLeftoverSaves() const;

    QString m_filePath;
};

// One item of the Secret Service (through QtKeychain), under the application's service name.
class KeychainSessionStore final : public SessionStore
{
public:
    explicit KeychainSessionStore(QString key);

    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> read() override;
    [[nodiscard]] QCoro::Task<bool> write(QByteArray bytes) override;
    [[nodiscard]] QCoro::Task<bool> remove() override;

private:
    QString m_key;
};

// The name the session is kept under for a project: "sb-<first label of the host>-auth-token".
[[nodiscard]] QString sessionStorageKey(const QUrl &projectUrl);

// The Secret Service when the session bus has one, else a 0600 file in the application's data folder.
[[nodiscard]] std::unique_ptr<SessionStore> makeSessionStore(const QUrl &projectUrl);
