#include "platform/StoredJson.h"

namespace {
constexpr char kByteOrderMark[] = "\xef\xbb\xbf";
constexpr char kEscapedByteOrderMark[] = "\\ufeff";
} // namespace

QByteArray withEscapedByteOrderMarks(QByteArray json)
{
    if (json.contains(kByteOrderMark))
        json.replace(kByteOrderMark, kEscapedByteOrderMark);
    return json;
}

QByteArray storedJson(const QJsonDocument &document, QJsonDocument::JsonFormat format)
{
    return withEscapedByteOrderMarks(document.toJson(format));
}
