// Another process's side of the clipboard, for the paste's desktop tests.
//   ClipboardTool own <clipboard|selection> <format> <file> [<format> <file> ...]
//     offers each file's bytes under its format, prints "ready" and lives until another owner takes over.
//   ClipboardTool read <clipboard|selection>
//     prints each data format the buffer offers and its bytes in hex, one "<format> <hex>" line each.
//   ClipboardTool formats <clipboard|selection>
//     prints every format the buffer's owner offers, as offered, one a line.
//   ClipboardTool watch <clipboard|selection>
//     prints "watching through <how>", then reads the buffer's text every half second, as a clipboard manager
//     would, until it is ended: one "<CLOCK_MONOTONIC ms when the read ended> <hex of the text>" line a read
//     ("-" for no text). It has no window: the focus stays where it is.
// In a Wayland session whose compositor offers data control (sway, KWin) it is a data-control client
// (DataControlPasteboard), as native Wayland applications are, XWayland or not, and its owner lives until it
// is ended; elsewhere (X11, GNOME's XWayland) it goes through Qt's clipboard.

#include "platform/BrokenPipes.h"
#ifdef QUORVEL_WITH_WAYLAND
#include "platform/wayland/DataControlPasteboard.h"
#include "platform/wayland/WaylandConnection.h"
#endif

#include <QClipboard>
#include <QFile>
#include <QTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextStream>

#include <functional>
#include <optional>

#include <time.h>

namespace {

// Reads with `readText` every half second and prints each read as "watch" says; runs until it is ended.
int watch(QCoreApplication &app, const QString &how, const std::function<std::optional<QString>()> &readText)
{
    QTextStream out(stdout);
    out << "watching through " << how << Qt::endl;
    QTimer every;
    QObject::connect(&every, &QTimer::timeout, &app, [&] {
        const std::optional<QString> text = readText();
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        out << qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000 << ' '
            << (text ? QString::fromLatin1(text->toUtf8().toHex()) : QStringLiteral("-")) << Qt::endl;
    });
    every.start(500);
    return app.exec();
}

} // namespace

#ifdef QUORVEL_WITH_WAYLAND
namespace {

bool offersDataControl()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    const auto connection = WaylandConnection::open();
    return connection && connection->hasGlobal("zwlr_data_control_manager_v1");
}

int onWayland(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const PasteboardBuffer buffer = args.at(2) == u"selection" ? PasteboardBuffer::PrimarySelection
                                                               : PasteboardBuffer::Clipboard;
    const auto connection = WaylandConnection::open();
    if (!connection)
        return 1;
    DataControlPasteboard pasteboard(*connection);
    QTextStream out(stdout);
    if (args.at(1) == u"read") {
        for (const auto &[format, bytes] : pasteboard.contents(buffer).formats)
            out << format << ' ' << bytes.toHex() << '\n';
        return 0;
    }
    if (args.at(1) == u"formats") {
        for (const QString &format : pasteboard.offeredFormats(buffer))
            out << format << '\n';
        return 0;
    }
    if (args.at(1) == u"watch")
        return watch(app, QStringLiteral("zwlr_data_control_manager_v1"), [&] { return pasteboard.plainText(buffer); });
    PasteboardContents contents;
    for (qsizetype i = 3; i + 1 < args.size(); i += 2) {
        QFile file(args.at(i + 1));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        contents.formats.append({args.at(i), file.readAll()});
    }
    pasteboard.setContents(buffer, contents);
    if (!connection->roundtrip())
        return 1;
    out << "ready" << Qt::endl;
    return app.exec();
}

} // namespace
#endif

int main(int argc, char **argv)
{
    // As the application does: a reader that leaves early costs one answer of the owner, not the owner.
    ignoreBrokenPipes();
#ifdef QUORVEL_WITH_WAYLAND
    if (argc >= 3 && offersDataControl())
        return onWayland(argc, argv);
#endif
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() < 3
        || (args.at(1) != u"own" && args.at(1) != u"read" && args.at(1) != u"formats" && args.at(1) != u"watch")
        || args.size() % 2 == 0) {
        err << "usage: ClipboardTool own <clipboard|selection> <format> <file>... | read|formats|watch "
               "<clipboard|selection>\n";
        return 2;
    }
    const QClipboard::Mode mode = args.at(2) == u"selection" ? QClipboard::Selection : QClipboard::Clipboard;
    QClipboard *clipboard = QGuiApplication::clipboard();

    if (args.at(1) == u"formats") {
        const QMimeData *data = clipboard->mimeData(mode);
        for (const QString &format : data ? data->formats() : QStringList())
            out << format << '\n';
        return 0;
    }
    if (args.at(1) == u"watch") {
        return watch(app, QGuiApplication::platformName(), [&]() -> std::optional<QString> {
            // As GTK applications ask, and as the tests' own owner offers it.
            const QMimeData *data = clipboard->mimeData(mode);
            if (data && data->hasFormat(QStringLiteral("text/plain;charset=utf-8")))
                return QString::fromUtf8(data->data(QStringLiteral("text/plain;charset=utf-8")));
            return data && data->hasText() ? std::optional(data->text()) : std::nullopt;
        });
    }
    if (args.at(1) == u"read") {
        const QMimeData *data = clipboard->mimeData(mode);
        for (const QString &format : data ? data->formats() : QStringList()) {
            if (format.contains(u'/') && format != u"application/x-qt-image")
                out << format << ' ' << data->data(format).toHex() << '\n';
        }
        return 0;
    }

    auto *data = new QMimeData;
    for (qsizetype i = 3; i + 1 < args.size(); i += 2) {
        QFile file(args.at(i + 1));
        if (!file.open(QIODevice::ReadOnly)) {
            err << "cannot read " << args.at(i + 1) << '\n';
            return 1;
        }
        data->setData(args.at(i), file.readAll());
    }
    clipboard->setMimeData(data, mode);
    QObject::connect(clipboard, &QClipboard::changed, &app, [&](QClipboard::Mode changed) {
        if (changed == mode && !(mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard()))
            app.quit();
    });
    out << "ready" << Qt::endl;
    return app.exec();
}
