#pragma once

#include "platform/Pasteboard.h"

#include <QObject>

#include <memory>

class QMimeData;
class WaylandConnection;

// The clipboard and primary selection of a Wayland session through the compositor's data-control protocol
// (zwlr_data_control_manager_v1: wlroots compositors and KWin), which reaches every native Wayland client
// without a window of ours. Contents this process put there are served from memory by the GUI thread's
// event loop as clients ask, and so are the contents of our own windows' clipboard; reading another
// owner's waits for its answer (at most a second of silence per format). The primary selection needs version 2 of the protocol (sway 1.7 and KWin 5.27 offer it); with
// version 1 it reads as empty and ignores writes.
class DataControlPasteboard final : public Pasteboard
{
public:
    using Pasteboard::plainText;
    using Pasteboard::setPlainText;

    // The same bound on saved contents as the X11 clipboard's.
    static constexpr qsizetype kMaxContentsBytes = 64 * 1024 * 1024;

    // `connection` must outlive this object.
    explicit DataControlPasteboard(WaylandConnection &connection);
    ~DataControlPasteboard() override;

    // Whether the compositor offers data control on a seat.
    [[nodiscard]] bool isAvailable() const;
    [[nodiscard]] bool hasPrimarySelection() const;

    [[nodiscard]] std::optional<QString> plainText(PasteboardBuffer buffer) const override;
    void setPlainText(PasteboardBuffer buffer, const QString &text) override;
    [[nodiscard]] PasteboardContents contents(PasteboardBuffer buffer) const override;
    // Every format the buffer's owner offers, as the compositor announced them.
    [[nodiscard]] QStringList offeredFormats(PasteboardBuffer buffer) const;
    void setContents(PasteboardBuffer buffer, const PasteboardContents &contents) override;
    // The compositor passes each client's request for our contents to us.
    [[nodiscard]] bool seesTextReads() const override;
    // A request names no client, but the pipe it brings is the reader's: a read is the target's when the
    // target's process holds the pipe's read end, or, for an X11 target, the compositor does (which reads
    // for every XWayland client). Once the target's process has ended, another's read says so.
    void setPasteTarget(const std::optional<FrontmostApplication> &target) override;

private:
    // What our own windows put in `buffer`, while they hold it; none otherwise.
    [[nodiscard]] const QMimeData *ownWindowsData(PasteboardBuffer buffer) const;
    // Our own windows' `data` in every format the compositor offers it in for them.
    [[nodiscard]] PasteboardContents ownWindowsContents(PasteboardBuffer buffer, const QMimeData &data) const;

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    // Reads are reported from the event loop; gone with this object, so are the reports still queued.
    std::unique_ptr<QObject> m_reports = std::make_unique<QObject>();
};
