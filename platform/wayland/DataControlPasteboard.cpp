#include "platform/wayland/DataControlPasteboard.h"

#include "platform/FileDescriptor.h"
#include "platform/Logging.h"
#include "platform/ProcessEnd.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/x11/QtClipboardPasteboard.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wayland-client.h>
#include "wlr-data-control-unstable-v1-client.h"

QUORVEL_LOGGING_CATEGORY(lcDataControl, "Pasteboard")

using namespace Qt::StringLiterals;

namespace {

// An owner that sends nothing for this long has given up on the request.
constexpr int kReadSilenceMs = 1000;

// The text formats, most precise first: what plainText reads and setPlainText offers.
const QStringList kTextFormats = {u"text/plain;charset=utf-8"_s, u"UTF8_STRING"_s, u"text/plain"_s, u"STRING"_s,
                                  u"TEXT"_s};

// Whether process `pid` holds the read end of the pipe `pipeInode`: a reader keeps it open until the answer
// is in, while whoever passes the request on (the compositor) may still hold a copy of the write end for a
// moment. None when its descriptors cannot be looked into (gone, or another user's or a sandbox's).
std::optional<bool> holdsReadEnd(qint64 pid, ino_t pipeInode)
{
    const QByteArray process = "/proc/" + QByteArray::number(pid);
    DIR *descriptors = ::opendir(QByteArray(process + "/fd").constData());
    if (!descriptors)
        return std::nullopt;
    const QByteArray wanted = "pipe:[" + QByteArray::number(quint64(pipeInode)) + ']';
    bool held = false;
    char target[64];
    while (const dirent *entry = ::readdir(descriptors)) {
        const ssize_t n = ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target);
        if (n <= 0 || QByteArray(target, int(n)) != wanted)
            continue;
        QFile info(QString::fromLocal8Bit(QByteArray(process + "/fdinfo/" + entry->d_name)));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n')) {
            bool octal = false;
            const int flags = line.startsWith("flags:") ? line.mid(6).trimmed().toInt(&octal, 8) : 0;
            if (octal && (flags & O_ACCMODE) == O_RDONLY)
                held = true;
        }
        if (held)
            break;
    }
    ::closedir(descriptors);
    return held;
}

// Writes one answer into the pipe a client gave us, from the event loop, and closes it when done or
// when the reader went away; `written` is called once the whole answer is in the pipe.
class PipeWriter final : public QObject
{
public:
    PipeWriter(FileDescriptor fd, QByteArray bytes, std::function<void()> written = {})
        : m_fd(std::move(fd))
        , m_bytes(std::move(bytes))
        , m_written(std::move(written))
        , m_notifier(m_fd.get(), QSocketNotifier::Write)
    {
        ::fcntl(m_fd.get(), F_SETFL, ::fcntl(m_fd.get(), F_GETFL) | O_NONBLOCK);
        connect(&m_notifier, &QSocketNotifier::activated, this, &PipeWriter::writeMore);
    }

private:
    void writeMore()
    {
        while (m_done < m_bytes.size()) {
            const ssize_t n = ::write(m_fd.get(), m_bytes.constData() + m_done, size_t(m_bytes.size() - m_done));
            if (n > 0) {
                m_done += n;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            break; // the reader closed its end
        }
        m_notifier.setEnabled(false);
        if (m_done == m_bytes.size() && m_written)
            m_written();
        deleteLater();
    }

    FileDescriptor m_fd; // declared before the notifier, so that the notifier is gone when it closes
    QByteArray m_bytes;
    std::function<void()> m_written;
    qsizetype m_done = 0;
    QSocketNotifier m_notifier;
};

struct Offer {
    zwlr_data_control_offer_v1 *offer = nullptr;
    QStringList formats;
};

// Same rule as the X11 clipboard's: of a picture offered in several image formats one is kept, PNG where
// offered; selection targets that are not data (no MIME form) are left out.
QStringList formatsToSave(const QStringList &offered)
{
    const auto isImage = [](const QString &f) { return f.startsWith("image/"_L1); };
    const QString keptImage = imageFormatToSave(offered);
    QStringList kept;
    for (const QString &format : offered) {
        if ((isImage(format) && format != keptImage) || !format.contains(u'/') || kept.contains(format))
            continue;
        kept.append(format);
    }
    return kept;
}

} // namespace

struct DataControlPasteboard::Impl {
    explicit Impl(WaylandConnection &c)
        : connection(c)
    {
    }

    struct Source {
        zwlr_data_control_source_v1 *source = nullptr;
        PasteboardContents contents;
        bool watched = false; // reads of its text are reported
    };

    void start();
    void dropOffer(zwlr_data_control_offer_v1 *offer);
    void setCurrent(PasteboardBuffer buffer, zwlr_data_control_offer_v1 *offer);
    void send(zwlr_data_control_source_v1 *source, const char *mimeType, int fd);
    void cancel(zwlr_data_control_source_v1 *source);
    [[nodiscard]] std::optional<QByteArray> read(zwlr_data_control_offer_v1 *offer, const QString &format) const;
    [[nodiscard]] std::optional<Offer> current(PasteboardBuffer buffer) const;
    [[nodiscard]] static int index(PasteboardBuffer buffer) { return buffer == PasteboardBuffer::Clipboard ? 0 : 1; }

    WaylandConnection &connection;
    zwlr_data_control_manager_v1 *manager = nullptr;
    zwlr_data_control_device_v1 *device = nullptr;
    QHash<zwlr_data_control_offer_v1 *, QStringList> offers; // every offer announced and not yet dropped
    std::array<zwlr_data_control_offer_v1 *, 2> currentOffer{};
    std::array<Source, 2> owned{}; // what this process put in each buffer, while it holds it
    std::function<void(PasteboardBuffer, TextReader)> textSent; // a watched source was asked for its text
    std::function<void(PasteboardBuffer)> textReplaced;          // a watched source was cancelled
    std::optional<FrontmostApplication> target; // the application the paste shortcut went to
    // Whether `target` is the one of the text now held: a request made before its shortcut went out is
    // judged when it comes, though its answer (and so its report) may be written after the shortcut.
    bool targetTold = false;
    std::optional<qint64> compositorPid;

    [[nodiscard]] TextReader readerOf(int pipe) const;
};

TextReader DataControlPasteboard::Impl::readerOf(int pipe) const
{
    // Nothing had been pasted yet: whoever asked, it was not the paste (a clipboard manager takes every change).
    if (!targetTold)
        return TextReader::Other;
    struct stat status {};
    if (!target || ::fstat(pipe, &status) != 0 || !S_ISFIFO(status.st_mode))
        return TextReader::PasteTarget;
    // The compositor reads for every X11 client through XWayland, alike: for an X11 target each of those
    // reads is taken as its own.
    const auto compositorReads = [this, &status] {
        return target->x11Window && compositorPid && holdsReadEnd(*compositorPid, status.st_ino).value_or(false);
    };
    if (!target->processId)
        return !target->x11Window || compositorReads() ? TextReader::PasteTarget : TextReader::Other;
    const std::optional<bool> held = holdsReadEnd(*target->processId, status.st_ino);
    if (held.value_or(false))
        return TextReader::PasteTarget;
    if (processHasEnded(*target->processId))
        return TextReader::OtherAfterTargetEnded;
    // A target we cannot look into is taken at its word, as where no target is known.
    if (!held || compositorReads())
        return TextReader::PasteTarget;
    return TextReader::Other;
}

void DataControlPasteboard::Impl::start()
{
    manager = static_cast<zwlr_data_control_manager_v1 *>(connection.bind(&zwlr_data_control_manager_v1_interface, 2));
    wl_seat *seat = connection.seat();
    if (!manager || !seat)
        return;
    static const zwlr_data_control_offer_v1_listener offerListener = {
        .offer = [](void *data, zwlr_data_control_offer_v1 *offer, const char *mimeType) {
            auto *self = static_cast<Impl *>(data);
            if (const auto it = self->offers.find(offer); it != self->offers.end())
                it->append(QString::fromUtf8(mimeType));
        },
    };
    static const zwlr_data_control_device_v1_listener deviceListener = {
        .data_offer = [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
            auto *self = static_cast<Impl *>(data);
            self->offers.insert(offer, {});
            zwlr_data_control_offer_v1_add_listener(offer, &offerListener, self);
        },
        .selection = [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
            static_cast<Impl *>(data)->setCurrent(PasteboardBuffer::Clipboard, offer);
        },
        .finished = [](void *data, zwlr_data_control_device_v1 *withdrawn) {
            auto *self = static_cast<Impl *>(data);
            qCWarning(lcDataControl, "The compositor withdrew the clipboard's data control");
            zwlr_data_control_device_v1_destroy(withdrawn);
            self->device = nullptr;
        },
        .primary_selection = [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
            static_cast<Impl *>(data)->setCurrent(PasteboardBuffer::PrimarySelection, offer);
        },
    };
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(wl_display_get_fd(connection.display()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0)
        compositorPid = peer.pid;
    device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    zwlr_data_control_device_v1_add_listener(device, &deviceListener, this);
    connection.roundtrip();
}

void DataControlPasteboard::Impl::setCurrent(PasteboardBuffer buffer, zwlr_data_control_offer_v1 *offer)
{
    zwlr_data_control_offer_v1 *old = std::exchange(currentOffer[index(buffer)], offer);
    if (old && old != offer && !std::count(currentOffer.begin(), currentOffer.end(), old))
        dropOffer(old);
}

void DataControlPasteboard::Impl::dropOffer(zwlr_data_control_offer_v1 *offer)
{
    offers.remove(offer);
    zwlr_data_control_offer_v1_destroy(offer);
}

std::optional<Offer> DataControlPasteboard::Impl::current(PasteboardBuffer buffer) const
{
    zwlr_data_control_offer_v1 *offer = currentOffer[index(buffer)];
    if (!offer || !offers.contains(offer))
        return std::nullopt;
    return Offer{offer, offers.value(offer)};
}

void DataControlPasteboard::Impl::send(zwlr_data_control_source_v1 *source, const char *mimeType, int fd)
{
    FileDescriptor pipe(fd);
    const auto it = std::find_if(owned.begin(), owned.end(), [source](const Source &s) { return s.source == source; });
    if (it == owned.end())
        return;
    const QString format = QString::fromUtf8(mimeType);
    for (const auto &[offered, bytes] : it->contents.formats) {
        if (offered == format) {
            // A client's request for our text counts once the whole answer has gone into its pipe; who
            // asked is told before, while the reader waits on its end.
            std::function<void()> written;
            if (it->watched && kTextFormats.contains(format) && textSent) {
                written = [report = textSent, reader = readerOf(pipe.get()),
                           buffer = it == owned.begin() ? PasteboardBuffer::Clipboard
                                                        : PasteboardBuffer::PrimarySelection] {
                    report(buffer, reader);
                };
            }
            new PipeWriter(std::move(pipe), bytes, std::move(written)); // deletes itself when the answer is written
            return;
        }
    }
}

void DataControlPasteboard::Impl::cancel(zwlr_data_control_source_v1 *source)
{
    // Another owner took the buffer (our own replacements destroy the source before this can come).
    for (Source &s : owned) {
        if (s.source != source)
            continue;
        if (s.watched && textReplaced)
            textReplaced(&s == &owned[0] ? PasteboardBuffer::Clipboard : PasteboardBuffer::PrimarySelection);
        s = Source{};
    }
    zwlr_data_control_source_v1_destroy(source);
}

std::optional<QByteArray> DataControlPasteboard::Impl::read(zwlr_data_control_offer_v1 *offer, const QString &format) const
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    const FileDescriptor readEnd(fds[0]);
    FileDescriptor writeEnd(fds[1]);
    zwlr_data_control_offer_v1_receive(offer, format.toUtf8().constData(), writeEnd.get());
    connection.flush();
    writeEnd.reset(); // the owner holds its own copy now; ours would keep the pipe from ending
    QByteArray bytes;
    char chunk[65536];
    pollfd readable{readEnd.get(), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&readable, 1, kReadSilenceMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            qCWarning(lcDataControl, "The owner of the clipboard sent no %s within %d ms", qUtf8Printable(format),
                      kReadSilenceMs);
            return std::nullopt;
        }
        const ssize_t n = ::read(readEnd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || bytes.size() + n > kMaxContentsBytes)
            break;
        bytes.append(chunk, n);
    }
    return bytes;
}

DataControlPasteboard::DataControlPasteboard(WaylandConnection &connection)
    : m_impl(std::make_unique<Impl>(connection))
{
    // The listener hears of a read from the event loop, where it may use the connection again.
    // A pipe may still be written after this object has gone: then nobody is told.
    m_impl->textSent = [this, reports = QPointer<QObject>(m_reports.get())](PasteboardBuffer buffer, TextReader reader) {
        if (reports)
            QMetaObject::invokeMethod(reports, [this, buffer, reader] { reportTextRead(buffer, reader); },
                                      Qt::QueuedConnection);
    };
    m_impl->textReplaced = [this, reports = QPointer<QObject>(m_reports.get())](PasteboardBuffer buffer) {
        if (reports)
            QMetaObject::invokeMethod(reports, [this, buffer] { reportTextReplaced(buffer); }, Qt::QueuedConnection);
    };
    m_impl->start();
}

DataControlPasteboard::~DataControlPasteboard()
{
    for (auto &s : m_impl->owned) {
        if (s.source)
            zwlr_data_control_source_v1_destroy(s.source);
    }
    for (auto it = m_impl->offers.begin(); it != m_impl->offers.end(); ++it)
        zwlr_data_control_offer_v1_destroy(it.key());
    if (m_impl->device)
        zwlr_data_control_device_v1_destroy(m_impl->device);
    if (m_impl->manager)
        zwlr_data_control_manager_v1_destroy(m_impl->manager);
    m_impl->connection.flush();
}

bool DataControlPasteboard::isAvailable() const
{
    return m_impl->device != nullptr;
}

bool DataControlPasteboard::hasPrimarySelection() const
{
    return m_impl->manager && zwlr_data_control_manager_v1_get_version(m_impl->manager) >= 2;
}

PasteboardContents DataControlPasteboard::contents(PasteboardBuffer buffer) const
{
    if (!isAvailable() || (buffer == PasteboardBuffer::PrimarySelection && !hasPrimarySelection()))
        return {};
    // Events still on their way (another owner took over) count.
    m_impl->connection.roundtrip();
    if (const Impl::Source &own = m_impl->owned[Impl::index(buffer)]; own.source)
        return own.contents;
    // Our own windows answer only from this thread's event loop, which a read here would keep waiting.
    if (const QMimeData *data = ownWindowsData(buffer))
        return ownWindowsContents(buffer, *data);
    const std::optional<Offer> held = m_impl->current(buffer);
    if (!held)
        return {};
    PasteboardContents contents;
    qsizetype total = 0;
    for (const QString &format : formatsToSave(held->formats)) {
        std::optional<QByteArray> bytes = m_impl->read(held->offer, format);
        if (!bytes || total + bytes->size() > kMaxContentsBytes)
            continue;
        total += bytes->size();
        contents.formats.append({format, *bytes});
    }
    return contents;
}

QStringList DataControlPasteboard::offeredFormats(PasteboardBuffer buffer) const
{
    if (!isAvailable())
        return {};
    m_impl->connection.roundtrip();
    const std::optional<Offer> held = m_impl->current(buffer);
    return held ? held->formats : QStringList();
}

std::optional<QString> DataControlPasteboard::plainText(PasteboardBuffer buffer) const
{
    if (!isAvailable() || (buffer == PasteboardBuffer::PrimarySelection && !hasPrimarySelection()))
        return std::nullopt;
    m_impl->connection.roundtrip();
    if (const Impl::Source &own = m_impl->owned[Impl::index(buffer)]; own.source) {
        for (const QString &format : kTextFormats) {
            for (const auto &[offered, bytes] : own.contents.formats) {
                if (offered == format)
                    return QString::fromUtf8(bytes);
            }
        }
        return std::nullopt;
    }
    if (const QMimeData *data = ownWindowsData(buffer))
        return data->hasText() ? std::optional(data->text()) : std::nullopt;
    const std::optional<Offer> held = m_impl->current(buffer);
    if (!held)
        return std::nullopt;
    for (const QString &format : kTextFormats) {
        if (!held->formats.contains(format))
            continue;
        if (const auto bytes = m_impl->read(held->offer, format))
            return QString::fromUtf8(*bytes);
        return std::nullopt;
    }
    return std::nullopt;
}

void DataControlPasteboard::setPlainText(PasteboardBuffer buffer, const QString &text)
{
    PasteboardContents contents;
    const QByteArray bytes = text.toUtf8();
    for (const QString &format : kTextFormats)
        contents.formats.append({format, bytes});
    setContents(buffer, contents);
    m_impl->owned[Impl::index(buffer)].watched = m_impl->owned[Impl::index(buffer)].source != nullptr;
    m_impl->targetTold = false;
}

bool DataControlPasteboard::seesTextReads() const
{
    return isAvailable();
}

void DataControlPasteboard::setPasteTarget(const std::optional<FrontmostApplication> &target)
{
    m_impl->target = target;
    m_impl->targetTold = true;
}

const QMimeData *DataControlPasteboard::ownWindowsData(PasteboardBuffer buffer) const
{
    if (!ownWindowsHold(buffer))
        return nullptr;
    return QGuiApplication::clipboard()->mimeData(buffer == PasteboardBuffer::Clipboard ? QClipboard::Clipboard
                                                                                      : QClipboard::Selection);
}

PasteboardContents DataControlPasteboard::ownWindowsContents(PasteboardBuffer buffer, const QMimeData &data) const
{
    // Qt keeps a copied text as text/plain alone, and offers it to X11 clients under several names, which the
    // compositor passes on to Wayland clients as it translates them; GTK asks for text/plain;charset=utf-8
    // and finds nothing in text/plain alone. So each format the compositor offers for our windows is kept,
    // its text answered from ours.
    const PasteboardContents held = pasteboardContentsOf(data, kMaxContentsBytes);
    const std::optional<Offer> offered = m_impl->current(buffer);
    if (!offered || !data.hasText())
        return held;
    const QByteArray text = data.text().toUtf8();
    PasteboardContents contents;
    const auto has = [&contents](const QString &format) {
        return std::any_of(contents.formats.cbegin(), contents.formats.cend(),
                           [&format](const auto &kept) { return kept.first == format; });
    };
    for (const QString &format : offered->formats) {
        const auto own = std::find_if(held.formats.cbegin(), held.formats.cend(),
                                      [&format](const auto &kept) { return kept.first == format; });
        if (has(format))
            continue;
        if (own != held.formats.cend())
            contents.formats.append(*own);
        else if (kTextFormats.contains(format)) // UTF-8 in all, as setPlainText offers them
            contents.formats.append({format, text});
    }
    for (const auto &kept : held.formats) {
        if (!has(kept.first))
            contents.formats.append(kept);
    }
    return contents;
}

void DataControlPasteboard::setContents(PasteboardBuffer buffer, const PasteboardContents &contents)
{
    if (!isAvailable() || (buffer == PasteboardBuffer::PrimarySelection && !hasPrimarySelection()))
        return;
    static const zwlr_data_control_source_v1_listener sourceListener = {
        .send = [](void *data, zwlr_data_control_source_v1 *source, const char *mimeType, int32_t fd) {
            static_cast<Impl *>(data)->send(source, mimeType, fd);
        },
        .cancelled = [](void *data, zwlr_data_control_source_v1 *source) {
            static_cast<Impl *>(data)->cancel(source);
        },
    };
    Impl::Source &own = m_impl->owned[Impl::index(buffer)];
    zwlr_data_control_source_v1 *previous = std::exchange(own.source, nullptr);
    own.contents = {};
    zwlr_data_control_source_v1 *source = nullptr;
    if (!contents.isEmpty()) {
        source = zwlr_data_control_manager_v1_create_data_source(m_impl->manager);
        zwlr_data_control_source_v1_add_listener(source, &sourceListener, m_impl.get());
        for (const auto &[format, bytes] : contents.formats)
            zwlr_data_control_source_v1_offer(source, format.toUtf8().constData());
        own = Impl::Source{source, contents};
    }
    if (buffer == PasteboardBuffer::Clipboard)
        zwlr_data_control_device_v1_set_selection(m_impl->device, source);
    else
        zwlr_data_control_device_v1_set_primary_selection(m_impl->device, source);
    // The compositor cancels the source it replaced; ours is no longer asked for.
    if (previous)
        zwlr_data_control_source_v1_destroy(previous);
    m_impl->connection.flush();
}
