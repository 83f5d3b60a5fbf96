#include "FakeHttpServer.h"

#include <httplib.h>

#include <QTcpServer>
#include <QUrlQuery>

#include <condition_variable>
#include <thread>

namespace {

// httplib parses a multipart body into a name-ordered map and drops the raw bytes. The pre-routing handler
// hides the multipart type under this header, so that httplib keeps the body as it came, in order.
const std::string kOriginalContentType = "X-Fake-Original-Content-Type";

QByteArray headerParameter(const QByteArray &header, const QByteArray &name)
{
    const QByteArray key = name + "=\"";
    const qsizetype at = header.indexOf(key);
    if (at < 0)
        return {};
    const qsizetype start = at + key.size();
    const qsizetype end = header.indexOf('"', start);
    return end < 0 ? QByteArray() : header.mid(start, end - start);
}

// The parts of a multipart/form-data body, in body order.
QList<FakeHttpServer::Part> parseMultipart(const QByteArray &body, const QString &contentType)
{
    QList<FakeHttpServer::Part> parts;
    const qsizetype boundaryAt = contentType.indexOf(QStringLiteral("boundary="));
    if (boundaryAt < 0)
        return parts;
    const QByteArray delimiter = "--" + contentType.mid(boundaryAt + 9).trimmed().toUtf8();
    qsizetype at = body.indexOf(delimiter);
    while (at >= 0) {
        const qsizetype partStart = at + delimiter.size();
        if (body.mid(partStart, 2) == "--")
            break; // closing delimiter
        const qsizetype headersStart = partStart + 2; // CRLF after the delimiter
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", headersStart);
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), headersStart);
        if (headersEnd < 0 || next < 0 || headersEnd > next)
            break;
        FakeHttpServer::Part part;
        for (const QByteArray &line : body.mid(headersStart, headersEnd - headersStart).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.toLower().startsWith("content-disposition:")) {
                part.name = QString::fromUtf8(headerParameter(trimmed, "name"));
                part.filename = QString::fromUtf8(headerParameter(trimmed, "filename"));
            } else if (trimmed.toLower().startsWith("content-type:")) {
                part.contentType = QString::fromUtf8(trimmed.mid(13).trimmed());
            }
        }
        part.content = body.mid(headersEnd + 4, next - headersEnd - 4);
        parts.append(part);
        at = next + 2;
    }
    return parts;
}

} // namespace

struct FakeHttpServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    bool released = false;
    int paused = 0;
    QMap<QString, Handler> routes; // "METHOD path"
    QMap<QString, Handler> prefixRoutes; // "METHOD prefix"
    QList<Request> requests;

    void handle(const httplib::Request &in, httplib::Response &out)
    {
        Request request;
        request.method = QString::fromStdString(in.method);
        request.path = QString::fromStdString(in.path);
        for (const auto &[key, value] : in.params)
            request.query.insert(QString::fromStdString(key), QString::fromStdString(value));
        for (const auto &[key, value] : in.headers)
            request.headers.insert(QString::fromStdString(key).toLower(), QString::fromStdString(value));
        request.body = QByteArray(in.body.data(), qsizetype(in.body.size()));
        const auto original = in.headers.find(kOriginalContentType);
        if (original != in.headers.end()) {
            request.headers.remove(QString::fromStdString(kOriginalContentType).toLower());
            request.headers.insert(QStringLiteral("content-type"), QString::fromStdString(original->second));
            request.parts = parseMultipart(request.body, QString::fromStdString(original->second));
        }

        Handler handler;
        {
            std::lock_guard lock(mutex);
            requests.append(request);
            const QString key = request.method + u' ' + request.path;
            handler = routes.value(key);
            qsizetype longest = -1;
            for (auto it = prefixRoutes.cbegin(); !routes.contains(key) && it != prefixRoutes.cend(); ++it) {
                if (key.startsWith(it.key()) && it.key().size() > longest) {
                    longest = it.key().size();
                    handler = it.value();
                }
            }
        }
        Response response;
        if (handler) {
            response = handler(request);
        } else {
            response.status = 404;
            response.body = QByteArrayLiteral("{\"error\":\"not found\"}");
        }
        if (response.delay.count() > 0) {
            std::unique_lock lock(mutex);
            stopping.wait_for(lock, response.delay, [this] { return stopped; });
        }
        // httplib would cut the body to the requested range but keep the status 200; answer as a real
        // server does (206 with Content-Range), or send everything when the test wants a server that ignores
        // ranges. Either way httplib must not cut again: the request object is its own, not a const one.
        if (response.honourRange && response.status == 200 && in.ranges.size() == 1) {
            const qint64 total = response.body.size();
            qint64 first = in.ranges.front().first;
            qint64 last = in.ranges.front().second;
            if (first < 0) { // "bytes=-N": the last N bytes
                first = qMax<qint64>(0, total - last);
                last = total - 1;
            } else if (last < 0 || last >= total) {
                last = total - 1;
            }
            if (first < total) {
                response.status = 206;
                response.headers.insert(QStringLiteral("Content-Range"),
                                        QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(total));
                response.body = response.body.mid(first, last - first + 1);
            } else {
                response.status = 416;
                response.body.clear();
            }
        }
        const_cast<httplib::Request &>(in).ranges.clear();
        out.status = response.status;
        for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it)
            out.set_header(it.key().toStdString(), it.value().toStdString());
        if (response.chunkBytes <= 0 && !response.pauseAfterBytes) {
            out.set_content(std::string(response.body.constData(), size_t(response.body.size())),
                            response.contentType.toStdString());
            return;
        }
        if (response.pauseAfterBytes) {
            auto body = std::make_shared<const QByteArray>(response.body);
            const size_t pauseAt = size_t(qBound<qint64>(0, *response.pauseAfterBytes, body->size()));
            out.set_content_provider(size_t(body->size()), response.contentType.toStdString(),
                                     [this, body, pauseAt](size_t offset, size_t length, httplib::DataSink &sink) {
                if (offset == pauseAt) {
                    std::unique_lock lock(mutex);
                    ++paused;
                    stopping.wait(lock, [this] { return released || stopped; });
                    --paused;
                    if (stopped)
                        return false;
                }
                const size_t end = offset < pauseAt ? std::min(offset + length, pauseAt) : offset + length;
                const size_t count = std::min<size_t>(end - offset, 64 * 1024);
                return sink.write(body->constData() + offset, count);
            });
            return;
        }
        out.set_chunked_content_provider(
            response.contentType.toStdString(),
            [this, body = response.body, piece = response.chunkBytes,
             interval = response.chunkInterval](size_t offset, httplib::DataSink &sink) {
                {
                    std::unique_lock lock(mutex);
                    if (stopping.wait_for(lock, interval, [this] { return stopped; }))
                        return false; // the server stops: cut the answer
                }
                const QByteArray next = body.mid(qsizetype(offset), piece);
                if (!next.isEmpty() && !sink.write(next.constData(), size_t(next.size())))
                    return false;
                if (qsizetype(offset) + next.size() >= body.size())
                    sink.done();
                return true;
            });
    }
};

const FakeHttpServer::Part *FakeHttpServer::Request::part(const QString &name) const
{
    for (const Part &p : parts) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

FakeHttpServer::FakeHttpServer(quint16 port)
    : m_impl(std::make_unique<Impl>())
{
    auto dispatch = [impl = m_impl.get()](const httplib::Request &in, httplib::Response &out) { impl->handle(in, out); };
    m_impl->server.set_pre_routing_handler([](const httplib::Request &in, httplib::Response &) {
        if (in.is_multipart_form_data()) {
            auto &headers = const_cast<httplib::Request &>(in).headers;
            const std::string contentType = in.get_header_value("Content-Type");
            headers.erase("Content-Type");
            headers.emplace("Content-Type", "application/octet-stream");
            headers.emplace(kOriginalContentType, contentType);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_impl->server.Get(".*", dispatch);
    m_impl->server.Post(".*", dispatch);
    m_impl->server.Put(".*", dispatch);
    m_impl->server.Patch(".*", dispatch);
    m_impl->server.Delete(".*", dispatch);
    m_impl->server.set_payload_max_length(256 * 1024 * 1024);
    if (port != 0)
        m_impl->port = m_impl->server.bind_to_port("127.0.0.1", port) ? port : -1;
    else
        m_impl->port = m_impl->server.bind_to_any_port("127.0.0.1");
    if (m_impl->port <= 0)
        qFatal("FakeHttpServer: cannot bind a loopback port");
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->server.listen_after_bind(); });
    while (!m_impl->server.is_running())
        std::this_thread::yield();
}

FakeHttpServer::~FakeHttpServer()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopped = true;
    }
    m_impl->stopping.notify_all();
    m_impl->server.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

QUrl FakeHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_impl->port));
}

void FakeHttpServer::route(const QString &method, const QString &path, Response response)
{
    route(method, path, Handler([response](const Request &) { return response; }));
}

void FakeHttpServer::route(const QString &method, const QString &path, Handler handler)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes.insert(method + u' ' + path, std::move(handler));
}

void FakeHttpServer::routePrefix(const QString &method, const QString &prefix, Handler handler)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->prefixRoutes.insert(method + u' ' + prefix, std::move(handler));
}

void FakeHttpServer::redirectAllTo(const QUrl &target, int status)
{
    const Handler redirect = [target, status](const Request &request) {
        QUrl location = target;
        location.setPath(request.path);
        QUrlQuery query;
        for (auto it = request.query.cbegin(); it != request.query.cend(); ++it)
            query.addQueryItem(it.key(), it.value());
        location.setQuery(query);
        Response response;
        response.status = status;
        response.headers.insert(QStringLiteral("Location"), location.toString());
        return response;
    };
    for (const char *method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
        routePrefix(QString::fromLatin1(method), QStringLiteral("/"), redirect);
}

QList<FakeHttpServer::Request> FakeHttpServer::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

QList<FakeHttpServer::Request> FakeHttpServer::requests(const QString &method, const QString &path) const
{
    QList<Request> matching;
    for (const Request &r : requests()) {
        if (r.method == method && r.path == path)
            matching.append(r);
    }
    return matching;
}

int FakeHttpServer::requestCount() const
{
    std::lock_guard lock(m_impl->mutex);
    return int(m_impl->requests.size());
}

void FakeHttpServer::clearRequests()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->requests.clear();
}

FakeHttpServer::Response FakeHttpServer::neverEndingAnswer()
{
    Response response;
    response.body = QByteArray(1'000'000, ' ');
    response.chunkBytes = 1;
    response.chunkInterval = std::chrono::milliseconds(100);
    return response;
}

int FakeHttpServer::pausedTransfers() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->paused;
}

void FakeHttpServer::releasePausedTransfers()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->released = true;
    }
    m_impl->stopping.notify_all();
}

QUrl FakeHttpServer::refusingUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}
