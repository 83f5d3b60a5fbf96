#pragma once

#include "platform/KeySynthesizer.h"

#include <QString>
#include <QStringList>

#include <optional>

// The paste shortcut of each application the table knows (terminal families, and editors such as Emacs
// where Ctrl+V does something else), by the names its windows announce in WM_CLASS (instance or class, any
// letter case); none for a window class the table does not know.
[[nodiscard]] std::optional<PasteShortcut> listedPasteShortcut(const QString &instanceName,
                                                               const QString &className);

// The paste shortcut of a window: the table's, else Ctrl+Shift+V when its desktop entry counts it among
// the terminal emulators (`desktopEntryCategories`), else Ctrl+V.
[[nodiscard]] PasteShortcut pasteShortcutForWindow(const QString &instanceName, const QString &className,
                                                   const QStringList &desktopEntryCategories);
