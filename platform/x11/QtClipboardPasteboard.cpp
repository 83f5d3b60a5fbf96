#include "platform/x11/QtClipboardPasteboard.h"

#include "platform/ProcessEnd.h"

#include <QAbstractNativeEventFilter>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>

#include <algorithm>
#include <memory>

#include <xcb/xcb.h>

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

// A dictation on the clipboard that tells when another program asks for it as text: the desktop's
// requests reach its data through the event loop, while our own reads are flagged.
class WatchedText final : public QMimeData
{
public:
    WatchedText(std::shared_ptr<bool> ownRead, std::function<void()> onRead)
        : m_ownRead(std::move(ownRead))
        , m_onRead(std::move(onRead))
    {
    }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (!*m_ownRead && mimeType.startsWith("text/"_L1))
            m_onRead();
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::shared_ptr<bool> m_ownRead;
    std::function<void()> m_onRead;
};

class OwnRead
{
public:
    explicit OwnRead(bool &flag)
        : m_flag(flag)
        , m_was(std::exchange(flag, true))
    {
    }
    ~OwnRead() { m_flag = m_was; }
    Q_DISABLE_COPY_MOVE(OwnRead)

private:
    bool &m_flag;
    bool m_was;
};

} // namespace

// Qt answers a selection request from inside its handling of the event, after the application's native
// event filters have seen it: the requestor of the last request seen is the one being answered.
struct QtClipboardPasteboard::Requests final : QAbstractNativeEventFilter {
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
            requestor = reinterpret_cast<const xcb_selection_request_event_t *>(event)->requestor;
        return false;
    }

    // Whether the window that asks now belongs to the paste's target; true when that cannot be told.
    [[nodiscard]] bool fromTarget() const
    {
        if (targetWindow == 0 || requestor == 0 || clientBits == 0)
            return true;
        // Every X client's resource ids share the bits outside the server's resource id mask.
        return (requestor & clientBits) == (targetWindow & clientBits);
    }

    // Who asks now, as far as the paste's target is concerned.
    [[nodiscard]] TextReader reader() const
    {
        if (fromTarget())
            return TextReader::PasteTarget;
        return targetProcess && processHasEnded(*targetProcess) ? TextReader::OtherAfterTargetEnded
                                                                : TextReader::Other;
    }

    quint32 requestor = 0;
    quint32 targetWindow = 0;
    std::optional<qint64> targetProcess;
    quint32 clientBits = 0;
};

bool ownWindowsHold(PasteboardBuffer buffer)
{
    QClipboard::Mode mode{};
    const QClipboard *clipboard = clipboardFor(buffer, mode);
    return clipboard && (mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection());
}

QtClipboardPasteboard::QtClipboardPasteboard()
    : m_requests(std::make_shared<Requests>())
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    if (const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection()) {
        m_requests->clientBits = ~xcb_get_setup(x11->connection())->resource_id_mask;
        QCoreApplication::instance()->installNativeEventFilter(m_requests.get());
    }
    // Another program took a buffer that held the dictation: told once, from the event loop.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, m_reports.get(), [this](QClipboard::Mode mode) {
        const PasteboardBuffer buffer =
            mode == QClipboard::Clipboard ? PasteboardBuffer::Clipboard : PasteboardBuffer::PrimarySelection;
        if (mode == QClipboard::FindBuffer || ownWindowsHold(buffer))
            return;
        if (std::exchange(m_watched[buffer == PasteboardBuffer::Clipboard ? 0 : 1], false))
            reportTextReplaced(buffer);
    });
}

QtClipboardPasteboard::~QtClipboardPasteboard()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_requests.get());
}

void QtClipboardPasteboard::setPasteTarget(const std::optional<FrontmostApplication> &target)
{
    m_requests->targetWindow = target ? quint32(target->activeWindow) : 0;
    m_requests->targetProcess = target ? target->processId : std::nullopt;
}

bool QtClipboardPasteboard::seesTextReads() const
{
    const QString platform = QGuiApplication::platformName();
    return platform == "xcb"_L1 || platform.startsWith("wayland"_L1);
}

std::optional<QString> QtClipboardPasteboard::plainText(PasteboardBuffer buffer) const
{
    QClipboard::Mode mode{};
    QClipboard *clipboard = clipboardFor(buffer, mode);
    const QMimeData *data = clipboard ? clipboard->mimeData(mode) : nullptr;
    if (!data || !data->hasText())
        return std::nullopt;
    const OwnRead own(*m_ownRead);
    return data->text();
}

void QtClipboardPasteboard::setPlainText(PasteboardBuffer buffer, const QString &text)
{
    QClipboard::Mode mode{};
    QClipboard *clipboard = clipboardFor(buffer, mode);
    if (!clipboard)
        return;
    // The desktop asks from inside its own event handling: the listener hears of it afterwards.
    auto report = [reports = QPointer<QObject>(m_reports.get()), requests = std::weak_ptr(m_requests), this, buffer] {
        const auto asked = requests.lock();
        if (!reports || !asked)
            return;
        const TextReader reader = asked->reader();
        QMetaObject::invokeMethod(reports, [this, buffer, reader] { reportTextRead(buffer, reader); },
                                  Qt::QueuedConnection);
    };
    auto data = std::make_unique<WatchedText>(m_ownRead, std::move(report));
    data->setText(text);
    clipboard->setMimeData(data.release(), mode); // the clipboard takes ownership
    m_watched[buffer == PasteboardBuffer::Clipboard ? 0 : 1] = true;
}

PasteboardContents QtClipboardPasteboard::contents(PasteboardBuffer buffer) const
{
    QClipboard::Mode mode{};
    QClipboard *clipboard = clipboardFor(buffer, mode);
    const QMimeData *data = clipboard ? clipboard->mimeData(mode) : nullptr;
    if (!data)
        return {};
    const OwnRead own(*m_ownRead);
    return pasteboardContentsOf(*data, kMaxContentsBytes);
}

PasteboardContents pasteboardContentsOf(const QMimeData &data, qsizetype maxBytes)
{
    PasteboardContents contents;
    const QStringList formats = data.formats();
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
            bytes = png(qvariant_cast<QImage>(data.imageData()));
            if (bytes.isEmpty())
                continue;
        } else if (format.contains(u'/')) {
            bytes = data.data(format);
        } else {
            // X11 selection targets that are not data (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS) have no
            // MIME form; every data format does.
            continue;
        }
        if (total + bytes.size() > maxBytes)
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
    m_watched[buffer == PasteboardBuffer::Clipboard ? 0 : 1] = false;
    if (contents.isEmpty()) {
        clipboard->clear(mode);
        return;
    }
    auto data = std::make_unique<QMimeData>();
    for (const auto &[format, bytes] : contents.formats)
        data->setData(format, bytes);
    clipboard->setMimeData(data.release(), mode); // the clipboard takes ownership
}
