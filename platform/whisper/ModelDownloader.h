#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <QFile>

#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

// One published model file: its name in the repository, its size and SHA-256.
struct ModelSource {
    QString fileName;
    qint64 size = 0;
    QByteArray sha256Hex;
};

// Fetches a model file from the public model repository into the user's cache folder: redirects followed,
// a partial download resumed with a Range request, size and checksum verified, and the file renamed into
// place atomically. A present, verified file is used without touching the network.
class ModelDownloader : public QObject
{
    Q_OBJECT
public:
    struct Outcome {
        std::optional<QString> path; // the verified model file
        QString error;
    };
    // The bytes of the file so far and its expected size: first when the transfer starts (a resumed one at
    // the bytes already there), then as bytes arrive.
    using Progress = std::function<void(qint64 received, qint64 total)>;

    // `repositoryUrl`: files are fetched from "<repositoryUrl>/<fileName>".
    ModelDownloader(QUrl repositoryUrl, QString cacheFolder, QObject *parent = nullptr);

    // "$XDG_CACHE_HOME/quorvel/models" (~/.cache/quorvel/models).
    [[nodiscard]] static QString defaultCacheFolder();
    [[nodiscard]] static QUrl defaultRepositoryUrl();
    // The published file that stands for a model variant name; none for an unknown variant.
    [[nodiscard]] static std::optional<ModelSource> sourceForVariant(const QString &variant);

    [[nodiscard]] QCoro::Task<Outcome> ensureModel(ModelSource source, Progress progress = {});

    [[nodiscard]] QString pathFor(const ModelSource &source) const;
    [[nodiscard]] QUrl fileUrl(const ModelSource &source) const;

private:
    [[nodiscard]] QCoro::Task<Outcome> download(ModelSource source, Progress progress);

    QUrl m_repositoryUrl;
    QString m_cacheFolder;
    QNetworkAccessManager m_network;
};

// One GET of a model file into its ".part" file, resuming at the bytes already there.
class ModelTransfer : public QObject
{
    Q_OBJECT
public:
    ModelTransfer(QString partPath, qint64 expectedSize, ModelDownloader::Progress progress);
    ~ModelTransfer() override;

    bool start(QNetworkAccessManager &network, const QUrl &url);
    [[nodiscard]] const QString &error() const { return m_error; }

Q_SIGNALS:
    void finished();

private:
    void receive();
    void stopOverlong();
    void complete();

    QFile m_part;
    qint64 m_expectedSize;
    qint64 m_offset = 0;
    bool m_started = false;
    bool m_writing = false;
    ModelDownloader::Progress m_progress;
    std::unique_ptr<QNetworkReply> m_reply;
    QString m_error;
};
