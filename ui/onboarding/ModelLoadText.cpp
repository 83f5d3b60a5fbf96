#include "ui/onboarding/ModelLoadText.h"

#include <QLocale>

namespace ModelLoadText {

std::optional<int> percent(qint64 received, qint64 total)
{
    if (total <= 0)
        return std::nullopt;
    return int(qBound<qint64>(0, received, total) * 100 / total);
}

QString byteSize(qint64 bytes)
{
    // Decimal units, as download sizes are published; C locale so that the text does not depend on the
    // machine's number format.
    struct Unit {
        qint64 size;
        const char16_t *name;
    };
    static constexpr Unit units[] = {{1'000'000'000, u"GB"}, {1'000'000, u"MB"}, {1'000, u"KB"}};
    for (const Unit &unit : units) {
        if (bytes >= unit.size) {
            const double value = double(bytes) / double(unit.size);
            const int decimals = value < 10.0 ? 1 : 0;
            return QLocale::c().toString(value, 'f', decimals) + u' ' + QStringView(unit.name);
        }
    }
    return QString::number(qMax<qint64>(0, bytes)) + u" bytes";
}

QString byteProgress(qint64 received, qint64 total)
{
    if (total <= 0)
        return {};
    return QStringLiteral("%1 of %2").arg(byteSize(qBound<qint64>(0, received, total)), byteSize(total));
}

QString failureMessage(const QString &error, const std::optional<SpeechModelLocation> &location, bool fileExists)
{
    if (!location)
        return QStringLiteral("The speech model could not be loaded: %1").arg(error);
    if (fileExists) {
        return QStringLiteral("The speech model at %1 could not be loaded: %2\nDelete the file and press Try Again "
                              "to download it again.")
            .arg(location->localPath, error);
    }
    return QStringLiteral("Quorvel could not download the speech model %1 from %2 (%3).\nCheck your network "
                          "connection and press Try Again, or download the file yourself and put it at %4")
        .arg(location->fileName, location->sourceUrl.toString(), error, location->localPath);
}

} // namespace ModelLoadText
