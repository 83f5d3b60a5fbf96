#include "core/Config.h"

#include "core/CompiledDefaults.h"

#include "platform/BoundedFile.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

QUORVEL_LOGGING_CATEGORY(lcConfig, "Config")

namespace {

// Tab and every Unicode space separator; line breaks are gone by the time this runs.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmedBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

// The text of a ".env" candidate, when it is a small regular UTF-8 file nobody else could have written.
std::optional<QString> readDotEnvFile(const QString &path)
{
    const BoundedFileRead read = readBoundedRegularFile(path, kSmallFileMaxBytes);
    if (!read.bytes) {
        if (!read.missing)
            qCWarning(lcConfig, "Ignoring %s: %s", qUtf8Printable(path), qUtf8Printable(read.error));
        return std::nullopt;
    }
    // It names the servers that receive the user's tokens and audio.
    if (const std::optional<QString> why = writableByOthersBecause(path, read)) {
        qCWarning(lcConfig, "Ignoring %s: %s", qUtf8Printable(path), qUtf8Printable(*why));
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(*read.bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QHash<QString, QString> parseDotEnv(const QString &text)
{
    QHash<QString, QString> table;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        const QStringView line = trimmedBlanks(QStringView(text).sliced(lineStart, i - lineStart));
        lineStart = i + 1;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;

        qsizetype keyStart = 0;
        while (keyStart < line.size() && line[keyStart] == u'=')
            ++keyStart;
        const qsizetype separator = line.indexOf(u'=', keyStart);
        if (separator < 0)
            continue;
        const QStringView key = trimmedBlanks(line.sliced(keyStart, separator - keyStart));
        const QStringView value = trimmedBlanks(line.sliced(separator + 1));
        if (key.isEmpty() || value.isEmpty())
            continue;
        table.insert(key.toString(), value.toString());
    }
    return table;
}

ConfigLookup::ConfigLookup(const QString &bundlePath, QHash<QString, QString> compiledDefaults)
    : m_defaults(std::move(compiledDefaults))
{
    const QString candidates[] = {QDir::cleanPath(bundlePath + u"/../../../../.env"),
                                  QDir::cleanPath(bundlePath + u"/../.env")};
    for (const QString &candidate : candidates) {
        if (const auto text = readDotEnvFile(candidate)) {
            m_dotEnv = parseDotEnv(*text);
            qCInfo(lcConfig, "Configuration read from %s", qUtf8Printable(candidate));
            break;
        }
    }
}

std::optional<QString> ConfigLookup::value(const QString &key) const
{
    if (const auto it = m_dotEnv.constFind(key); it != m_dotEnv.constEnd())
        return *it;
    const QByteArray name = key.toUtf8();
    if (qEnvironmentVariableIsSet(name.constData()))
        return qEnvironmentVariable(name.constData());
    if (const auto it = m_defaults.constFind(key); it != m_defaults.constEnd())
        return *it;
    return std::nullopt;
}

QHash<QString, QString> ConfigLookup::compiledDefaults()
{
    QHash<QString, QString> defaults;
    const std::pair<const char16_t *, const char16_t *> entries[] = {
        {u"SUPABASE_URL", kCompiledSupabaseUrl},
        {u"SUPABASE_ANON_KEY", kCompiledSupabaseAnonKey},
        {u"BACKEND_URL_PRODUCTION", kCompiledBackendUrl},
    };
    for (const auto &[key, value] : entries) {
        if (value[0] != u'\0')
            defaults.insert(QString::fromUtf16(key), QString::fromUtf16(value));
    }
    return defaults;
}

std::optional<QString> configValue(const QString &key)
{
    // Built on first use; C++ guarantees concurrent first callers wait for this one initialisation.
    static const ConfigLookup lookup(QCoreApplication::applicationDirPath(), ConfigLookup::compiledDefaults());
    return lookup.value(key);
}
