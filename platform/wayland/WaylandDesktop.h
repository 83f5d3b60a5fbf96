#pragma once

#include "platform/desktop/DesktopEntry.h"

#include <QString>
#include <QStringList>

#include <memory>

class DataControlPasteboard;
class KeyboardTap;
class QSettings;
class KeySynthesizer;
class Pasteboard;
class WaylandConnection;
class WindowCapture;
class Workspace;

// Which backend a Wayland session gets, told by the globals its compositor advertises rather than by the
// desktop's name.
enum class WaylandBackend {
    Wlroots,        // virtual keyboard and data control: sway and the other wlroots compositors
    KWin,           // KWin's fake input (KDE Plasma)
    WithoutInput,   // neither (GNOME's mutter): the role key and the paste reach only X11 applications
};

[[nodiscard]] WaylandBackend chooseWaylandBackend(const QStringList &globalInterfaces);

// What the main window and the log say once in a session whose compositor lets no client send keys.
inline constexpr char kWaylandWithoutInputNotice[] =
    "In GNOME's Wayland session the role key and paste reach only X11 applications; choose GNOME on Xorg at login.";

// The notice for a session whose compositor offers none of the ways in: GNOME's (told by its gtk_shell1)
// gets the one above, any other compositor the protocols it lacks. Empty when a backend can send keys.
[[nodiscard]] QString waylandWithoutInputNotice(const QStringList &globalInterfaces);

// Whether `entry` grants the program at `executable` KWin's fake input, as KWin reads it: its Exec names the
// program, and its X-KDE-Wayland-Interfaces lists org_kde_kwin_fake_input.
[[nodiscard]] bool desktopEntryGrantsFakeInput(const DesktopEntry &entry, const QString &executable);

// The desktop parts of a Wayland session that must reach native Wayland clients; the windows themselves
// stay on XWayland. Made at start when $WAYLAND_DISPLAY names a compositor that answers.
class WaylandDesktop
{
public:
    // None when $WAYLAND_DISPLAY (or `socketName`) names no compositor that answers. `userDefaults` (the
    // role key's "fnRoleKey") must outlive the object.
    [[nodiscard]] static std::unique_ptr<WaylandDesktop> connect(QSettings *userDefaults,
                                                                 const QByteArray &socketName = {});
    ~WaylandDesktop();

    [[nodiscard]] WaylandBackend backend() const { return m_backend; }

    // The parts this backend has; null where the X11 part serves (through XWayland), or none can.
    [[nodiscard]] KeyboardTap *keyboardTap() const;
    [[nodiscard]] KeySynthesizer *keySynthesizer() const;
    [[nodiscard]] Pasteboard *pasteboard() const;
    [[nodiscard]] Workspace *workspace() const;
    [[nodiscard]] WindowCapture *windowCapture() const { return m_windowCapture.get(); }
    // Whether the role key is bound in the compositor's configuration rather than chosen in Quorvel.
    [[nodiscard]] bool roleKeyInCompositor() const { return m_keyboardTap && m_backend == WaylandBackend::Wlroots; }
    // The notice for the user, shown once; empty when there is nothing to say.
    [[nodiscard]] QString notice() const;

private:
    WaylandDesktop() = default;

    WaylandBackend m_backend = WaylandBackend::WithoutInput;
    QString m_notice;
    std::unique_ptr<WaylandConnection> m_connection;
    std::unique_ptr<KeyboardTap> m_keyboardTap;
    std::unique_ptr<Workspace> m_workspace;
    std::unique_ptr<KeySynthesizer> m_keySynthesizer;
    std::unique_ptr<DataControlPasteboard> m_pasteboard;
    std::unique_ptr<WindowCapture> m_windowCapture;
};
