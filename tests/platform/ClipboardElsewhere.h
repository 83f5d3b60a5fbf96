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

#include <optional>

#include <time.h>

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

// CLOCK_MONOTONIC in milliseconds, the clock Watch's reads are stamped with.
inline qint64 monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Another process reading `buffer`'s text every half second, as a clipboard manager does, for as long as
// it lives: each read with the moment it ended (monotonicMs), in order.
class Watch
{
public:
    struct Read {
        qint64 atMs;
        std::optional<QByteArray> text; // none: no text
    };

    explicit Watch(const QString &buffer)
    {
        m_tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_tool.start(qEnvironmentVariable("CLIPBOARD_TOOL"), {QStringLiteral("watch"), buffer});
    }
    ~Watch()
    {
        m_tool.kill();
        m_tool.waitForFinished(kWaitMs);
    }
    Q_DISABLE_COPY_MOVE(Watch)

    // How it reads ("zwlr_data_control_manager_v1" through a compositor's data control), once it has begun.
    [[nodiscard]] std::optional<QString> through()
    {
        if (!m_tool.waitForStarted(kWaitMs)
            || !QTest::qWaitFor([&] { return m_tool.canReadLine() || m_tool.state() != QProcess::Running; }, kWaitMs))
            return std::nullopt;
        const QByteArray line = m_tool.readLine().trimmed();
        if (!line.startsWith("watching through "))
            return std::nullopt;
        return QString::fromUtf8(line.mid(17));
    }

    // Every read so far.
    [[nodiscard]] const QList<Read> &reads()
    {
        while (m_tool.canReadLine()) {
            const QList<QByteArray> fields = m_tool.readLine().trimmed().split(' ');
            if (fields.size() == 2)
                m_reads.append({fields[0].toLongLong(), fields[1] == "-" ? std::nullopt
                                                                         : std::optional(QByteArray::fromHex(fields[1]))});
        }
        return m_reads;
    }

    // Waits until a read has ended at `ms` or later; false if none comes within kWaitMs.
    [[nodiscard]] bool readAtOrAfter(qint64 ms)
    {
        return QTest::qWaitFor([&] { return !reads().isEmpty() && reads().last().atMs >= ms; }, kWaitMs);
    }

private:
    QProcess m_tool;
    QList<Read> m_reads;
};

} // namespace ClipboardElsewhere
