#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the tray window opens: against the tray icon (`anchor`), or at the cursor when the tray host gives
// no geometry (an empty or invalid anchor). It opens below the anchor when the anchor sits in the upper half
// of the screen (a top panel) and above it otherwise, centred on it, and is then moved, as a whole, inside
// the screen's available area; a window larger than that area keeps its top-left corner in it.
[[nodiscard]] QPoint popupPosition(const QRect &anchor, const QPoint &cursor, const QSize &popup, const QRect &available);
