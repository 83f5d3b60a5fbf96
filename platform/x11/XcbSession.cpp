#include "platform/x11/XcbSession.h"

#include <QSysInfo>

#include <cstring>

namespace {

// Large enough for any text or window list a client sets; the server truncates longer values.
constexpr uint32_t kMaxPropertyLongs = 1 << 20;

// Clients write either the short host name or the full one.
bool isThisMachine(const QString &host)
{
    const QString self = QSysInfo::machineHostName();
    return host == self || host.section(QLatin1Char('.'), 0, 0) == self.section(QLatin1Char('.'), 0, 0);
}

} // namespace

std::unique_ptr<XcbSession> XcbSession::open(const QByteArray &displayName)
{
    int screenNumber = 0;
    xcb_connection_t *connection =
        xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
    // xcb_connect always returns an object, also for a failed connection; it must be disconnected too.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<XcbSession>(new XcbSession(connection, it.data, screenNumber));
}

XcbSession::XcbSession(xcb_connection_t *connection, const xcb_screen_t *screen, int screenNumber)
    : m_connection(connection)
    , m_screen(screen)
    , m_screenNumber(screenNumber)
{
}

XcbSession::~XcbSession()
{
    xcb_disconnect(m_connection);
}

xcb_atom_t XcbSession::atom(const char *name)
{
    const QByteArray key(name);
    if (const auto found = m_atoms.constFind(key); found != m_atoms.constEnd())
        return *found;
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(key.size()), key.constData()), nullptr));
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    if (value != XCB_ATOM_NONE)
        m_atoms.insert(key, value);
    return value;
}

std::optional<QByteArray> XcbSession::property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    if (window == XCB_WINDOW_NONE || property == XCB_ATOM_NONE)
        return std::nullopt;
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, kMaxPropertyLongs), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || (type != XCB_ATOM_ANY && reply->type != type))
        return std::nullopt;
    const int length = xcb_get_property_value_length(reply.get());
    if (length <= 0)
        return QByteArray();
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
}

std::optional<std::vector<uint32_t>> XcbSession::property32(xcb_window_t window, xcb_atom_t property,
                                                            xcb_atom_t type)
{
    if (window == XCB_WINDOW_NONE || property == XCB_ATOM_NONE)
        return std::nullopt;
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, kMaxPropertyLongs), nullptr));
    if (!reply || reply->type != type || reply->format != 32)
        return std::nullopt;
    const int length = xcb_get_property_value_length(reply.get());
    std::vector<uint32_t> values(size_t(length) / sizeof(uint32_t));
    if (!values.empty())
        std::memcpy(values.data(), xcb_get_property_value(reply.get()), values.size() * sizeof(uint32_t));
    return values;
}

std::optional<QString> XcbSession::textProperty(xcb_window_t window, const char *propertyName)
{
    const xcb_atom_t name = atom(propertyName);
    std::optional<QByteArray> bytes = property(window, name, atom("UTF8_STRING"));
    QString text;
    if (bytes) {
        text = QString::fromUtf8(bytes->left(bytes->indexOf('\0') == -1 ? bytes->size() : bytes->indexOf('\0')));
    } else if ((bytes = property(window, name, XCB_ATOM_STRING))) {
        text = QString::fromLatin1(bytes->left(bytes->indexOf('\0') == -1 ? bytes->size() : bytes->indexOf('\0')));
    }
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<std::pair<QString, QString>> XcbSession::windowClass(xcb_window_t window)
{
    const auto bytes = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!bytes)
        return std::nullopt;
    const QList<QByteArray> parts = bytes->split('\0');
    if (parts.size() < 2)
        return std::nullopt;
    return std::pair(QString::fromLatin1(parts.at(0)), QString::fromLatin1(parts.at(1)));
}

std::optional<qint64> XcbSession::processOf(xcb_window_t window)
{
    const auto pid = property32(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pid || pid->empty() || pid->front() == 0)
        return std::nullopt;
    // A window drawn by a client on another machine names a process that is not ours to look at.
    const auto machine = property(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING);
    if (machine) {
        const QByteArray host = machine->left(machine->indexOf('\0') == -1 ? machine->size() : machine->indexOf('\0'));
        if (!host.isEmpty() && !isThisMachine(QString::fromLatin1(host)))
            return std::nullopt;
    }
    return qint64(pid->front());
}
