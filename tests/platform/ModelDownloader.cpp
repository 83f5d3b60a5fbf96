#include "platform/whisper/ModelDownloader.h"

#include "FakeClock.h"
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "PlantedLink.h"
#include "TestEnvironment.h"

#include <qcoro/qcorotask.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
int modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}
} // namespace

class ModelDownloaderTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    std::optional<FakeHttpServer> m_server;
    QByteArray m_model;
    ModelSource m_source;

    QString cacheFolder() const { return m_env->path(u"cache/quorvel/models"_s); }

    // Serves the model at "/repo/<file>"; the peer answers "Range: bytes=N-" with 206 and the rest.
    void serveModel(const QByteArray &content, bool honourRange = true)
    {
        FakeHttpServer::Response response;
        response.contentType = u"application/octet-stream"_s;
        response.body = content;
        response.honourRange = honourRange;
        m_server->route(u"GET"_s, u"/repo/"_s + m_source.fileName, response);
    }

    ModelDownloader::Outcome ensure(ModelDownloader &downloader, ModelDownloader::Progress progress = {})
    {
        return QCoro::waitFor(downloader.ensureModel(m_source, std::move(progress)));
    }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_server.emplace();
        m_model.clear();
        for (int i = 0; i < 300'000; ++i)
            m_model.append(char(i * 7 % 251));
        m_source = ModelSource{u"ggml-test.bin"_s, m_model.size(), QCryptographicHash::hash(m_model, QCryptographicHash::Sha256).toHex()};
    }
    void cleanup()
    {
        m_server.reset();
        m_env.reset();
    }

    void variantMapsToThePublishedFile()
    {
        const auto source = ModelDownloader::sourceForVariant(u"large-v3_turbo_954MB"_s);
        QVERIFY(source);
        QCOMPARE(source->fileName, u"ggml-large-v3-turbo-q8_0.bin"_s);
        QCOMPARE(source->size, 874'188'075);
        QVERIFY(!ModelDownloader::sourceForVariant(u"tiny"_s));
        QCOMPARE(ModelDownloader::defaultCacheFolder(), cacheFolder());
    }

    void freshDownloadLandsVerifiedInTheCache()
    {
        serveModel(m_model);
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto outcome = ensure(downloader);
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QCOMPARE(*outcome.path, cacheFolder() + u"/ggml-test.bin"_s);
        QCOMPARE(readAll(*outcome.path), m_model);
        QVERIFY(!QFile::exists(*outcome.path + u".part"_s));
    }

    void cacheFolderBehindALink_data() { PlantedLink::addRows(); }

    // The model cache may be a link the user made to a folder of their own (a larger disk); a link into
    // another user's folder, or one anyone may write into, is refused before anything is fetched: nothing
    // is written, renamed or changed there, and the error says why.
    void cacheFolderBehindALink()
    {
        QFETCH(PlantedLink::Target, kind);
        QFETCH(bool, refused);
        PlantedLink planted(cacheFolder(), kind);
        if (!planted.unavailable.isEmpty())
            QSKIP(qPrintable(planted.unavailable));
        if (refused)
            planted.seed(m_source.fileName, "their own file");
        serveModel(m_model);
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto outcome = ensure(downloader);
        if (!refused) {
            QVERIFY2(outcome.path, qPrintable(outcome.error));
            QCOMPARE(readAll(QDir(planted.target).filePath(m_source.fileName)), m_model);
            QCOMPARE(modeOf(QDir(planted.target).filePath(m_source.fileName + u".sha256"_s)), 0600);
            QCOMPARE(modeOf(planted.target), 0755); // the user's own arrangement keeps its modes
            return;
        }
        QVERIFY(!outcome.path);
        QCOMPARE(outcome.error, u"Cannot keep the model: %1 is not a folder of ours"_s.arg(cacheFolder()));
        QVERIFY2(planted.targetUntouched(), qPrintable(planted.targetEntries().join(u' ')));
    }

    // The cache and what vouches for a model are the user's alone; a model file that is a link is named
    // as one, never read through, and set aside.
    void cacheIsPrivateAndALinkedModelIsNamedAsALink()
    {
        const QString elsewhere = m_env->writeFile(u"elsewhere.bin"_s, m_model);
        QVERIFY(QDir().mkpath(cacheFolder()));
        QVERIFY(QFile::link(elsewhere, cacheFolder() + u"/"_s + m_source.fileName));
        serveModel(m_model);
        LogCapture log;
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto outcome = ensure(downloader);
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QVERIFY2(log.contains(u"the file found at %1 is a link"_s.arg(*outcome.path)), qPrintable(log.texts().join(u'\n')));
        QVERIFY(!log.contains(u"SHA-256"_s));
        QCOMPARE(modeOf(cacheFolder()), 0700);
        QCOMPARE(modeOf(*outcome.path + u".sha256"_s), 0600);
        QCOMPARE(readAll(elsewhere), m_model);
    }

    void redirectsAreFollowed()
    {
        serveModel(m_model);
        FakeHttpServer::Response redirect;
        redirect.status = 302;
        redirect.headers.insert(u"Location"_s, m_server->baseUrlString() + u"/repo/ggml-test.bin"_s);
        m_server->route(u"GET"_s, u"/moved/ggml-test.bin"_s, redirect);
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/moved"_s), cacheFolder());
        const auto outcome = ensure(downloader);
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QCOMPARE(readAll(*outcome.path), m_model);
    }

    void redirectToAnotherHostIsFollowed()
    {
        // The public repository answers with a redirect to its storage host; the request carries no
        // credential, so following it anywhere is safe.
        FakeHttpServer storage;
        FakeHttpServer::Response file;
        file.contentType = u"application/octet-stream"_s;
        file.body = m_model;
        storage.route(u"GET"_s, u"/blobs/ggml-test.bin"_s, file);
        FakeHttpServer::Response redirect;
        redirect.status = 302;
        redirect.headers.insert(u"Location"_s, storage.baseUrlString() + u"/blobs/ggml-test.bin"_s);
        m_server->route(u"GET"_s, u"/repo/ggml-test.bin"_s, redirect);
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto outcome = ensure(downloader);
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QCOMPARE(readAll(*outcome.path), m_model);
    }

    void errorPageIsNotWrittenIntoThePartialFile()
    {
        const QString part = cacheFolder() + u"/ggml-test.bin.part"_s;
        const QByteArray earlier = m_model.left(100'000);
        write(part, earlier);
        FakeHttpServer::Response unavailable;
        unavailable.status = 503;
        unavailable.contentType = u"application/octet-stream"_s; // uncompressed, so it is read in two pieces
        unavailable.body = "<html><body>Service Unavailable, try again later</body></html>";
        unavailable.chunkBytes = unavailable.body.size() / 2 + 1; // two pieces, two reads
        unavailable.chunkInterval = std::chrono::milliseconds(100);
        m_server->route(u"GET"_s, u"/repo/ggml-test.bin"_s, unavailable);
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto failed = ensure(downloader);
        QVERIFY(!failed.path);
        QVERIFY2(failed.error.contains(u"503"_s), qPrintable(failed.error));
        QCOMPARE(readAll(part), earlier);

        // Once the server is back, the download resumes where the model bytes ended and passes its checks.
        serveModel(m_model);
        const auto outcome = ensure(downloader);
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QCOMPARE(readAll(*outcome.path), m_model);
    }

    void downloadPastTheExpectedSizeIsStopped_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("length announced") << true;
        QTest::newRow("chunked, no length") << false;
    }

    void downloadPastTheExpectedSizeIsStopped()
    {
        QFETCH(bool, announced);
        FakeHttpServer::Response huge;
        huge.contentType = u"application/octet-stream"_s;
        huge.body = m_model + QByteArray(8 * 1024 * 1024, 'z');
        if (!announced)
            huge.chunkBytes = 64 * 1024;
        m_server->route(u"GET"_s, u"/repo/ggml-test.bin"_s, huge);
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto outcome = ensure(downloader);
        QVERIFY(!outcome.path);
        QVERIFY2(outcome.error.contains(u"larger than the expected"_s), qPrintable(outcome.error));
        QVERIFY(QFileInfo(cacheFolder() + u"/ggml-test.bin.part"_s).size() <= m_source.size);
        QVERIFY(!QFile::exists(cacheFolder() + u"/ggml-test.bin"_s));
    }

    void presentFileIsUsedWithoutNetwork()
    {
        serveModel(m_model);
        {
            ModelDownloader first(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
            QVERIFY(ensure(first).path);
        }
        m_server->clearRequests();
        ModelDownloader offline(FakeHttpServer::refusingUrl(), cacheFolder());
        const auto outcome = ensure(offline);
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QCOMPARE(m_server->requestCount(), 0);
    }

    // Quitting stops the check of the model (a large model takes seconds): a stopped check counts as
    // neither a match nor a mismatch, the file stays where it is, and the next start checks it and uses it
    // without fetching it again.
    void aStoppedCheckDecidesNothing_data()
    {
        QTest::addColumn<bool>("downloaded");
        QTest::newRow("a model found unverified") << false;
        QTest::newRow("a model just downloaded") << true;
    }

    void aStoppedCheckDecidesNothing()
    {
        QFETCH(bool, downloaded);
        serveModel(m_model);
        const QString model = cacheFolder() + u"/ggml-test.bin"_s;
        if (!downloaded)
            write(model, m_model);
        {
            ModelDownloader quitting(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
            quitting.stop();
            const auto outcome = ensure(quitting);
            QVERIFY(!outcome.path);
            QCOMPARE(outcome.error, ModelDownloader::stoppedError);
        }
        QCOMPARE(readAll(downloaded ? model + u".part"_s : model), m_model);
        QCOMPARE(QFile::exists(model), !downloaded);
        QVERIFY(!QFile::exists(model + u".sha256"_s));
        QVERIFY(!QFile::exists(model + u".set-aside"_s));

        m_server->clearRequests();
        ModelDownloader next(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto outcome = ensure(next);
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QCOMPARE(readAll(model), m_model);
        QCOMPARE(readAll(model + u".sha256"_s).trimmed(), m_source.sha256Hex);
        QCOMPARE(m_server->requestCount(), 0);
    }

    // The stop reaches a check already under way: one of a terabyte (sparse), which nothing but the stop
    // could end within the test.
    void aCheckUnderWayStops()
    {
        const qint64 size = qint64(1) << 40;
        const QString model = cacheFolder() + u"/ggml-test.bin"_s;
        write(model, {});
        {
            QFile file(model);
            if (!file.open(QIODevice::ReadWrite) || !file.resize(size))
                QSKIP("this file system holds no sparse file of a terabyte");
        }
        m_source.size = size;
        ModelDownloader downloader(FakeHttpServer::refusingUrl(), cacheFolder());
        std::optional<ModelDownloader::Outcome> outcome;
        QCoro::connect(downloader.ensureModel(m_source), this, [&](ModelDownloader::Outcome ended) { outcome = ended; });
        QVERIFY(!outcome); // the check runs on the pool
        downloader.stop();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 30000);
        QVERIFY(!outcome->path);
        QCOMPARE(outcome->error, ModelDownloader::stoppedError);
        QCOMPARE(QFileInfo(model).size(), size);
        QVERIFY(!QFile::exists(model + u".sha256"_s));
        QVERIFY(!QFile::exists(model + u".set-aside"_s));
    }

    // The checksum note beside the model is read at every start: a FIFO there must not hang it.
    void aFifoBesideTheModelIsNotWaitedFor()
    {
        serveModel(m_model);
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        QVERIFY(ensure(downloader).path);
        const QString note = cacheFolder() + u"/ggml-test.bin.sha256"_s;
        QVERIFY(QFile::remove(note));
        TestEnvironment::makeHostileFile(note, TestEnvironment::HostileFile::Fifo);
        ModelDownloader offline(FakeHttpServer::refusingUrl(), cacheFolder());
        const auto outcome = ensure(offline);
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QCOMPARE(readAll(note).trimmed(), m_source.sha256Hex);
    }

    // The partial download's place may hold a trap: a FIFO would block the writes (on the GUI thread), a
    // link would lead them into another file. The download gives up at once, asks nothing of the server and
    // leaves the trap and its target as they are.
    void aTrapAtThePartialFileIsGivenUp_data()
    {
        QTest::addColumn<QString>("trap");
        QTest::addColumn<QString>("error");
        QTest::newRow("a FIFO") << u"fifo"_s << u"not a regular file"_s;
        QTest::newRow("a link to a file elsewhere") << u"link"_s << u"a link"_s;
        QTest::newRow("another user's file") << u"owner"_s << u"owned by user 65534"_s;
    }

    void aTrapAtThePartialFileIsGivenUp()
    {
        QFETCH(QString, trap);
        QFETCH(QString, error);
        serveModel(m_model);
        const QString part = cacheFolder() + u"/ggml-test.bin.part"_s;
        const QString elsewhere = m_env->path(u"elsewhere.bin"_s);
        write(elsewhere, "the user's own file");
        QDir().mkpath(cacheFolder());
        if (trap == u"fifo") {
            TestEnvironment::makeHostileFile(part, TestEnvironment::HostileFile::Fifo);
        } else if (trap == u"link") {
            QVERIFY(QFile::link(elsewhere, part));
        } else {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            write(part, "x");
            QCOMPARE(::chown(QFile::encodeName(part).constData(), 65534, 65534), 0);
        }
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto outcome = ensure(downloader);
        QVERIFY(!outcome.path);
        QVERIFY2(outcome.error.contains(u"Cannot write "_s + part) && outcome.error.contains(error), qPrintable(outcome.error));
        QCOMPARE(m_server->requestCount(), 0);
        QCOMPARE(readAll(elsewhere), QByteArray("the user's own file"));
        QVERIFY(QFileInfo(part).isSymLink() == (trap == u"link"));
        QVERIFY(!QFile::exists(cacheFolder() + u"/ggml-test.bin"_s));
    }

    // The user may keep the models elsewhere and link the cache folder there: only the files themselves
    // must not be links.
    void aCacheFolderLinkedElsewhereIsUsed()
    {
        serveModel(m_model);
        const QString elsewhere = m_env->path(u"larger-disk/models"_s);
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QDir().mkpath(QFileInfo(cacheFolder()).path()));
        QVERIFY(QFile::link(elsewhere, cacheFolder()));
        write(elsewhere + u"/ggml-test.bin.part"_s, m_model.left(1000));
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto outcome = ensure(downloader);
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QCOMPARE(readAll(elsewhere + u"/ggml-test.bin"_s), m_model);
        QCOMPARE(m_server->requests().constFirst().header(u"Range"_s), u"bytes=1000-"_s);
    }

    void aCutDownloadResumesWithARange()
    {
        serveModel(m_model);
        const QString part = cacheFolder() + u"/ggml-test.bin.part"_s;
        write(part, m_model.left(123'456)); // what an earlier, cut-off download left behind
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        QList<std::pair<qint64, qint64>> progress;
        const auto outcome = ensure(downloader, [&](qint64 received, qint64 total) { progress.append({received, total}); });
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QCOMPARE(readAll(*outcome.path), m_model);
        const auto requests = m_server->requests(u"GET"_s, u"/repo/ggml-test.bin"_s);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.constFirst().header(u"Range"_s), u"bytes=123456-"_s);

        // The progress starts where the cut download stopped and climbs to the full size.
        QVERIFY(progress.size() >= 2);
        QCOMPARE(progress.constFirst(), std::make_pair(qint64(123456), qint64(m_model.size())));
        QCOMPARE(progress.constLast(), std::make_pair(qint64(m_model.size()), qint64(m_model.size())));
        for (qsizetype i = 1; i < progress.size(); ++i)
            QVERIFY(progress[i].first >= progress[i - 1].first);
    }

    void aServerIgnoringTheRangeStartsOver()
    {
        serveModel(m_model, false);
        write(cacheFolder() + u"/ggml-test.bin.part"_s, QByteArray(1000, 'x'));
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto outcome = ensure(downloader);
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QCOMPARE(readAll(*outcome.path), m_model);
    }

    void wrongSizeIsRejectedAndTheOldFileKept()
    {
        const QString target = cacheFolder() + u"/ggml-test.bin"_s;
        const QByteArray old("an older, incomplete model");
        write(target, old);
        serveModel(m_model.left(1000));
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto outcome = ensure(downloader);
        QVERIFY(!outcome.path);
        QVERIFY2(outcome.error.contains(u"expected"_s), qPrintable(outcome.error));
        QCOMPARE(readAll(target + u".set-aside"_s), old);
        QVERIFY(!QFile::exists(target + u".part"_s));
    }

    // A file at the model's place that is not the model is moved aside under one fixed name, never deleted,
    // and the error says what was found; then the download goes ahead.
    void aWrongFileFoundIsSetAside_data()
    {
        QTest::addColumn<bool>("sameSize");
        QTest::addColumn<QStringList>("named");
        QTest::newRow("wrong size") << false << QStringList{u"had 26 bytes, expected 300000"_s};
        QTest::newRow("wrong content") << true << QStringList{u"expected size, 300000 bytes"_s, u"SHA-256"_s};
    }

    void aWrongFileFoundIsSetAside()
    {
        QFETCH(bool, sameSize);
        QFETCH(QStringList, named);
        const QString target = cacheFolder() + u"/ggml-test.bin"_s;
        const QString setAside = target + u".set-aside"_s;
        QByteArray found("a file put here by hand..");
        if (sameSize) {
            found = m_model;
            found[99] = char(found[99] ^ 0x01);
        } else {
            found.append('!');
        }
        write(setAside, "an earlier one");
        write(target, found);
        const QString note = target + u".sha256"_s;
        write(note, QByteArray(64, 'e')); // the checksum of some earlier file, which no longer stands there

        ModelDownloader offline(FakeHttpServer::refusingUrl(), cacheFolder());
        const auto failed = ensure(offline);
        QVERIFY(!failed.path);
        QVERIFY2(failed.error.startsWith(u"Model download failed"_s), qPrintable(failed.error));
        for (const QString &part : named)
            QVERIFY2(failed.error.contains(part), qPrintable(failed.error));
        QVERIFY2(failed.error.contains(u"moved to "_s + setAside), qPrintable(failed.error));
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(note)); // it vouched for the file that was moved
        QCOMPARE(readAll(setAside), found); // the one set-aside name, replaced

        write(target, found); // put back by hand once more, and this time the network is there
        serveModel(m_model);
        ModelDownloader online(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto outcome = ensure(online);
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QCOMPARE(readAll(target), m_model);
        QCOMPARE(readAll(setAside), found);
        QCOMPARE(QDir(cacheFolder()).entryList({u"ggml-test.bin*"_s}, QDir::Files).size(), 3); // model, checksum, set aside
    }

    void wrongChecksumIsRejected()
    {
        QByteArray tampered = m_model;
        tampered[10] = char(tampered[10] ^ 0x55);
        serveModel(tampered);
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto outcome = ensure(downloader);
        QVERIFY(!outcome.path);
        QVERIFY(outcome.error.contains(u"checksum"_s));
        QVERIFY(!QFile::exists(cacheFolder() + u"/ggml-test.bin"_s));
    }

    // An answer without a length that ends cleanly may just have been cut off: its bytes are kept, and the
    // next attempt resumes after them.
    void anEarlyEndWithoutALengthIsKeptToResume()
    {
        FakeHttpServer::Response cut;
        cut.contentType = u"application/octet-stream"_s;
        cut.body = m_model.left(100'000);
        cut.chunkBytes = 32 * 1024; // chunked: no Content-Length
        m_server->route(u"GET"_s, u"/repo/ggml-test.bin"_s, cut);
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto failed = ensure(downloader);
        QVERIFY(!failed.path);
        QVERIFY2(failed.error.contains(u"100000 of 300000"_s), qPrintable(failed.error));
        QCOMPARE(readAll(cacheFolder() + u"/ggml-test.bin.part"_s), m_model.left(100'000));
        QCOMPARE(QFileInfo(cacheFolder() + u"/ggml-test.bin.part"_s).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

        serveModel(m_model);
        m_server->clearRequests();
        const auto outcome = ensure(downloader);
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QCOMPARE(readAll(*outcome.path), m_model);
        QCOMPARE(m_server->requests().constFirst().header(u"Range"_s), u"bytes=100000-"_s);
    }

    // A server that sends a byte now and then never falls silent for the transfer time-out; the minimum
    // rate gives it up, as a failed download, and keeps what arrived.
    void aTricklingServerIsGivenUp()
    {
        FakeHttpServer::Response trickle;
        trickle.contentType = u"application/octet-stream"_s;
        trickle.body = m_model;
        trickle.chunkBytes = 1;
        trickle.chunkInterval = std::chrono::milliseconds(20);
        m_server->route(u"GET"_s, u"/repo/ggml-test.bin"_s, trickle);
        FakeClock clock;
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder(), &clock);
        qint64 received = 0;
        std::optional<ModelDownloader::Outcome> outcome;
        QCoro::connect(downloader.ensureModel(m_source, [&](qint64 bytes, qint64) { received = bytes; }), &downloader,
                       [&](ModelDownloader::Outcome result) { outcome = std::move(result); });
        QTRY_VERIFY_WITH_TIMEOUT(received >= 3, 30000);
        clock.advance(std::chrono::seconds(59));
        QCoreApplication::processEvents();
        QVERIFY(!outcome);
        clock.advance(std::chrono::seconds(1));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 30000);
        QVERIFY(!outcome->path);
        QVERIFY2(outcome->error.startsWith(u"Model download failed: only "_s), qPrintable(outcome->error));
        QVERIFY2(outcome->error.endsWith(u"bytes arrived in the last 60 seconds"_s), qPrintable(outcome->error));
        const QByteArray kept = readAll(cacheFolder() + u"/ggml-test.bin.part"_s);
        QVERIFY(kept.size() >= 3);
        QCOMPARE(kept, m_model.left(kept.size()));
    }

    // A resume answered with bytes from another offset would splice two places of the file together: the
    // partial file is dropped and the whole file fetched again.
    void aWrongContentRangeStartsOver()
    {
        write(cacheFolder() + u"/ggml-test.bin.part"_s, m_model.left(1000));
        m_server->route(u"GET"_s, u"/repo/ggml-test.bin"_s, [this](const FakeHttpServer::Request &request) {
            FakeHttpServer::Response response;
            response.contentType = u"application/octet-stream"_s;
            response.honourRange = false;
            if (request.header(u"Range"_s).isEmpty()) {
                response.body = m_model;
            } else {
                response.status = 206;
                response.body = m_model.mid(500);
                response.headers.insert(u"Content-Range"_s, u"bytes 500-%1/%2"_s.arg(m_model.size() - 1).arg(m_model.size()));
            }
            return response;
        });
        ModelDownloader downloader(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto outcome = ensure(downloader);
        QVERIFY2(outcome.path, qPrintable(outcome.error));
        QCOMPARE(readAll(*outcome.path), m_model);
        const auto requests = m_server->requests(u"GET"_s, u"/repo/ggml-test.bin"_s);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).header(u"Range"_s), u"bytes=1000-"_s);
        QVERIFY(requests.at(1).header(u"Range"_s).isEmpty());
    }

    void httpErrorsAndRefusalAreReported()
    {
        m_server->route(u"GET"_s, u"/repo/ggml-test.bin"_s, [] { FakeHttpServer::Response r; r.status = 404; r.body = "missing"; return r; }());
        ModelDownloader missing(QUrl(m_server->baseUrlString() + u"/repo"_s), cacheFolder());
        const auto notFound = ensure(missing);
        QVERIFY(!notFound.path);
        QVERIFY2(notFound.error.contains(u"404"_s), qPrintable(notFound.error));

        ModelDownloader refused(FakeHttpServer::refusingUrl(), cacheFolder());
        const auto outcome = ensure(refused);
        QVERIFY(!outcome.path);
        QVERIFY(outcome.error.startsWith(u"Model download failed"_s));
    }
};

QTEST_GUILESS_MAIN(ModelDownloaderTest)
#include "ModelDownloader.moc"
