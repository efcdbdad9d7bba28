#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// An encoded request body held as a few pieces instead of one block of memory: the
// form's framing and small fields are copied together, while a large byte field is
// referenced as it is (implicitly shared, no copy). Posting a block then costs no
// second buffer the size of the block.
class CRequestBody final
{
public:
    // Byte fields at least this long are referenced, not copied.
    static constexpr qsizetype ShareThreshold = 64 * 1024;

    void Append(const char* bytes, qsizetype length);
    void Append(const QByteArray& bytes);
    // Appends bytes, referencing them when they are large enough to be worth it.
    void AppendData(const QByteArray& bytes);

    [[nodiscard]] qint64 Size() const { return m_size; }
    [[nodiscard]] const QList<QByteArray>& Pieces() const { return m_pieces; }
    // Copies up to length bytes from offset on into out; returns how many.
    qint64 Read(qint64 offset, char* out, qint64 length) const;
    // The whole body in one byte array.
    [[nodiscard]] QByteArray ToByteArray() const;

private:
    QList<QByteArray> m_pieces;
    bool m_lastIsShared = false; // the last piece is a referenced field: start a new one
    qint64 m_size = 0;
};
