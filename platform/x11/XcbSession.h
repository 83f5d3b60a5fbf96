#pragma once

// Only for platform/x11/ and the warm-up in platform/accessibility/: the X11 side of the workspace, the
// window capture and the compositing manager.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One connection to an X display with the few property reads the workspace and the window capture
// share. Every request answers for itself: a failed request gives no value, never a process-wide error
// handler.
class XcbSession
{
public:
    // None when the display cannot be reached. An empty name means $DISPLAY.
    [[nodiscard]] static std::unique_ptr<XcbSession> open(const QByteArray &displayName);
    ~XcbSession();
    XcbSession(const XcbSession &) = delete;
    XcbSession &operator=(const XcbSession &) = delete;

    [[nodiscard]] xcb_connection_t *connection() const { return m_connection; }
    [[nodiscard]] xcb_window_t root() const { return m_screen->root; }
    [[nodiscard]] const xcb_screen_t &screen() const { return *m_screen; }
    [[nodiscard]] int screenNumber() const { return m_screenNumber; }
    // False once the server went away; the owner then opens a new session.
    [[nodiscard]] bool isUsable() const { return xcb_connection_has_error(m_connection) == 0; }

    [[nodiscard]] xcb_atom_t atom(const char *name);

    // The raw bytes of a property of the given type (XCB_ATOM_ANY for any); none when absent or unreadable.
    [[nodiscard]] std::optional<QByteArray> property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    // A property of 32-bit items (CARDINAL, WINDOW, ATOM lists); none when absent or of another format.
    [[nodiscard]] std::optional<std::vector<uint32_t>> property32(xcb_window_t window, xcb_atom_t property,
                                                                  xcb_atom_t type);
    // A text property (UTF8_STRING or STRING) up to its first NUL; none when absent or empty.
    [[nodiscard]] std::optional<QString> textProperty(xcb_window_t window, const char *propertyName);
    // The two strings of WM_CLASS: instance and class.
    [[nodiscard]] std::optional<std::pair<QString, QString>> windowClass(xcb_window_t window);
    // The process that drew the window, when the window says so and runs on this machine.
    [[nodiscard]] std::optional<qint64> processOf(xcb_window_t window);

private:
    XcbSession(xcb_connection_t *connection, const xcb_screen_t *screen, int screenNumber);

    xcb_connection_t *m_connection;
    const xcb_screen_t *m_screen;
    int m_screenNumber;
    QHash<QByteArray, xcb_atom_t> m_atoms;
};

// Frees what xcb hands out with malloc (replies, errors).
struct XcbFree {
    void operator()(void *pointer) const { std::free(pointer); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;
