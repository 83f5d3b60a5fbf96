#pragma once

#include <QString>

#include <optional>

// The frontmost application at the moment a dictation starts, and the category its identifier falls in.
// The category's raw value is what requests and log rows carry as the application context.
struct AppContext {
    enum class Category { email, chat, codeEditor, notes, browser, general };

    QString appName = QStringLiteral("Unknown");
    std::optional<QString> bundleId;
    Category category = Category::general;

    // The category of an application identifier from the fixed table; general for anything else.
    [[nodiscard]] static Category categoryForBundleId(const std::optional<QString> &bundleId);
    // How the cleanup prompts describe the target application.
    [[nodiscard]] static QString promptInstructions(Category category, const QString &appName);
};

[[nodiscard]] QString rawValue(AppContext::Category category);
[[nodiscard]] std::optional<AppContext::Category> categoryFromRawValue(const QString &raw);
