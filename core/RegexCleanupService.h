#pragma once

#include "core/CleanupProvider.h"

// The rule-based cleanup: fixed text rules applied in order. It cannot fail.
class RegexCleanupService : public CleanupProvider
{
    Q_OBJECT
public:
    using CleanupProvider::CleanupProvider;

    [[nodiscard]] QString apply(const QString &text) const;
    [[nodiscard]] QCoro::Task<QString> clean(QString text, std::optional<QByteArray> windowPicture = std::nullopt,
                                             std::optional<AppContext> context = std::nullopt) override;
};
