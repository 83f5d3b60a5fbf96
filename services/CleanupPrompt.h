#pragma once

#include "core/AppContext.h"

#include <QString>
#include <QStringList>

#include <optional>

// The text the language-model cleanups send: both give the same rules and describe the target application
// the same way, and differ only in what a screenshot may be used for.

// The system prompt: the shared rules with `screenshotRules` (one line each) standing between the rules on
// what to clean and the rules on what to return.
[[nodiscard]] QString cleanupSystemPrompt(const QStringList &screenshotRules);

// "\n\n--- App Context ---\n" followed by how the prompts describe the application; empty without a context.
[[nodiscard]] QString appContextPromptBlock(const std::optional<AppContext> &context);
