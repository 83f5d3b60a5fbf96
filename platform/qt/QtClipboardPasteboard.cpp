#include "platform/qt/QtClipboardPasteboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Qt's own name for an image it decodes from whichever image format the owner offers.
constexpr auto kQtImageFormat = "application/x-qt-image"_L1;

// The clipboard of this process's QGuiApplication in `buffer`'s mode, or none.
QClipboard *clipboardFor(PasteboardBuffer buffer, QClipboard::Mode &mode)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    QClipboard *clipboard = QGuiApplication::clipboard();
    mode = buffer == PasteboardBuffer::Clipboard ? QClipboard::Clipboard : QClipboard::Selection;
    if (mode == QClipboard::Selection && !clipboard->supportsSelection())
        return nullptr;
    return clipboard;
}

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    image.save(&device, "PNG");
    return bytes;
}

} // namespace

std::optional<QString> QtClipboardPasteboard::plainText(PasteboardBuffer buffer) const
{
    QClipboard::Mode mode{};
    QClipboard *clipboard = clipboardFor(buffer, mode);
    const QMimeData *data = clipboard ? clipboard->mimeData(mode) : nullptr;
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void QtClipboardPasteboard::setPlainText(PasteboardBuffer buffer, const QString &text)
{
    QClipboard::Mode mode{};
    if (QClipboard *clipboard = clipboardFor(buffer, mode))
        clipboard->setText(text, mode);
}

PasteboardContents QtClipboardPasteboard::contents(PasteboardBuffer buffer) const
{
    PasteboardContents contents;
    QClipboard::Mode mode{};
    QClipboard *clipboard = clipboardFor(buffer, mode);
    const QMimeData *data = clipboard ? clipboard->mimeData(mode) : nullptr;
    if (!data)
        return contents;
    const QStringList formats = data->formats();
    const auto isImage = [](const QString &f) { return f.startsWith("image/"_L1); };
    const QString keptImage = imageFormatToSave(formats);
    qsizetype total = 0;
    for (const QString &format : formats) {
        QString kept = format;
        QByteArray bytes;
        if (isImage(format) && format != keptImage)
            continue;
        if (format == kQtImageFormat) {
            // Only an image this process put there has no format of its own to offer: keep it as PNG.
            if (!keptImage.isEmpty())
                continue;
            kept = u"image/png"_s;
            bytes = png(qvariant_cast<QImage>(data->imageData()));
            if (bytes.isEmpty())
                continue;
        } else if (format.contains(u'/')) {
            bytes = data->data(format);
        } else {
            // X11 selection targets that are not data (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS) have no
            // MIME form; every data format does.
            continue;
        }
        if (total + bytes.size() > kMaxContentsBytes)
            continue;
        total += bytes.size();
        contents.formats.append({kept, bytes});
    }
    return contents;
}

void QtClipboardPasteboard::setContents(PasteboardBuffer buffer, const PasteboardContents &contents)
{
    QClipboard::Mode mode{};
    QClipboard *clipboard = clipboardFor(buffer, mode);
    if (!clipboard)
        return;
    if (contents.isEmpty()) {
        clipboard->clear(mode);
        return;
    }
    auto data = std::make_unique<QMimeData>();
    for (const auto &[format, bytes] : contents.formats)
        data->setData(format, bytes);
    clipboard->setMimeData(data.release(), mode); // the clipboard takes ownership
}
