#pragma once

#include <QByteArray>

#include <functional>

// What main() settles about the display before the application object exists. Quorvel's windows run on X11,
// in a Wayland session through XWayland: on Qt's own Wayland platform (picked by Qt wherever qt6-wayland is
// installed) the compositor gives the overlay the keyboard focus, so the paste would land in it, and no
// window may place itself.

// Reads one environment variable; empty when unset.
using EnvironmentLookup = std::function<QByteArray(const char *name)>;
[[nodiscard]] QByteArray processEnvironment(const char *name);

// The line to print instead of starting when there is no X display to run on; null when there is one, or
// when the user chose another Qt platform (tests run on "offscreen").
[[nodiscard]] const char *missingDisplayMessage(const EnvironmentLookup &environment = processEnvironment);

// Whether to ask Qt for its xcb platform: in a Wayland session that has XWayland, unless the user chose a
// platform with QT_QPA_PLATFORM. Asked for on the command line ("-platform xcb"), not in the environment, so
// the applications Quorvel opens pick their own.
[[nodiscard]] bool asksForXcb(const EnvironmentLookup &environment = processEnvironment);

// Says in the log which Qt platform the windows run on, and what the user's choice of Qt's Wayland platform
// costs. Once the application object exists.
void logDisplayPlatform();
