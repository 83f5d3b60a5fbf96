#pragma once

#include <QByteArray>
#include <QString>

// Hand-built multipart/form-data bodies. Names and values are written unchanged (no escaping of quotation
// marks or line ends); all text is UTF-8.

// A fresh boundary: a random UUID in its upper-case 36-character form.
[[nodiscard]] QString newMultipartBoundary();

// "multipart/form-data; boundary=<boundary>", the request's Content-Type.
[[nodiscard]] QByteArray multipartContentType(const QString &boundary);

// One text field: "--<boundary>" CRLF, the Content-Disposition line with the quoted name, CRLF CRLF, the value,
// CRLF.
void appendMultipartField(QByteArray &body, const QString &boundary, const QString &name, const QString &value);

// One file part: "--<boundary>" CRLF, Content-Disposition with the field name and file name, CRLF,
// "Content-Type: <contentType>" CRLF CRLF, the bytes, CRLF.
void appendMultipartFile(QByteArray &body, const QString &boundary, const QString &fieldName,
                         const QString &fileName, const QString &contentType, const QByteArray &bytes);

// The closing line "--<boundary>--" CRLF.
void appendMultipartClose(QByteArray &body, const QString &boundary);
