#pragma once

#include "protocol/IFileRangeObserver.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <memory>
#include <vector>

// An encoded request body held as a few pieces instead of one block of memory: the
// form's framing and small fields are copied together, while a large byte field is
// referenced as it is (implicitly shared, no copy), and a range of an open file is only
// read when the body is sent. Posting a block then costs no second buffer the size of
// the block, or no buffer at all when the block comes straight from its file.
class CRequestBody final
{
public:
    // Byte fields at least this long are referenced, not copied.
    static constexpr qsizetype ShareThreshold = 64 * 1024;
    // What Read returns when a file range could not be read whole.
    static constexpr qint64 ReadShortened = -1;

    void Append(const char* bytes, qsizetype length);
    void Append(const QByteArray& bytes);
    // Appends bytes, referencing them when they are large enough to be worth it.
    void AppendData(const QByteArray& bytes);
    // Appends length bytes of the open file fd from offset on. They are read (with
    // pread, so fd's own position does not matter) each time the body is read, not now.
    // The body keeps a duplicate of the descriptor for as long as a copy of it lives, so
    // the caller may close fd at once. False, and nothing appended, when the descriptor
    // cannot be duplicated or the range is negative. observer, when given, hears every
    // read of the range, for as long as a copy of the body lives.
    bool AppendFileRange(int fd, qint64 offset, qint64 length,
                         std::shared_ptr<IFileRangeObserver> observer = {});

    [[nodiscard]] qint64 Size() const { return m_size; }
    // The bytes held in memory, one entry per piece; a file range is a null byte array.
    [[nodiscard]] const QList<QByteArray>& Pieces() const { return m_pieces; }
    // Copies up to length bytes from offset on into out; returns how many. Returns
    // ReadShortened when a file range in the window could not be read whole: the file
    // has become shorter than the range since it was appended, or reading it failed.
    // Sending such a body must stop, since the bytes it promised are gone.
    qint64 Read(qint64 offset, char* out, qint64 length) const;
    // The whole body in one byte array; a null array when a file range could not be
    // read whole.
    [[nodiscard]] QByteArray ToByteArray() const;

private:
    class CSharedFile;
    struct CFileRange
    {
        qsizetype piece; // its null entry in m_pieces
        std::shared_ptr<const CSharedFile> file;
        qint64 offset;
        qint64 length;
        std::shared_ptr<IFileRangeObserver> observer;
    };

    [[nodiscard]] qint64 PieceSize(qsizetype piece, const CFileRange* range) const;
    [[nodiscard]] static bool ReadRange(const CFileRange& range, qint64 from, char* out, qint64 count);

    QList<QByteArray> m_pieces;
    std::vector<CFileRange> m_fileRanges; // in the order of their pieces
    bool m_lastIsShared = false;          // the last piece is no copy of its own: start a new one
    qint64 m_size = 0;
};
