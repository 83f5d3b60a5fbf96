#include "platform/wayland/sway/SwayKeyboardTap.h"

#include "platform/Logging.h"
#include "platform/wayland/sway/SwayIpc.h"

#include <QJsonObject>
#include <QLocalSocket>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcSwayTap, "KeyboardTap")

namespace {
constexpr int kConnectTimeoutMs = 1000;
const QString kRolePress = u"quorvel-role-press"_s;
const QString kRoleRelease = u"quorvel-role-release"_s;
const QString kSpacePress = u"quorvel-space-press"_s;
} // namespace

SwayKeyboardTap::SwayKeyboardTap(QString socketPath, QObject *parent)
    : KeyboardTap(parent)
    , m_socketPath(socketPath.isEmpty() ? SwayIpc::socketPath() : std::move(socketPath))
{
}

SwayKeyboardTap::~SwayKeyboardTap() = default;

bool SwayKeyboardTap::hasInputAccess()
{
    return SwayIpc::request(m_socketPath, SwayIpc::GetConfig).has_value();
}

bool SwayKeyboardTap::start()
{
    if (isActive())
        return true;
    delete m_socket;
    m_buffer.clear();
    m_subscribed = false;
    m_socket = new QLocalSocket(this);
    m_socket->connectToServer(m_socketPath);
    if (!m_socket->waitForConnected(kConnectTimeoutMs)) {
        qCWarning(lcSwayTap, "sway's IPC socket does not answer (%s)", qUtf8Printable(m_socketPath));
        delete m_socket;
        m_socket = nullptr;
        return false;
    }
    connect(m_socket, &QLocalSocket::readyRead, this, &SwayKeyboardTap::readEvents);
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        qCWarning(lcSwayTap, "sway closed its IPC socket: the role key is not heard any more");
        forgetRoleKey();
    });
    m_socket->write(SwayIpc::frame(SwayIpc::Subscribe, R"(["binding"])"));
    // The subscription's answer comes before any event: wait for it, so that a key pressed right after
    // start is heard.
    while (!m_subscribed && m_socket->waitForReadyRead(kConnectTimeoutMs))
        readEvents();
    if (!m_subscribed) {
        qCWarning(lcSwayTap, "sway did not accept the subscription to its binding events");
        stop();
        return false;
    }
    warnWhenUnbound();
    return true;
}

void SwayKeyboardTap::stop()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_subscribed = false;
    forgetRoleKey();
}

void SwayKeyboardTap::reenable()
{
    // sway never switches a subscription off.
}

bool SwayKeyboardTap::isActive() const
{
    return m_socket && m_subscribed && m_socket->state() == QLocalSocket::ConnectedState;
}

void SwayKeyboardTap::warnWhenUnbound()
{
    const auto config = SwayIpc::request(m_socketPath, SwayIpc::GetConfig);
    const QString text = config ? config->object().value("config"_L1).toString() : QString();
    if (!text.contains(kRolePress) || !text.contains(kRoleRelease))
        qCWarning(lcSwayTap, "sway's configuration binds no key to %s and %s: add the lines the README shows "
                             "under \"Wayland\"", qUtf8Printable(kRolePress), qUtf8Printable(kRoleRelease));
    else
        qCInfo(lcSwayTap, "Dictation key: the key sway's configuration binds to %s", qUtf8Printable(kRolePress));
}

void SwayKeyboardTap::readEvents()
{
    if (!m_socket)
        return;
    m_buffer.append(m_socket->readAll());
    for (;;) {
        bool broken = false;
        const auto message = SwayIpc::takeMessage(m_buffer, broken);
        if (broken)
            qCWarning(lcSwayTap, "sway's IPC sent something that is not a message; it is dropped");
        if (!message)
            return;
        if (message->type == SwayIpc::Subscribe) {
            m_subscribed = QJsonDocument::fromJson(message->payload).object().value("success"_L1).toBool();
        } else if (message->type == SwayIpc::BindingEvent) {
            const QJsonObject binding = QJsonDocument::fromJson(message->payload).object().value("binding"_L1).toObject();
            handleBinding(binding.value("command"_L1).toString());
        }
    }
}

void SwayKeyboardTap::handleBinding(const QString &command)
{
    // "nop quorvel-role-press", as the configuration line has it (sway keeps the command's text).
    const QStringList words = command.simplified().split(u' ');
    if (words.size() != 2 || words.first() != "nop"_L1)
        return;
    const QString &what = words.last();
    if (what == kRolePress) {
        reportRoleKey(true);
    } else if (what == kRoleRelease) {
        // A space still down when the role key goes up ends with it: sway reports the role key's release
        // binding, not space's.
        reportRoleKey(false);
    } else if (what == kSpacePress && roleKeyHeld()) {
        // Only its press counts for the gesture; its release ends nothing.
        reportSpace(true);
    }
}
