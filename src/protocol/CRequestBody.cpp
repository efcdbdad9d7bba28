/*
 * Builds a request body as an ordered list of pieces and serves a window of it by walking that
 * list from the start. A file range takes two entries, a null array in m_pieces to hold its place
 * and a record in m_fileRanges that names the piece's index. The append methods keep m_size equal
 * to the sum of the piece lengths, which ToByteArray relies on when it allocates the whole body.
 */
#include "protocol/CRequestBody.h"

#include "queue/CFileException.h"
#include "queue/PlatformFile.h"

#include <cstring>

// One duplicate of a caller's descriptor, closed when the last body that reads it goes.
class CRequestBody::CSharedFile final
{
public:
    explicit CSharedFile(int fd) : m_fd(fd) {}
    ~CSharedFile();
    CSharedFile(const CSharedFile&) = delete;
    CSharedFile& operator=(const CSharedFile&) = delete;

    // Reads exactly length bytes at offset; false when the file ends before or reading fails.
    bool ReadExactly(qint64 offset, char* out, qint64 length) const;

private:
    int m_fd;
};

CRequestBody::CSharedFile::~CSharedFile()
{
    PlatformFile::Close(m_fd);
}

bool CRequestBody::CSharedFile::ReadExactly(qint64 offset, char* out, qint64 length) const
{
    // The exception ends here, so that Read can report the failure through its return value, the
    // same way as a short read.
    try {
        return PlatformFile::ReadAt(m_fd, out, length, quint64(offset), QString()) == length;
    } catch (const CFileException&) {
        return false;
    }
}

namespace {

int DuplicateDescriptor(int fd)
{
    return PlatformFile::Duplicate(fd);
}

} // namespace

void CRequestBody::Append(const char* bytes, qsizetype length)
{
    if (length <= 0)
        return;
    // A referenced array or a file range is never appended to: the first would be copied whole,
    // and bytes put in the second's null entry would be passed over by Read. So 10 bytes, then
    // 100000 through AppendData, then 5 more make three pieces.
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
    // A field of 65535 bytes is still copied; one of 65536 is referenced.
    if (bytes.size() < ShareThreshold) {
        Append(bytes);
        return;
    }
    m_pieces.append(bytes);
    m_lastIsShared = true;
    m_size += bytes.size();
}

bool CRequestBody::AppendFileRange(int fd, qint64 offset, qint64 length,
                                   std::shared_ptr<IFileRangeObserver> observer)
{
    if (offset < 0 || length < 0)
        return false;
    if (length == 0)
        return true;
    const int duplicate = DuplicateDescriptor(fd);
    if (duplicate < 0)
        return false;
    // The index is taken before the null entry is appended below, so it is that entry's own.
    m_fileRanges.push_back({m_pieces.size(), std::make_shared<const CSharedFile>(duplicate), offset, length,
                            std::move(observer)});
    m_pieces.append(QByteArray());
    m_lastIsShared = true;
    m_size += length;
    return true;
}

qint64 CRequestBody::PieceSize(qsizetype piece, const CFileRange* range) const
{
    return range ? range->length : m_pieces.at(piece).size();
}

qint64 CRequestBody::Read(qint64 offset, char* out, qint64 length) const
{
    qint64 copied = 0;
    qint64 pieceStart = 0;
    auto nextRange = m_fileRanges.cbegin();
    // With pieces of 10, 100 and 5 bytes, 50 bytes from offset 8 take 2 from the first piece and
    // 48 from the second, and the third is not visited.
    for (qsizetype piece = 0; piece < m_pieces.size() && copied < length; ++piece) {
        const CFileRange* range = nullptr;
        // The iterator moves on even when the range lies before the window; otherwise later ranges
        // would not meet their pieces.
        if (nextRange != m_fileRanges.cend() && nextRange->piece == piece)
            range = &*nextRange++;
        const qint64 pieceEnd = pieceStart + PieceSize(piece, range);
        if (offset + copied < pieceEnd) {
            const qint64 from = offset + copied - pieceStart;
            const qint64 count = qMin(length - copied, pieceEnd - (offset + copied));
            if (!range)
                std::memcpy(out + copied, m_pieces.at(piece).constData() + from, size_t(count));
            else if (!ReadRange(*range, from, out + copied, count))
                return ReadShortened;
            copied += count;
        }
        pieceStart = pieceEnd;
    }
    return copied;
}

bool CRequestBody::ReadRange(const CFileRange& range, qint64 from, char* out, qint64 count)
{
    if (!range.file->ReadExactly(range.offset + from, out, count))
        return false;
    if (range.observer)
        range.observer->OnFileRead(range.offset + from, out, count);
    return true;
}

QByteArray CRequestBody::ToByteArray() const
{
    // A lone file range is also a single piece, but its null entry would pass for an empty body,
    // hence the second test.
    if (m_pieces.size() == 1 && m_fileRanges.empty())
        return m_pieces.first();
    QByteArray whole(qsizetype(m_size), Qt::Uninitialized);
    if (Read(0, whole.data(), m_size) != m_size)
        return QByteArray();
    return whole;
}
