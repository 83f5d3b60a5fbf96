#pragma once

// Offsets of the parts of a valid model file (f32, f16 or q8_0 tensors), found by the test's own walk of
// the format, so that tests can damage a chosen field.

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstring>

namespace quorvel::engine::testing {

inline std::int32_t intAt(const QByteArray &bytes, qsizetype offset)
{
    std::int32_t v = 0;
    if (offset >= 0 && offset + 4 <= bytes.size())
        std::memcpy(&v, bytes.constData() + offset, 4);
    return v;
}

inline QByteArray withInt(QByteArray bytes, qsizetype offset, std::int32_t value)
{
    if (offset >= 0 && offset + 4 <= bytes.size())
        std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
}

struct RecordLayout {
    qsizetype start = 0;
    qsizetype dimsAt = 0;   // first ne field
    qsizetype nameAt = 0;
    qsizetype end = 0;
    QByteArray name;
};

struct ModelLayout {
    qsizetype vocabularyAt = 0;
    QList<RecordLayout> records;
};

inline ModelLayout layoutOf(const QByteArray &bytes)
{
    ModelLayout layout;
    layout.vocabularyAt = 56 + qsizetype{intAt(bytes, 48)} * intAt(bytes, 52) * 4;
    qsizetype at = layout.vocabularyAt + 4;
    for (int i = 0; i < intAt(bytes, layout.vocabularyAt); ++i)
        at += 4 + intAt(bytes, at);
    while (at < bytes.size()) {
        RecordLayout r;
        r.start = at;
        const int dims = intAt(bytes, at);
        const int nameLength = intAt(bytes, at + 4);
        const int type = intAt(bytes, at + 8);
        r.dimsAt = at + 12;
        r.nameAt = r.dimsAt + 4 * dims;
        r.name = bytes.mid(r.nameAt, nameLength);
        qint64 count = 1;
        for (int d = 0; d < dims; ++d)
            count *= intAt(bytes, r.dimsAt + 4 * d);
        const qint64 data = type == 0 ? 4 * count : type == 1 ? 2 * count : count / 32 * 34;
        r.end = r.nameAt + nameLength + data;
        layout.records.append(r);
        at = r.end;
    }
    return layout;
}

} // namespace quorvel::engine::testing
