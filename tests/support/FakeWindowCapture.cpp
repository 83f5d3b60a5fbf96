#include "FakeWindowCapture.h"

#include <QBuffer>
#include <QImageWriter>

std::optional<QImage> FakeWindowCapture::captureFrontmostWindow(qint64 processId)
{
    requestedProcesses << processId;
    const auto found = windows.constFind(processId);
    if (found == windows.constEnd())
        return std::nullopt;
    return *found;
}

QByteArray jpegAtQuality75(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(75);
    writer.write(image);
    return bytes;
}
