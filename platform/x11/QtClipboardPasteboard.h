#pragma once

#include "platform/Pasteboard.h"

#include <QObject>

#include <array>
#include <memory>

class QMimeData;

// Everything `data` holds, as Pasteboard::contents keeps it (one image format, data formats only, at most
// `maxBytes` in all). For contents this process offers itself, read without asking anyone else.
[[nodiscard]] PasteboardContents pasteboardContentsOf(const QMimeData &data, qsizetype maxBytes);
// Whether this process's own clipboard (its windows') holds `buffer` now.
[[nodiscard]] bool ownWindowsHold(PasteboardBuffer buffer);

// The desktop clipboard and primary selection through QClipboard. Needs a QGuiApplication; without one
// both read as empty and ignore writes, as does the primary selection where the desktop has none.
class QtClipboardPasteboard final : public Pasteboard
{
public:
    QtClipboardPasteboard();
    ~QtClipboardPasteboard() override;

    using Pasteboard::plainText;
    using Pasteboard::setPlainText;

    // Saved contents are held in memory until they are put back: formats past this many bytes in all are
    // left out, so that an owner answering with endless data cannot exhaust it.
    static constexpr qsizetype kMaxContentsBytes = 64 * 1024 * 1024;

    [[nodiscard]] std::optional<QString> plainText(PasteboardBuffer buffer) const override;
    void setPlainText(PasteboardBuffer buffer, const QString &text) override;
    [[nodiscard]] PasteboardContents contents(PasteboardBuffer buffer) const override;
    void setContents(PasteboardBuffer buffer, const PasteboardContents &contents) override;
    // On X11 (and Qt's Wayland platform) other programs read through our event loop: each read of the
    // text shows as a request for its data.
    [[nodiscard]] bool seesTextReads() const override;
    // On X11 a read is the target's when the window that asks (the requestor of the selection request) was
    // made by the same X client as the active window the shortcut went to, named or not. Once the target's
    // process has ended, another's read says so.
    void setPasteTarget(const std::optional<FrontmostApplication> &target) override;

private:
    struct Requests;
    // Set while this object reads what it put there itself.
    std::shared_ptr<bool> m_ownRead = std::make_shared<bool>(false);
    // Who asks for our data on X11, and whose reads count.
    std::shared_ptr<Requests> m_requests;
    // Each buffer (clipboard, selection) holds the dictation from setPlainText.
    std::array<bool, 2> m_watched{};
    // Reads are reported from the event loop; gone with this object, so are the reports still queued.
    std::unique_ptr<QObject> m_reports = std::make_unique<QObject>();
};
