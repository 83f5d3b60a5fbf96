#include "platform/whisper/ModelDownloader.h"

#include "platform/Async.h"
#include "platform/BoundedFile.h"
#include "platform/Clock.h"
#include "platform/Logging.h"
#include "platform/ToolkitCaches.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QUORVEL_LOGGING_CATEGORY(lcModelDownload, "ModelDownload")

namespace {

constexpr int kInactivityTimeoutMs = 60'000;

QString partPathFor(const QString &modelPath)
{
    return modelPath + u".part";
}

QString sizeMismatch(qint64 received, qint64 expected)
{
    return QStringLiteral("Downloaded model has %1 bytes, expected %2").arg(received).arg(expected);
}

QString sidecarPath(const QString &modelPath)
{
    return modelPath + u".sha256";
}

// The file's SHA-256 in hexadecimal, empty when it cannot be read; none when `stop` came first.
std::optional<QByteArray> sha256OfFile(const QString &path, const std::stop_token &stop)
{
    OwnFile found = openOwnFile(path, OwnFileAccess::read);
    QFile file;
    if (!found.isOpen() || !file.open(found.descriptor.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        if (stop.stop_requested())
            return std::nullopt;
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return QByteArray();
        if (got == 0)
            return hash.result().toHex();
        hash.addData(QByteArrayView(block.constData(), got));
    }
}

// Where a file found at the model's place that is not the model goes: one fixed name, so that a new one
// replaces the last and repeated starts never fill the disk.
QString setAsidePathFor(const QString &modelPath)
{
    return modelPath + u".set-aside";
}

// A regular file (not followed) of exactly `size` bytes.
bool isWholeRegularFile(const QString &path, qint64 size)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == size;
}

bool writeSidecar(const QString &modelPath, const QByteArray &sha256Hex)
{
    // Made anew (0600) and renamed over the old one rather than opened for writing: a FIFO in its place
    // would block the open.
    const OwnFolder cache = openOwnFolder(QFileInfo(modelPath).absolutePath());
    return !writeOwnFileAtomically(cache, QFileInfo(sidecarPath(modelPath)).fileName(), sha256Hex);
}

// The model cache, made 0700 when missing, as a folder of ours (OwnFolder.h); after a log line when not.
OwnFolder cacheFolder(const QString &path)
{
    OwnFolder folder = openOwnFolder(path, FolderAccess::create);
    if (!folder.isOpen())
        qCCritical(lcModelDownload, "Not using the model cache %s: it is %s", qUtf8Printable(path),
                   qUtf8Printable(folder.error));
    return folder;
}

QString notOursError(const OwnFolder &folder)
{
    return QStringLiteral("Cannot keep the model: %1").arg(folder.refusal());
}

} // namespace

ModelDownloader::ModelDownloader(QUrl repositoryUrl, QString cacheFolder, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_repositoryUrl(std::move(repositoryUrl))
    , m_cacheFolder(std::move(cacheFolder))
    , m_ownClock(clock ? nullptr : std::make_unique<SystemClock>())
    , m_clock(clock ? clock : m_ownClock.get())
{
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ModelDownloader::~ModelDownloader() = default;

QString ModelDownloader::defaultCacheFolder()
{
    // XDG_CACHE_HOME as the user set it (tests and sandboxed runs point it elsewhere), else ~/.cache.
    const QString cacheHome = movedUsersCacheRoot().value_or(qEnvironmentVariable("XDG_CACHE_HOME"));
    const QString base = cacheHome.isEmpty() ? QDir::homePath() + u"/.cache" : cacheHome;
    return base + u"/quorvel/models";
}

QUrl ModelDownloader::defaultRepositoryUrl()
{
    return QUrl(QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main"));
}

std::optional<ModelSource> ModelDownloader::sourceForVariant(const QString &variant)
{
    // "large-v3_turbo_954MB" names the large-v3-turbo model at about 954 MB. Of the published ggml files of
    // that model (q5_0 574 MB, q8_0 874 MB, f16 1.62 GB) the 8-bit one is nearest in size and, like the
    // named variant, keeps the weights at close to full precision.
    if (variant == u"large-v3_turbo_954MB") {
        return ModelSource{QStringLiteral("ggml-large-v3-turbo-q8_0.bin"), 874'188'075,
                           QByteArrayLiteral("317eb69c11673c9de1e1f0d459b253999804ec71ac4c23c17ecf5fbe24e259a1")};
    }
    return std::nullopt;
}

QString ModelDownloader::pathFor(const ModelSource &source) const
{
    return m_cacheFolder + u'/' + source.fileName;
}

QCoro::Task<ModelDownloader::Outcome> ModelDownloader::ensureModel(ModelSource source, Progress progress)
{
    if (source.fileName.isEmpty() || source.fileName.contains(u'/') || source.fileName.startsWith(u'.'))
        co_return Outcome{std::nullopt, QStringLiteral("Invalid model file name")};

    const QString path = pathFor(source);
    const OwnFolder cache = cacheFolder(m_cacheFolder);
    if (!cache.isOpen())
        co_return Outcome{std::nullopt, notOursError(cache)};
    const QFileInfo found(path);
    QString foundWrong;
    if (const std::optional<QString> refusal = refusalOfOwnEntry(cache, source.fileName)) {
        // A link, a FIFO, another user's file: never read, and not mistaken for a file with other bytes.
        foundWrong = QStringLiteral("the file found at %1 is %2").arg(path, *refusal);
    } else if (found.exists() && found.size() == source.size) {
        // Read at every start: never a blocking read of whatever stands there.
        const BoundedFileRead sidecar = readBoundedRegularFile(sidecarPath(path), 1024);
        if (sidecar.bytes && sidecar.bytes->trimmed() == source.sha256Hex)
            co_return Outcome{path, {}};
        // Present but never verified (copied in by hand, or an interrupted verification): check it once.
        qCInfo(lcModelDownload, "Checking the SHA-256 of %s (%lld bytes)", qUtf8Printable(path), source.size);
        auto hashing = onBackgroundPool([path, stop = m_stopping.get_token()] { return sha256OfFile(path, stop); });
        const std::optional<QByteArray> actual = co_await hashing;
        if (!actual)
            co_return Outcome{std::nullopt, stoppedError};
        if (*actual == source.sha256Hex) {
            writeSidecar(path, *actual);
            co_return Outcome{path, {}};
        }
        foundWrong = QStringLiteral("the file found at %1 had the expected size, %2 bytes, but not the expected "
                                    "SHA-256")
                         .arg(path)
                         .arg(source.size);
    } else if (found.exists()) {
        foundWrong = QStringLiteral("the file found at %1 had %2 bytes, expected %3")
                         .arg(path)
                         .arg(found.size())
                         .arg(source.size);
    }
    if (!foundWrong.isEmpty()) {
        // Never deleted: it may be the user's only copy of something. The download renames over this path,
        // so it must be out of the way first.
        const QString setAside = setAsidePathFor(path);
        if (const std::optional<QString> error =
                renameInside(cache, source.fileName, QFileInfo(setAside).fileName())) {
            co_return Outcome{std::nullopt,
                              QStringLiteral("%1, and it could not be moved to %2: %3").arg(foundWrong, setAside, *error)};
        }
        // It vouched for the file that is gone.
        (void)removeInside(cache, QFileInfo(sidecarPath(path)).fileName());
        foundWrong += QStringLiteral("; it was moved to %1").arg(setAside);
        qCWarning(lcModelDownload, "Model file not usable: %s; downloading it again", qUtf8Printable(foundWrong));
    }
    Outcome outcome;
    outcome = co_await download(std::move(source), std::move(progress));
    if (!outcome.path && !foundWrong.isEmpty())
        outcome.error += QStringLiteral("; ") + foundWrong;
    co_return outcome;
}

QCoro::Task<ModelDownloader::Outcome> ModelDownloader::download(ModelSource source, Progress progress)
{
    QPointer<ModelDownloader> self(this);
    const QString path = pathFor(source);
    const QString partPath = partPathFor(path);
    const OwnFolder cache = cacheFolder(m_cacheFolder);
    if (!cache.isOpen())
        co_return Outcome{std::nullopt, cache.missing || cache.error.startsWith(u"cannot be made")
                                            ? QStringLiteral("Cannot create the model cache folder %1").arg(m_cacheFolder)
                                            : notOursError(cache)};

    if (isWholeRegularFile(partPath, source.size)) {
        // Fetched whole by an earlier start that quit while checking it: checked now, not fetched again.
        Outcome placed;
        placed = co_await checkAndPlace(source);
        if (placed.path || placed.error == stoppedError)
            co_return placed;
        if (!self)
            co_return Outcome{std::nullopt, QStringLiteral("Cancelled")};
    }
    ModelTransfer transfer(partPathFor(path), source.size, std::move(progress), *m_clock);
    if (!transfer.start(m_network, fileUrl(source)))
        co_return Outcome{std::nullopt, transfer.error()};
    co_await qCoro(&transfer, &ModelTransfer::finished);
    if (!self)
        co_return Outcome{std::nullopt, QStringLiteral("Cancelled")};
    if (!transfer.error().isEmpty()) {
        // The partial file stays for the next attempt to resume from.
        qCWarning(lcModelDownload, "Download of %s failed: %s", qPrintable(source.fileName), qPrintable(transfer.error()));
        co_return Outcome{std::nullopt, transfer.error()};
    }
    const qint64 received = QFileInfo(partPath).size();
    if (received < source.size && !transfer.lengthAnnounced()) {
        // An answer of unknown length that ended early: what came is kept for the next attempt to resume.
        qCWarning(lcModelDownload, "Download of %s ended at %lld of %lld bytes; kept to resume", qPrintable(source.fileName),
                  received, source.size);
        co_return Outcome{std::nullopt, QStringLiteral("Model download ended early at %1 of %2 bytes").arg(received).arg(source.size)};
    }
    if (received != source.size) {
        QFile::remove(partPath);
        co_return Outcome{std::nullopt, sizeMismatch(received, source.size)};
    }
    Outcome placed;
    placed = co_await checkAndPlace(std::move(source));
    co_return placed;
}

QCoro::Task<ModelDownloader::Outcome> ModelDownloader::checkAndPlace(ModelSource source)
{
    const QString path = pathFor(source);
    const QString partPath = partPathFor(path);
    auto hashing = onBackgroundPool([partPath, stop = m_stopping.get_token()] { return sha256OfFile(partPath, stop); });
    const std::optional<QByteArray> actual = co_await hashing;
    if (!actual) // the whole file stays for the next start, which checks it
        co_return Outcome{std::nullopt, stoppedError};
    if (actual->isEmpty()) // not ours to remove: the transfer says why it cannot be written
        co_return Outcome{std::nullopt, QStringLiteral("Cannot read %1").arg(partPath)};
    if (*actual != source.sha256Hex) {
        QFile::remove(partPath);
        co_return Outcome{std::nullopt, QStringLiteral("Downloaded model does not match its checksum")};
    }
    // rename(2) replaces the old file atomically: readers see the old file or the new one, never a mix. Inside
    // the cache as it was judged, through its descriptor.
    const OwnFolder cache = cacheFolder(m_cacheFolder);
    if (!cache.isOpen())
        co_return Outcome{std::nullopt, notOursError(cache)};
    if (renameInside(cache, QFileInfo(partPath).fileName(), source.fileName))
        co_return Outcome{std::nullopt, QStringLiteral("Cannot move the model into place at %1").arg(path)};
    writeSidecar(path, *actual);
    qCInfo(lcModelDownload, "Model %s ready", qPrintable(source.fileName));
    co_return Outcome{path, {}};
}

QUrl ModelDownloader::fileUrl(const ModelSource &source) const
{
    return QUrl(m_repositoryUrl.toString() + u'/' + source.fileName);
}

ModelTransfer::ModelTransfer(QString partPath, qint64 expectedSize, ModelDownloader::Progress progress, Clock &clock)
    : m_partPath(std::move(partPath))
    , m_expectedSize(expectedSize)
    , m_progress(std::move(progress))
    , m_clock(clock)
{
}

ModelTransfer::~ModelTransfer() = default;

bool ModelTransfer::start(QNetworkAccessManager &network, const QUrl &url)
{
    // Whatever stands at the partial file's place is checked on what was opened, without blocking: a FIFO
    // there would block the writes (on the GUI thread), a link would lead them into another file.
    OwnFile part = openOwnFile(m_partPath, OwnFileAccess::create);
    if (!part.isOpen()) {
        m_error = QStringLiteral("Cannot write %1: %2").arg(m_partPath, part.error);
        return false;
    }
    ::fchmod(part.descriptor.get(), 0600); // what the user downloads is nobody else's business
    if (!m_part.open(part.descriptor.release(), QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        m_error = QStringLiteral("Cannot write %1: %2").arg(m_partPath, m_part.errorString());
        return false;
    }
    m_offset = m_part.size();
    if (m_offset >= m_expectedSize) { // nothing to resume from a partial file that is already too long
        m_part.resize(0);
        m_offset = 0;
    }
    m_part.seek(m_offset);
    m_network = &network;
    m_url = url;
    request();
    // A server that keeps the connection alive with a trickle never trips the transfer time-out.
    m_rateCheck = m_clock.callEvery(ModelDownloader::kRateWindow, this, [this] { checkRate(); });
    return true;
}

void ModelTransfer::request()
{
    if (m_progress)
        m_progress(m_offset, m_expectedSize);
    QNetworkRequest request(m_url);
    request.setTransferTimeout(kInactivityTimeoutMs);
    if (m_offset > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_offset) + '-');
        qCInfo(lcModelDownload, "Resuming %s at byte %lld", qPrintable(m_url.fileName()), m_offset);
    } else {
        qCInfo(lcModelDownload, "Downloading %s", qPrintable(m_url.fileName()));
    }
    m_started = false;
    m_reply.reset(m_network->get(request));
    connect(m_reply.get(), &QNetworkReply::readyRead, this, &ModelTransfer::receive);
    connect(m_reply.get(), &QNetworkReply::finished, this, &ModelTransfer::complete);
}

// "bytes <first>-<last>/<size>" with <first> the offset that was asked for.
bool ModelTransfer::rangeStartsAtOffset() const
{
    static const QRegularExpression shape(QStringLiteral("^bytes\\s+(\\d+)-\\d+/(\\d+|\\*)$"));
    const QRegularExpressionMatch match = shape.match(QString::fromLatin1(m_reply->rawHeader("Content-Range").trimmed()));
    return match.hasMatch() && match.captured(1).toLongLong() == m_offset;
}

// The server sent other bytes than those asked for: the partial file cannot be trusted to continue, so it
// is dropped and the whole file asked for once more.
void ModelTransfer::startOver()
{
    qCWarning(lcModelDownload, "%s: the server answered the resume at byte %lld with \"Content-Range: %s\"; starting "
              "again from the beginning", qPrintable(m_url.fileName()), m_offset, m_reply->rawHeader("Content-Range").constData());
    m_startedOver = true;
    QNetworkReply *abandoned = m_reply.release();
    abandoned->disconnect(this);
    abandoned->abort();
    abandoned->deleteLater();
    m_part.resize(0);
    m_part.seek(0);
    m_offset = 0;
    request();
}

void ModelTransfer::receive()
{
    if (!m_started) {
        m_started = true;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 206 && !rangeStartsAtOffset()) {
            if (m_startedOver) {
                m_error = QStringLiteral("Model download failed: the server sent another part of the file than asked for");
                m_writing = false;
                m_reply->abort();
                return;
            }
            startOver();
            return;
        }
        // Only these carry model bytes; anything else (an error page, however many pieces it comes in) is
        // read and dropped, so that the next start does not resume after it.
        m_writing = status == 200 || status == 206;
        if (status == 200 && m_offset > 0) { // the server ignored the range: start over
            m_part.resize(0);
            m_part.seek(0);
        }
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        m_lengthAnnounced = announced.isValid();
        if (m_writing && announced.isValid() && m_part.pos() + announced.toLongLong() > m_expectedSize) {
            stopOverlong();
            return;
        }
    }
    const QByteArray chunk = m_reply->readAll();
    m_arrived += chunk.size();
    if (!m_writing)
        return;
    if (m_part.pos() + chunk.size() > m_expectedSize) {
        stopOverlong();
        return;
    }
    if (m_part.write(chunk) != chunk.size()) {
        m_error = QStringLiteral("Cannot write %1: %2").arg(m_partPath, m_part.errorString());
        m_reply->abort();
        return;
    }
    if (m_progress)
        m_progress(m_part.pos(), m_expectedSize);
}

void ModelTransfer::stopOverlong()
{
    // Not the file that was asked for: none of it is kept to resume from.
    m_error = QStringLiteral("Model download is larger than the expected %1 bytes").arg(m_expectedSize);
    m_writing = false;
    m_part.resize(0);
    m_reply->abort();
}

void ModelTransfer::checkRate()
{
    const qint64 arrived = m_arrived - m_arrivedAtLastCheck;
    m_arrivedAtLastCheck = m_arrived;
    if (arrived >= ModelDownloader::kMinimumBytesPerWindow || !m_reply)
        return;
    // What arrived so far is sound and stays for the next attempt to resume from.
    m_error = QStringLiteral("Model download failed: only %1 bytes arrived in the last %2 seconds")
                  .arg(arrived)
                  .arg(std::chrono::duration_cast<std::chrono::seconds>(ModelDownloader::kRateWindow).count());
    m_rateCheck.reset();
    m_reply->abort();
}

void ModelTransfer::complete()
{
    m_rateCheck.reset();
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_error.isEmpty()) {
        if (status > 0 && status != 200 && status != 206)
            m_error = QStringLiteral("Model download failed: HTTP %1").arg(status);
        else if (m_reply->error() != QNetworkReply::NoError)
            m_error = QStringLiteral("Model download failed: %1").arg(m_reply->errorString());
    }
    m_part.flush();
    m_part.close();
    // Not deleted here: this runs inside the reply's own signal.
    m_reply.release()->deleteLater();
    Q_EMIT finished();
}
