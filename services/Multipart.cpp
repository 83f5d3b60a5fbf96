#include "services/Multipart.h"

#include <QUuid>

using namespace Qt::StringLiterals;

namespace {
constexpr char kLineEnd[] = "\r\n";
}

QString newMultipartBoundary()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray multipartContentType(const QString &boundary)
{
    return "multipart/form-data; boundary=" + boundary.toUtf8();
}

void appendMultipartField(QByteArray &body, const QString &boundary, const QString &name, const QString &value)
{
    body += "--" + boundary.toUtf8() + kLineEnd;
    body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"" + kLineEnd + kLineEnd;
    body += value.toUtf8() + kLineEnd;
}

void appendMultipartFile(QByteArray &body, const QString &boundary, const QString &fieldName,
                         const QString &fileName, const QString &contentType, const QByteArray &bytes)
{
    body += "--" + boundary.toUtf8() + kLineEnd;
    body += "Content-Disposition: form-data; name=\"" + fieldName.toUtf8() + "\"; filename=\"" + fileName.toUtf8()
            + "\"" + kLineEnd;
    body += "Content-Type: " + contentType.toUtf8() + kLineEnd + kLineEnd;
    body += bytes;
    body += kLineEnd;
}

void appendMultipartClose(QByteArray &body, const QString &boundary)
{
    body += "--" + boundary.toUtf8() + "--" + kLineEnd;
}
