#pragma once

#include <QString>

// Whether a window's WM_CLASS (its instance and class names) belongs to a terminal emulator, where
// Ctrl+V means something else and pasting is Ctrl+Shift+V.
[[nodiscard]] bool isTerminalWindowClass(const QString &instanceName, const QString &className);
