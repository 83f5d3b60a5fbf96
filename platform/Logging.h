#pragma once

#include <QLoggingCategory>
#include <QString>

// Every component logs under the subsystem "com.quorvel.app" with a category of its own; the Qt category
// name is "com.quorvel.app.<Category>". Log texts are fixed strings with their values filled in.
#define QUORVEL_LOGGING_CATEGORY(function, component) \
    Q_LOGGING_CATEGORY(function, "com.quorvel.app." component, QtInfoMsg)

#define QUORVEL_DECLARE_LOGGING_CATEGORY(function) Q_DECLARE_LOGGING_CATEGORY(function)

// A plain console line (standard output), for the few messages that go to the console as well as to
// the log: recorder failures, model-load progress, meeting recorder lines.
void printConsoleLine(const QString &line);

// "true" or "false", as log lines print Boolean values.
[[nodiscard]] constexpr const char *boolText(bool value)
{
    return value ? "true" : "false";
}

// "%.2f" and friends, as log lines print seconds.
[[nodiscard]] QString formatSeconds(double seconds, int decimals);
// Seconds times 1000, truncated toward zero, as log lines and rows carry milliseconds.
[[nodiscard]] qint64 wholeMilliseconds(double seconds);
// Number of user-perceived characters (extended grapheme clusters).
[[nodiscard]] qint64 perceivedLength(const QString &text);
