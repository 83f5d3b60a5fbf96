#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

// The dictation status shown by the tray icon and the main window.
enum class AppStatus : quint8 { idle, recording, transcribing, loadingModel };

// Which road a dictation takes. Never persisted.
enum class DictationMode { offline, online };

// How strongly the cloud road cleans up; persisted under "cleanupLevel".
enum class CleanupLevel { light, standard, polished };

// Which cleanup produced a text; the labels kept in history records and Workbench results.
enum class CleanupMode { none, regex, haiku, ollama };

// Raw values equal the case names; conversion from a string is an exact, case-sensitive match.
[[nodiscard]] QString rawValue(DictationMode mode);
[[nodiscard]] QString rawValue(CleanupLevel level);
[[nodiscard]] QString rawValue(CleanupMode mode);
[[nodiscard]] QString rawValue(AppStatus status);

template<typename Enum>
[[nodiscard]] std::optional<Enum> fromRawValue(const QString &raw);
template<>
[[nodiscard]] std::optional<DictationMode> fromRawValue<DictationMode>(const QString &raw);
template<>
[[nodiscard]] std::optional<CleanupLevel> fromRawValue<CleanupLevel>(const QString &raw);
template<>
[[nodiscard]] std::optional<CleanupMode> fromRawValue<CleanupMode>(const QString &raw);

[[nodiscard]] const QList<CleanupLevel> &allCleanupLevels();
[[nodiscard]] const QList<CleanupMode> &allCleanupModes();
