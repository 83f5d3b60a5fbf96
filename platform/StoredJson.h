#pragma once

#include <QByteArray>
#include <QJsonDocument>

// JSON that the application stores and reads back itself. Qt's reader drops a U+FEFF that opens a string
// holding no escape (it decodes such a string as UTF-8 text, and skips the text's byte-order mark), while
// Qt's writer leaves U+FEFF as it is: a stored name or text that starts with one would come back without it
// at the next start, and a file name could come to name another file. Written as the escape "\ufeff" it
// reads back whole, by Qt as by any other reader.

// `json` with every U+FEFF written as "\ufeff". Its UTF-8 form (EF BB BF) is part of no other character's,
// and JSON text holds characters beyond ASCII only inside strings, so only strings change.
[[nodiscard]] QByteArray withEscapedByteOrderMarks(QByteArray json);

// `document` as JSON text that Qt reads back as the same document.
[[nodiscard]] QByteArray storedJson(const QJsonDocument &document, QJsonDocument::JsonFormat format);
