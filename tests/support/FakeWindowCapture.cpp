#include "FakeWindowCapture.h"

std::optional<QImage> FakeWindowCapture::captureFrontmostWindow(qint64 processId)
{
    requestedProcesses << processId;
    const auto found = windows.constFind(processId);
    if (found == windows.constEnd())
        return std::nullopt;
    return *found;
}
