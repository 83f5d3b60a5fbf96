#pragma once

class QQmlEngine;

// Makes the application's QML modules (Quorvel.Main, Quorvel.Tray, Quorvel.Onboarding, Quorvel.Look) and their C++ types resolvable in an
// engine. Call it on every engine that loads one of the windows.
void prepareUiEngine(QQmlEngine &engine);

class QQuickWindow;
class QRect;
class QSize;

// A window's default size made to fit the screen's free area, with room left for the frame and title bar
// that the window manager adds (a 1366×768 screen cannot hold 1100×750 plus a title bar).
[[nodiscard]] QSize fittedWindowSize(QSize wanted, QRect available);
// Applies it to a window about to be shown, on the screen it will appear on.
void fitWindowToScreen(QQuickWindow &window);
