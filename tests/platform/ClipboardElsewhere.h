#pragma once

// The other side of the clipboard for desktop tests: another process (ClipboardTool, whose path is in
// $CLIPBOARD_TOOL) owning the clipboard or the primary selection, or reading it as any application would.

#include "platform/Pasteboard.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTest>

namespace ClipboardElsewhere {

constexpr int kWaitMs = 30000;

// A small picture as PNG bytes, as an image program would offer it.
inline QByteArray samplePng()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Starts `tool` owning `buffer` ("clipboard" or "selection") with `contents`, each format's bytes in a file
// under `folder`; true once it owns it. It ends by itself when another owner takes over.
inline bool own(QProcess &tool, const QString &buffer, const PasteboardContents &contents, const QString &folder)
{
    QStringList arguments{QStringLiteral("own"), buffer};
    for (qsizetype i = 0; i < contents.formats.size(); ++i) {
        const QString path = QStringLiteral("%1/%2-%3").arg(folder, buffer).arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents.formats[i].second) < 0)
            return false;
        arguments << contents.formats[i].first << path;
    }
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(qEnvironmentVariable("CLIPBOARD_TOOL"), arguments);
    return tool.waitForStarted(kWaitMs)
           && QTest::qWaitFor([&] { return tool.canReadLine() || tool.state() != QProcess::Running; }, kWaitMs)
           && tool.readLine().startsWith("ready");
}

// What another process reads from `buffer`: each data format with its bytes. This process's event loop
// keeps turning meanwhile, as it may be the owner that answers.
inline QMap<QString, QByteArray> read(const QString &buffer)
{
    QProcess tool;
    tool.start(qEnvironmentVariable("CLIPBOARD_TOOL"), {QStringLiteral("read"), buffer});
    QMap<QString, QByteArray> formats;
    if (!QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, kWaitMs))
        return formats;
    for (const QByteArray &line : tool.readAllStandardOutput().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            formats.insert(QString::fromUtf8(line.left(space)), QByteArray::fromHex(line.mid(space + 1)));
    }
    return formats;
}

// Every format another process sees offered in `buffer`, as its owner offers them (X11 target names too).
inline QStringList formats(const QString &buffer)
{
    QProcess tool;
    tool.start(qEnvironmentVariable("CLIPBOARD_TOOL"), {QStringLiteral("formats"), buffer});
    if (!QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, kWaitMs))
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace ClipboardElsewhere
