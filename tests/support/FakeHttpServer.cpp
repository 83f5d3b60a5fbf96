#include "FakeHttpServer.h"

#include <httplib.h>

#include <QTcpServer>

#include <condition_variable>
#include <thread>

struct FakeHttpServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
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
        if (in.is_multipart_form_data()) {
            // httplib keeps parts in a multimap by name; restore the body's order by their offsets.
            std::vector<std::pair<size_t, Part>> ordered;
            for (const auto &[name, file] : in.files) {
                Part part{QString::fromStdString(file.name), QString::fromStdString(file.filename),
                          QString::fromStdString(file.content_type),
                          QByteArray(file.content.data(), qsizetype(file.content.size()))};
                const size_t at = in.body.find("name=\"" + file.name + "\"");
                ordered.emplace_back(at, std::move(part));
            }
            std::stable_sort(ordered.begin(), ordered.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            for (auto &[at, part] : ordered)
                request.parts.append(std::move(part));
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
        out.status = response.status;
        for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it)
            out.set_header(it.key().toStdString(), it.value().toStdString());
        out.set_content(std::string(response.body.constData(), size_t(response.body.size())),
                        response.contentType.toStdString());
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

FakeHttpServer::FakeHttpServer()
    : m_impl(std::make_unique<Impl>())
{
    auto dispatch = [impl = m_impl.get()](const httplib::Request &in, httplib::Response &out) { impl->handle(in, out); };
    m_impl->server.Get(".*", dispatch);
    m_impl->server.Post(".*", dispatch);
    m_impl->server.Put(".*", dispatch);
    m_impl->server.Patch(".*", dispatch);
    m_impl->server.Delete(".*", dispatch);
    m_impl->server.set_payload_max_length(256 * 1024 * 1024);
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

QUrl FakeHttpServer::refusingUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}
