#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <functional>

// A window's picture once what moves in it has come to rest, for a screenshot: looks taken at least 100 ms apart
// (the views' animations run on real time, so a slide, a spring or a fade still under way changes the picture
// between two of them) until two in a row agree but for at most `movingPixels` pixels (room for a spinner that
// never stops). A null image when the window never comes to rest within `timeoutMs`.
[[nodiscard]] inline QImage settledLook(const std::function<QImage()> &look, int movingPixels = 0, int timeoutMs = 30000)
{
    const auto differing = [](const QImage &a, const QImage &b) {
        if (a.size() != b.size() || a.isNull())
            return -1;
        const QImage first = a.convertToFormat(QImage::Format_ARGB32);
        const QImage second = b.convertToFormat(QImage::Format_ARGB32);
        int count = 0;
        for (int y = 0; y < first.height(); ++y) {
            const auto *left = reinterpret_cast<const QRgb *>(first.constScanLine(y));
            const auto *right = reinterpret_cast<const QRgb *>(second.constScanLine(y));
            for (int x = 0; x < first.width(); ++x)
                count += left[x] != right[x] ? 1 : 0;
        }
        return count;
    };
    QImage previous = look();
    QElapsedTimer since;
    since.start();
    QImage settled;
    const bool rested = QTest::qWaitFor([&] {
        if (since.elapsed() < 100)
            return false;
        QImage current = look();
        since.restart();
        const int changed = differing(previous, current);
        previous = std::move(current);
        if (changed < 0 || changed > movingPixels)
            return false;
        settled = previous;
        return true;
    }, timeoutMs);
    return rested ? settled : QImage();
}
