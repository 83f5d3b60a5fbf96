#include "core/Enums.h"

#include <array>
#include <utility>

namespace {

template<typename Enum, size_t N>
std::optional<Enum> lookup(const std::array<std::pair<Enum, const char16_t *>, N> &table, const QString &raw)
{
    for (const auto &[value, name] : table) {
        if (raw == QStringView(name))
            return value;
    }
    return std::nullopt;
}

template<typename Enum, size_t N>
QString nameOf(const std::array<std::pair<Enum, const char16_t *>, N> &table, Enum value)
{
    for (const auto &[candidate, name] : table) {
        if (candidate == value)
            return QString::fromUtf16(name);
    }
    Q_UNREACHABLE();
}

constexpr std::array<std::pair<DictationMode, const char16_t *>, 2> kModes{{
    {DictationMode::offline, u"offline"},
    {DictationMode::online, u"online"},
}};
constexpr std::array<std::pair<CleanupLevel, const char16_t *>, 3> kLevels{{
    {CleanupLevel::light, u"light"},
    {CleanupLevel::standard, u"standard"},
    {CleanupLevel::polished, u"polished"},
}};
constexpr std::array<std::pair<CleanupMode, const char16_t *>, 4> kCleanupModes{{
    {CleanupMode::none, u"none"},
    {CleanupMode::regex, u"regex"},
    {CleanupMode::haiku, u"haiku"},
    {CleanupMode::ollama, u"ollama"},
}};
constexpr std::array<std::pair<AppStatus, const char16_t *>, 4> kStatuses{{
    {AppStatus::idle, u"idle"},
    {AppStatus::recording, u"recording"},
    {AppStatus::transcribing, u"transcribing"},
    {AppStatus::loadingModel, u"loadingModel"},
}};

} // namespace

QString rawValue(DictationMode mode) { return nameOf(kModes, mode); }
QString rawValue(CleanupLevel level) { return nameOf(kLevels, level); }
QString rawValue(CleanupMode mode) { return nameOf(kCleanupModes, mode); }
QString rawValue(AppStatus status) { return nameOf(kStatuses, status); }

template<>
std::optional<DictationMode> fromRawValue<DictationMode>(const QString &raw) { return lookup(kModes, raw); }
template<>
std::optional<CleanupLevel> fromRawValue<CleanupLevel>(const QString &raw) { return lookup(kLevels, raw); }
template<>
std::optional<CleanupMode> fromRawValue<CleanupMode>(const QString &raw) { return lookup(kCleanupModes, raw); }

const QList<CleanupLevel> &allCleanupLevels()
{
    static const QList<CleanupLevel> levels{CleanupLevel::light, CleanupLevel::standard, CleanupLevel::polished};
    return levels;
}

const QList<CleanupMode> &allCleanupModes()
{
    static const QList<CleanupMode> modes{CleanupMode::none, CleanupMode::regex, CleanupMode::haiku,
                                          CleanupMode::ollama};
    return modes;
}
