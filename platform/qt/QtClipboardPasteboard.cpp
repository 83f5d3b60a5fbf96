#include "platform/qt/QtClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {
QClipboard *systemClipboard()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}
} // namespace

std::optional<QString> QtClipboardPasteboard::plainText() const
{
    QClipboard *clipboard = systemClipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void QtClipboardPasteboard::setPlainText(const QString &text)
{
    if (QClipboard *clipboard = systemClipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

void QtClipboardPasteboard::clear()
{
    if (QClipboard *clipboard = systemClipboard())
        clipboard->clear(QClipboard::Clipboard);
}
