#include "core/RegexCleanupService.h"

// Stand-in until the text rules land: the text passes unchanged.
QString RegexCleanupService::apply(const QString &text) const
{
    return text;
}

QCoro::Task<QString> RegexCleanupService::clean(QString text, std::optional<QByteArray>, std::optional<AppContext>)
{
    co_return apply(text);
}
