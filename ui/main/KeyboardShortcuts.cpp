#include "ui/main/KeyboardShortcuts.h"

#include <QVariantMap>

QList<ShortcutLine> keyboardShortcutLines(const QString &roleKey, HotkeyBehaviours heard)
{
    QList<ShortcutLine> lines{{roleKey, QStringLiteral("Hold to dictate, release to paste")}};
    if (heard.testFlag(HotkeyBehaviour::HandsFree))
        lines.append({roleKey + QStringLiteral(" + space"), QStringLiteral("Hands-free mode with stop button")});
    lines.append({roleKey + QStringLiteral(" (tap)"), QStringLiteral("Toggle recording on/off")});
    return lines;
}

QVariantList toVariantList(const QList<ShortcutLine> &lines)
{
    QVariantList list;
    for (const ShortcutLine &line : lines)
        list.append(QVariantMap{{QStringLiteral("key"), line.key}, {QStringLiteral("description"), line.description}});
    return list;
}
