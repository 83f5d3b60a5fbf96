#include "core/AppContext.h"

// Stand-in until the context capture lands: every application is "general".
AppContext::Category AppContext::categoryForBundleId(const std::optional<QString> &)
{
    return Category::general;
}

QString AppContext::promptInstructions(Category, const QString &)
{
    return {};
}
