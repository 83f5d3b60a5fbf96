#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <cstdint>
#include <memory>

struct wl_display;
struct wl_interface;
struct wl_registry;
struct wl_seat;
class QSocketNotifier;

// A client connection of our own to the Wayland compositor, apart from the one Qt's windows may use (they
// stay on XWayland): it knows the globals the compositor advertises and binds the ones a backend asks for.
// Events are read on the GUI thread's event loop as they arrive; a backend that waits for an answer
// dispatches itself (roundtrip).
class WaylandConnection final : public QObject
{
    Q_OBJECT

public:
    // None when no compositor answers at `socketName` (empty: $WAYLAND_DISPLAY).
    [[nodiscard]] static std::unique_ptr<WaylandConnection> open(const QByteArray &socketName = {});
    ~WaylandConnection() override;

    [[nodiscard]] wl_display *display() const { return m_display; }
    // The interface names of every global the compositor advertised at connection.
    [[nodiscard]] QStringList globalInterfaces() const;
    [[nodiscard]] bool hasGlobal(const char *interfaceName) const;
    // Binds the first global of `interface` at `version` or lower (the compositor's own when lower); null
    // when the compositor has none.
    [[nodiscard]] void *bind(const wl_interface *interface, uint32_t version);
    // The first seat, bound on first use; null when the compositor has none.
    [[nodiscard]] wl_seat *seat();

    // Sends what is queued and waits until the compositor has handled it, dispatching the events that
    // come meanwhile. False once the connection is broken.
    bool roundtrip();
    // Sends what is queued without waiting.
    void flush();
    [[nodiscard]] bool isBroken() const;

private:
    explicit WaylandConnection(wl_display *display);
    void readEvents();

    struct Global {
        uint32_t name;
        QByteArray interface;
        uint32_t version;
    };

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    QList<Global> m_globals;
    QSocketNotifier *m_notifier = nullptr;
};
