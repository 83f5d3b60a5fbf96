#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <QFile>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class Clock;
class QNetworkReply;
class ScheduledCall;
class SystemClock;

// One published model file: its name in the repository, its size and SHA-256.
struct ModelSource {
    QString fileName;
    qint64 size = 0;
    QByteArray sha256Hex;
};

// Fetches a model file from the public model repository into the user's cache folder: redirects followed,
// a partial download resumed with a Range request, size and checksum verified, and the file renamed into
// place atomically. A present, verified file is used without touching the network. A download that slows
// below the minimum rate is given up (its bytes kept to resume from), as is one that fails.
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

    // Fewer bytes than this within one window and the download is given up.
    static constexpr qint64 kMinimumBytesPerWindow = 64 * 1024;
    static constexpr std::chrono::milliseconds kRateWindow{60'000};

    // `repositoryUrl`: files are fetched from "<repositoryUrl>/<fileName>". `clock` times the minimum rate
    // (the system's when none is given).
    ModelDownloader(QUrl repositoryUrl, QString cacheFolder, Clock *clock = nullptr, QObject *parent = nullptr);
    ~ModelDownloader() override;

    // "$XDG_CACHE_HOME/quorvel/models" (~/.cache/quorvel/models).
    [[nodiscard]] static QString defaultCacheFolder();
    [[nodiscard]] static QUrl defaultRepositoryUrl();
    // The published file that stands for a model variant name; none for an unknown variant.
    [[nodiscard]] static std::optional<ModelSource> sourceForVariant(const QString &variant);

    [[nodiscard]] QCoro::Task<Outcome> ensureModel(ModelSource source, Progress progress = {});

    // For quitting, which never waits for a checksum (a large model takes seconds): the check under way
    // ends at its next block, as does every later one, and counts as neither a match nor a mismatch: the
    // file stays where it is, unverified, and is checked again at the next start. Safe from any thread.
    void stop() { m_stopping.request_stop(); }
    // What an ensureModel() whose check was stopped fails with.
    static inline const QString stoppedError = QStringLiteral("The model's checksum was not finished: stopped for quitting");

    [[nodiscard]] QString pathFor(const ModelSource &source) const;
    [[nodiscard]] QUrl fileUrl(const ModelSource &source) const;

private:
    [[nodiscard]] QCoro::Task<Outcome> download(ModelSource source, Progress progress);
    // Checks the whole partial file and renames it into place.
    [[nodiscard]] QCoro::Task<Outcome> checkAndPlace(ModelSource source);

    QUrl m_repositoryUrl;
    QString m_cacheFolder;
    std::unique_ptr<SystemClock> m_ownClock;
    Clock *m_clock;
    QNetworkAccessManager m_network;
    std::stop_source m_stopping;
};

// One GET of a model file into its ".part" file, resuming at the bytes already there.
class ModelTransfer : public QObject
{
    Q_OBJECT
public:
    ModelTransfer(QString partPath, qint64 expectedSize, ModelDownloader::Progress progress, Clock &clock);
    ~ModelTransfer() override;

    bool start(QNetworkAccessManager &network, const QUrl &url);
    [[nodiscard]] const QString &error() const { return m_error; }
    // Whether the answer said how long it was: a shorter file that ended cleanly without saying so may
    // only have been cut off, and is resumed rather than thrown away.
    [[nodiscard]] bool lengthAnnounced() const { return m_lengthAnnounced; }

Q_SIGNALS:
    void finished();

private:
    void request();
    void receive();
    [[nodiscard]] bool rangeStartsAtOffset() const;
    void startOver();
    void stopOverlong();
    void checkRate();
    void complete();

    QString m_partPath;
    QFile m_part;
    qint64 m_expectedSize;
    qint64 m_offset = 0;
    bool m_started = false;
    bool m_writing = false;
    bool m_lengthAnnounced = false;
    bool m_startedOver = false;
    ModelDownloader::Progress m_progress;
    Clock &m_clock;
    QNetworkAccessManager *m_network = nullptr;
    QUrl m_url;
    std::unique_ptr<QNetworkReply> m_reply;
    std::unique_ptr<ScheduledCall> m_rateCheck;
    qint64 m_arrived = 0;            // bytes of this transfer's answers so far
    qint64 m_arrivedAtLastCheck = 0;
    QString m_error;
};
