// Another process's side of the clipboard, for the paste's desktop tests.
//   ClipboardTool own <clipboard|selection> <format> <file> [<format> <file> ...]
//     offers each file's bytes under its format, prints "ready" and lives until another owner takes over.
//   ClipboardTool read <clipboard|selection>
//     prints each data format the buffer offers and its bytes in hex, one "<format> <hex>" line each.

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextStream>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() < 3 || (args.at(1) != u"own" && args.at(1) != u"read") || args.size() % 2 == 0) {
        err << "usage: ClipboardTool own <clipboard|selection> <format> <file>... | read <clipboard|selection>\n";
        return 2;
    }
    const QClipboard::Mode mode = args.at(2) == u"selection" ? QClipboard::Selection : QClipboard::Clipboard;
    QClipboard *clipboard = QGuiApplication::clipboard();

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
