#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// A scripted HTTP peer on a random loopback port, for testing network clients without the network. A test
// sets the answer of each route (status, headers, body with any bytes, delay) or a handler that decides per
// request, and reads back every request the peer received.
class FakeHttpServer
{
public:
    struct Part {
        QString name;
        QString filename;
        QString contentType;
        QByteArray content;
    };
    struct Request {
        QString method;
        QString path;
        QMap<QString, QString> query;
        QMap<QString, QString> headers; // names in lower case
        QByteArray body;
        QList<Part> parts; // multipart/form-data fields in order, when the body is one
        [[nodiscard]] QString header(const QString &name) const { return headers.value(name.toLower()); }
        [[nodiscard]] const Part *part(const QString &name) const;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QString contentType = QStringLiteral("application/json");
        QMap<QString, QString> headers;
        std::chrono::milliseconds delay{0};
        // A 200 answer to a request with a Range header is cut to that range and sent as 206, as real
        // servers do; false sends the whole body as it is.
        bool honourRange = true;
        // When set, the body goes out in chunked transfer encoding, `chunkBytes` at a time with
        // `chunkInterval` before each piece: a slow peer, or an error page that arrives in pieces.
        qsizetype chunkBytes = 0;
        std::chrono::milliseconds chunkInterval{0};
        // The body is sent up to this many bytes (of the range sent), then the transfer waits until
        // releasePausedTransfers(): a download held at a known point.
        std::optional<qint64> pauseAfterBytes = std::nullopt;
    };
    using Handler = std::function<Response(const Request &)>;

    // An answer that starts at once and then comes one byte every 100 ms, for hours: it is never silent
    // long enough for a transfer time-out, so only a whole-request deadline ends it.
    [[nodiscard]] static Response neverEndingAnswer();

    // `port` 0 takes any free loopback port; a given one brings a peer up where a refusingUrl() was.
    explicit FakeHttpServer(quint16 port = 0);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer &) = delete;
    FakeHttpServer &operator=(const FakeHttpServer &) = delete;

    // "http://127.0.0.1:<port>", no trailing slash.
    [[nodiscard]] QUrl baseUrl() const;
    [[nodiscard]] QString baseUrlString() const { return baseUrl().toString(); }

    // Answers `method` on `path` (exact, without query) with a fixed response or a handler. A later call
    // for the same route replaces the earlier one. Unscripted routes answer 404.
    void route(const QString &method, const QString &path, Response response);
    void route(const QString &method, const QString &path, Handler handler);
    // Answers `method` on every path that begins with `prefix` and has no exact route (object paths such as
    // "/storage/v1/object/<bucket>/<name>"); the longest matching prefix wins.
    void routePrefix(const QString &method, const QString &prefix, Handler handler);

    // Every request on a path with no route of its own is answered `status` with "Location" naming the same
    // path and query under `target` (another server: another origin).
    void redirectAllTo(const QUrl &target, int status = 307);

    [[nodiscard]] QList<Request> requests() const;
    [[nodiscard]] QList<Request> requests(const QString &method, const QString &path) const;
    [[nodiscard]] int requestCount() const;
    void clearRequests();

    // Transfers waiting at their pause point, and letting them (and later ones) go on.
    [[nodiscard]] int pausedTransfers() const;
    void releasePausedTransfers();

    // A loopback URL on which nothing listens: connections are refused.
    [[nodiscard]] static QUrl refusingUrl();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
