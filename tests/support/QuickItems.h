#pragma once

// Finding and clicking items of a Qt Quick window in tests, by their object names, as a user would reach
// them: wherever the QML put them (a page, a loader, a popup), scrolled into view first.

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>

// The first item named `name` in the visual tree under `under` (itself included); null when there is none.
inline QQuickItem *findQuickItem(QQuickItem *under, const QString &name)
{
    if (!under)
        return nullptr;
    if (under->objectName() == name)
        return under;
    const QList<QQuickItem *> children = under->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findQuickItem(child, name))
            return found;
    }
    return nullptr;
}

// Every item named `name` in the visual tree under `under` (itself included), in tree order.
inline QList<QQuickItem *> findQuickItems(QQuickItem *under, const QString &name)
{
    QList<QQuickItem *> found;
    if (!under)
        return found;
    if (under->objectName() == name)
        found.append(under);
    const QList<QQuickItem *> children = under->childItems();
    for (QQuickItem *child : children)
        found += findQuickItems(child, name);
    return found;
}

// Scrolls the flickables around `target` so that its top is on screen.
inline void scrollQuickItemIntoView(QQuickItem *target)
{
    for (QQuickItem *parent = target->parentItem(); parent; parent = parent->parentItem()) {
        if (!parent->inherits("QQuickFlickable"))
            continue;
        auto *content = parent->property("contentItem").value<QQuickItem *>();
        const qreal top = target->mapToItem(content, QPointF(0, 0)).y();
        const qreal maxY = std::max(0.0, parent->property("contentHeight").toReal() - parent->height());
        parent->setProperty("contentY", std::clamp(top - 20.0, 0.0, maxY));
    }
}

// Clicks the centre of `target` once it is laid out and on screen; false when it never got there within
// `timeoutMs`.
[[nodiscard]] inline bool clickQuickItem(QQuickWindow *window, QQuickItem *target, int timeoutMs)
{
    if (!target || !QTest::qWaitFor([target] { return target->isVisible() && target->width() > 0; }, timeoutMs))
        return false;
    scrollQuickItemIntoView(target);
    const auto centre = [target] {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    };
    if (!QTest::qWaitFor([&] { return QRect(QPoint(0, 0), window->size()).contains(centre()); }, timeoutMs))
        return false;
    QTest::mouseClick(window, Qt::LeftButton, {}, centre());
    return true;
}
