#include "ui/workbench/RecordingPictureProvider.h"

QString ShownPicture::publish(const QImage &image)
{
    QMutexLocker lock(&m_mutex);
    m_key = QString::number(++m_generation);
    m_image = image;
    return m_key;
}

void ShownPicture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_key.clear();
    m_image = QImage();
}

QImage ShownPicture::imageFor(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return !m_key.isEmpty() && key == m_key ? m_image : QImage();
}

RecordingPictureProvider::RecordingPictureProvider(std::shared_ptr<const ShownPicture> picture)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_picture(std::move(picture))
{
}

QImage RecordingPictureProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QImage image = m_picture->imageFor(id);
    if (size)
        *size = image.size();
    if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}
