#include "core/AppContext.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<AppContext::Category, const char16_t *>, 6> kCategories{{
    {AppContext::Category::email, u"email"},
    {AppContext::Category::chat, u"chat"},
    {AppContext::Category::codeEditor, u"codeEditor"},
    {AppContext::Category::notes, u"notes"},
    {AppContext::Category::browser, u"browser"},
    {AppContext::Category::general, u"general"},
}};

} // namespace

QString rawValue(AppContext::Category category)
{
    for (const auto &[value, name] : kCategories) {
        if (value == category)
            return QString::fromUtf16(name);
    }
    Q_UNREACHABLE();
}

std::optional<AppContext::Category> categoryFromRawValue(const QString &raw)
{
    for (const auto &[value, name] : kCategories) {
        if (raw == QStringView(name))
            return value;
    }
    return std::nullopt;
}
