#include "app/ModelSourceSettings.h"

#include "core/Config.h"
#include "platform/Logging.h"

#include <QRegularExpression>

QUORVEL_LOGGING_CATEGORY(lcModelSource, "ModelSource")

namespace {

const QString kBaseUrlKey = QStringLiteral("QUORVEL_MODEL_BASE_URL");
const QString kSizeKey = QStringLiteral("QUORVEL_MODEL_SIZE");
const QString kSha256Key = QStringLiteral("QUORVEL_MODEL_SHA256");

void ignoring(const QString &key, const QString &value)
{
    qCWarning(lcModelSource, "Ignoring %s=\"%s\": not a valid value; using the built-in one", qPrintable(key),
              qUtf8Printable(value));
}

} // namespace

namespace ModelSourceSettings {

QUrl repositoryUrl()
{
    const auto value = configValue(kBaseUrlKey);
    if (!value)
        return ModelDownloader::defaultRepositoryUrl();
    QString text = *value;
    while (text.endsWith(u'/'))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty() && (url.scheme() == u"https" || url.scheme() == u"http"))
        return url;
    ignoring(kBaseUrlKey, *value);
    return ModelDownloader::defaultRepositoryUrl();
}

std::optional<ModelSource> sourceForVariant(const QString &variant)
{
    auto source = ModelDownloader::sourceForVariant(variant);
    if (!source)
        return source;
    if (const auto value = configValue(kSizeKey)) {
        bool ok = false;
        const qint64 size = value->trimmed().toLongLong(&ok);
        if (ok && size > 0)
            source->size = size;
        else
            ignoring(kSizeKey, *value);
    }
    if (const auto value = configValue(kSha256Key)) {
        static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
        if (hex.match(value->trimmed()).hasMatch())
            source->sha256Hex = value->trimmed().toLower().toLatin1();
        else
            ignoring(kSha256Key, *value);
    }
    return source;
}

} // namespace ModelSourceSettings
