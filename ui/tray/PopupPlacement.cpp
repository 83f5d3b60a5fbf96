#include "ui/tray/PopupPlacement.h"

#include <algorithm>

namespace {

int clampInto(int position, int length, int first, int last)
{
    return std::max(first, std::min(position, last - length + 1));
}

} // namespace

QPoint popupPosition(const QRect &anchor, const QPoint &cursor, const QSize &popup, const QRect &available)
{
    int x = 0;
    int y = 0;
    if (anchor.isValid() && !anchor.isEmpty()) {
        const bool upperHalf = anchor.center().y() < available.center().y();
        x = anchor.x() + (anchor.width() - popup.width()) / 2;
        y = upperHalf ? anchor.bottom() + 1 : anchor.top() - popup.height();
    } else {
        const bool upperHalf = cursor.y() < available.center().y();
        x = cursor.x() - popup.width() / 2;
        y = upperHalf ? cursor.y() + 1 : cursor.y() - popup.height();
    }
    x = clampInto(x, popup.width(), available.left(), available.right());
    y = clampInto(y, popup.height(), available.top(), available.bottom());
    return {x, y};
}
