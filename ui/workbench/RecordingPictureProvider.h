#pragma once

#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>

#include <memory>

// The one window picture the recording detail shows, handed from the detail (GUI thread) to the image
// provider (whichever thread the engine asks on).
class ShownPicture
{
public:
    // Publishes `image` and returns the key under which the provider serves it; each publication gets a
    // new key, so that a view never shows an earlier picture from its cache.
    QString publish(const QImage &image);
    // Nothing is shown: every key given out so far yields no image.
    void clear();
    [[nodiscard]] QImage imageFor(const QString &key) const;

private:
    mutable QMutex m_mutex;
    quint64 m_generation = 0;
    QString m_key;
    QImage m_image;
};

// Serves the shown picture to QML as "image://workbench-picture/<key>"; an outdated key yields no image.
class RecordingPictureProvider final : public QQuickImageProvider
{
public:
    static constexpr const char *kName = "workbench-picture";

    explicit RecordingPictureProvider(std::shared_ptr<const ShownPicture> picture);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    std::shared_ptr<const ShownPicture> m_picture;
};
