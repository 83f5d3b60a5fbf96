#pragma once

#include <QHash>
#include <QString>

#include <optional>

// Configuration values by name: a ".env" file (read once), then the process environment (read at each
// lookup), then the compiled defaults of the deployment. API keys, the hosted backend's URL and public
// key and the product backend's URL all come through here; nothing else reads ".env" or the environment
// for settings.
class ConfigLookup
{
public:
    // `bundlePath` is the folder that holds the executable. The ".env" candidates are four folder levels
    // above it, then beside it (the first readable UTF-8 file wins; the two are never merged). A candidate
    // is read only when it is a regular file of at most 1 MB (a FIFO or a device is never read) that nobody
    // else could have written: owned by the user or root, not writable by group or others, in a folder
    // where nobody else can replace it (not writable by group or others, unless sticky). One that fails is
    // passed over with a warning naming it and why; the log names the file that was used.
    ConfigLookup(const QString &bundlePath, QHash<QString, QString> compiledDefaults);

    [[nodiscard]] std::optional<QString> value(const QString &key) const;
    [[nodiscard]] const QHash<QString, QString> &dotEnv() const { return m_dotEnv; }

    // The compiled defaults of this build: only the keys whose CMake cache variable was set.
    [[nodiscard]] static QHash<QString, QString> compiledDefaults();

private:
    QHash<QString, QString> m_dotEnv;
    QHash<QString, QString> m_defaults;
};

// Parses ".env" text: one KEY=VALUE per line, split at the first "=" after any leading "=" signs, key and
// value trimmed of blanks; comments ("#" first), empty lines and lines without a key or a value are
// skipped; a later line wins. Quotes and trailing "#" notes stay part of the value.
[[nodiscard]] QHash<QString, QString> parseDotEnv(const QString &text);

// The process-wide lookup, built once (thread-safe) from the executable's folder. Callable from any thread.
[[nodiscard]] std::optional<QString> configValue(const QString &key);
