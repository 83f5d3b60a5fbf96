#pragma once

#include "platform/KeyboardTap.h"

#include <QList>
#include <QString>
#include <QVariantList>

// One line of the main window's Keyboard Shortcut card: a key combination and what it does.
struct ShortcutLine {
    QString key;
    QString description;

    friend bool operator==(const ShortcutLine &, const ShortcutLine &) = default;
};

// The card's lines for the role key, as texts name it, offering only what the session's keyboard tap hears:
// the hands-free line needs space while the role key is held, which a desktop that reports the role key
// alone (KDE Plasma's global shortcuts) never delivers.
[[nodiscard]] QList<ShortcutLine> keyboardShortcutLines(const QString &roleKey, HotkeyBehaviours heard);

// The same lines as QML reads them: maps with "key" and "description".
[[nodiscard]] QVariantList toVariantList(const QList<ShortcutLine> &lines);
