#include "protocol/CRequestBody.h"

#include <cstring>

void CRequestBody::Append(const char* bytes, qsizetype length)
{
    if (length <= 0)
        return;
    if (m_pieces.isEmpty() || m_lastIsShared) {
        m_pieces.append(QByteArray());
        m_lastIsShared = false;
    }
    m_pieces.last().append(bytes, length);
    m_size += length;
}

void CRequestBody::Append(const QByteArray& bytes)
{
    Append(bytes.constData(), bytes.size());
}

void CRequestBody::AppendData(const QByteArray& bytes)
{
    if (bytes.size() < ShareThreshold) {
        Append(bytes);
        return;
    }
    m_pieces.append(bytes);
    m_lastIsShared = true;
    m_size += bytes.size();
}

qint64 CRequestBody::Read(qint64 offset, char* out, qint64 length) const
{
    qint64 copied = 0;
    qint64 pieceStart = 0;
    for (const QByteArray& piece : m_pieces) {
        const qint64 pieceEnd = pieceStart + piece.size();
        if (copied < length && offset + copied < pieceEnd) {
            const qint64 from = offset + copied - pieceStart;
            const qint64 count = qMin(length - copied, pieceEnd - (offset + copied));
            std::memcpy(out + copied, piece.constData() + from, size_t(count));
            copied += count;
        }
        if (copied == length)
            break;
        pieceStart = pieceEnd;
    }
    return copied;
}

QByteArray CRequestBody::ToByteArray() const
{
    if (m_pieces.size() == 1)
        return m_pieces.first();
    QByteArray whole;
    whole.reserve(qsizetype(m_size));
    for (const QByteArray& piece : m_pieces)
        whole.append(piece);
    return whole;
}
