#pragma once

#include "platform/WindowCapture.h"

#include <QHash>
#include <QList>

// Window pictures per process, set by the test; other processes have no window.
class FakeWindowCapture final : public WindowCapture
{
public:
    QHash<qint64, QImage> windows;
    QList<qint64> requestedProcesses;

    [[nodiscard]] std::optional<QImage> captureFrontmostWindow(qint64 processId) override;
};

// A picture as JPEG at quality 75, the form in which the context capture is expected to hand it on.
[[nodiscard]] QByteArray jpegAtQuality75(const QImage &image);
