/*
 * Collects the named fields of one server call and encodes them as a multipart/form-data body. The
 * Add methods turn a field into a part and file it in a hash bucket, while a running total keeps
 * the exact body length known before encoding starts. EncodeParts holds the framing once and runs
 * against two writers: one fills a flat buffer, the other gathers pieces that leave file ranges
 * unread. Part::EncodedLength and EncodeParts must change together, because the total is what
 * sizes the buffer.
 */
#include "protocol/CRequest.h"

#include "protocol/CAssociativeArray.h"
#include "protocol/CLcgRandom.h"
#include "queue/CFileException.h"
#include "queue/PlatformFile.h"

#include <QDateTime>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kOctetStream[] = "Content-Type: application/octet-stream";

// The format yields exactly 42 characters (four groups of 8 digits, 10 fixed ones), which must
// equal BoundaryLength, since the length sums use that constant. The random value is at most
// 32767, so it alters only the last four digits.
QByteArray MakeBoundary()
{
    const quint32 time = quint32(QDateTime::currentSecsSinceEpoch());
    const quint32 random = quint32(CLcgRandom::Process().Next());
    char text[CRequest::BoundaryLength + 1];
    std::snprintf(text, sizeof text, "%08X-%08X--QBEX--%08X-%08X", unsigned(time),
                  unsigned(time ^ 0x55555555u), unsigned(time ^ 0xAAAAAAAAu), unsigned(random ^ 0x5A5A5A5Au));
    return QByteArray(text, CRequest::BoundaryLength);
}

// Servers only need a file name to treat the field as a file; a running count keeps
// the name free of anything about this process, such as a memory address.
quint32 NextUploadNumber()
{
    static std::atomic<quint32> counter{1};
    return counter.fetch_add(1);
}

QByteArray Disposition(const QByteArray& name)
{
    return "Content-Disposition: form-data; name=\"" + name + '"';
}

// Copies into a buffer of fixed size; the body's length is known before the first byte.
class CFixedWriter final
{
public:
    explicit CFixedWriter(char* buffer) : m_pNext(buffer) {}
    void Put(const QByteArray& bytes) { Put(bytes.constData(), size_t(bytes.size())); }
    void Put(const char* bytes, size_t length)
    {
        if (length == 0)
            return;
        std::memcpy(m_pNext, bytes, length);
        m_pNext += length;
    }
    void Put(const char* text) { Put(text, std::strlen(text)); }
    void PutData(const CRequest::Part& part)
    {
        if (part.m_fd < 0) {
            Put(part.m_data);
            return;
        }
        // The body's length is already fixed, so a file that has shrunk since the range was added
        // cannot be sent short: it ends in an endOfFile exception. The observer hears the bytes
        // only after a full read.
        const qint64 got =
            PlatformFile::ReadAt(part.m_fd, m_pNext, part.m_rangeLength, quint64(part.m_offset), QString());
        if (got != part.m_rangeLength)
            throw CFileException(CFileException::endOfFile, 0, QString());
        if (part.m_observer)
            part.m_observer->OnFileRead(part.m_offset, m_pNext, got);
        m_pNext += got;
    }
    [[nodiscard]] const char* Position() const { return m_pNext; }

private:
    char* m_pNext;
};

// Builds the body as pieces; large byte fields are referenced rather than copied.
class CPieceWriter final
{
public:
    void Put(const QByteArray& bytes) { m_body.Append(bytes); }
    void Put(const char* text) { m_body.Append(text, qsizetype(std::strlen(text))); }
    void PutData(const CRequest::Part& part)
    {
        // The file range is only recorded here, with its observer; its bytes are not in memory
        // when the body is returned.
        if (part.m_fd < 0)
            m_body.AppendData(part.m_data);
        else if (!m_body.AppendFileRange(part.m_fd, part.m_offset, part.m_rangeLength, part.m_observer))
            throw CFileException(CFileException::invalidFile, 0, QString());
    }
    CRequestBody m_body;
};

} // namespace

CRequest::Part::Part(QByteArray data, QByteArray disposition, QByteArray contentType)
    : m_data(std::move(data)), m_disposition(std::move(disposition)), m_contentType(std::move(contentType))
{
}

CRequest::Part::~Part()
{
    // The part owns its duplicated descriptor, so replacing the part in AddPart or destroying the
    // request closes it.
    PlatformFile::Close(m_fd);
}

quint64 CRequest::Part::EncodedLength() const
{
    // The 10 is the two dashes before the boundary plus four line ends: after the boundary, after
    // the disposition, the blank line and after the value. A text field "a" with value "5" takes
    // 42 + 40 + 1 + 10 = 93 bytes, and the closing boundary brings a body of that field alone to
    // 139.
    quint64 length = BoundaryLength + quint64(m_disposition.size()) + m_length() + 10;
    if (!m_contentType.isEmpty())
        length += quint64(m_contentType.size()) + 2;
    return length;
}

CRequest::CRequest(const QString& serverUrl, const QString& scriptPath)
    : m_serverUrl(serverUrl), m_scriptPath(scriptPath), m_boundary(MakeBoundary())
{
}

CRequest::~CRequest() = default;

void CRequest::AddField(const QString& name, const QString& text)
{
    AddField(name, text.toLocal8Bit());
}

void CRequest::AddField(const QString& name, const QByteArray& bytes)
{
    AddPart(name, bytes, Disposition(name.toLocal8Bit()), QByteArray());
}

void CRequest::AddNumber(const QString& name, quint64 value)
{
    AddField(name, QByteArray::number(value));
}

QByteArray CRequest::BinaryDisposition(const QString& name)
{
    // The first binary field of the process gets filename="1l", the next "2l".
    return Disposition(name.toLocal8Bit()) + "; filename=\"" + QByteArray::number(NextUploadNumber()) + "l\"";
}

void CRequest::AddBinary(const QString& name, QByteArray bytes)
{
    AddPart(name, std::move(bytes), BinaryDisposition(name), kOctetStream);
}

void CRequest::AddFileRange(const QString& name, int fd, qint64 offset, qint64 length,
                            std::shared_ptr<IFileRangeObserver> observer)
{
    auto part = std::make_unique<Part>(QByteArray(), BinaryDisposition(name), kOctetStream);
    // A descriptor of its own: the caller may close the file before the request goes out,
    // and its number could then name another file.
    part->m_fd = PlatformFile::Duplicate(fd);
    if (part->m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, QString());
    part->m_offset = offset;
    part->m_rangeLength = length;
    part->m_observer = std::move(observer);
    // When this throws because the body is too long, the part is destroyed and its descriptor
    // closed with it.
    AddPart(name, std::move(part));
}

void CRequest::AddPart(const QString& name, QByteArray data, QByteArray disposition, QByteArray contentType)
{
    AddPart(name, std::make_unique<Part>(std::move(data), std::move(disposition), std::move(contentType)));
}

void CRequest::AddPart(const QString& name, std::unique_ptr<Part> part)
{
    const QByteArray key = name.toLocal8Bit();
    const int bucket = CAssociativeArray::BucketOf(key);
    Entry* existing = Find(key, bucket);
    // Summed in 64 bits so that an overflow shows before it is narrowed. A replaced part's bytes
    // are taken off first, and the check comes before any change, so a refused part leaves the
    // request as it was.
    const quint64 length =
        quint64(m_length) + part->EncodedLength() - (existing ? existing->part->EncodedLength() : 0);
    if (length > std::numeric_limits<quint32>::max())
        throw std::length_error("request body exceeds 4 GiB");
    m_length = quint32(length);
    if (existing)
        existing->part = std::move(part);
    else
        m_parts[size_t(bucket)].push_back(Entry{key, std::move(part)});
}

CRequest::Entry* CRequest::Find(const QByteArray& name, int bucket)
{
    // The returned pointer is good only until the next push_back into this bucket.
    for (Entry& entry : m_parts[size_t(bucket)]) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

template <typename Visit> void CRequest::ForEachPart(Visit visit) const
{
    for (const std::vector<Entry>& bucket : m_parts) {
        // Body order follows the buckets, not the order of adding: within a bucket the newest
        // field comes first. Replacing a field keeps its place.
        for (auto entry = bucket.rbegin(); entry != bucket.rend(); ++entry)
            visit(entry->name, *entry->part);
    }
}

template <typename Writer> void CRequest::EncodeParts(Writer& writer) const
{
    ForEachPart([&](const QByteArray&, const Part& part) {
        writer.Put("--");
        writer.Put(m_boundary);
        writer.Put(kLineEnd);
        writer.Put(part.m_disposition);
        writer.Put(kLineEnd);
        if (!part.m_contentType.isEmpty()) {
            writer.Put(part.m_contentType);
            writer.Put(kLineEnd);
        }
        writer.Put(kLineEnd);
        writer.PutData(part);
        writer.Put(kLineEnd);
    });
    writer.Put("--");
    writer.Put(m_boundary);
    writer.Put("--");
}

QByteArray CRequest::ContentTypeHeader() const
{
    // The boundary is given here without the two dashes that precede it in the body.
    return "Content-Type: multipart/form-data; boundary=" + m_boundary + '\n';
}

void CRequest::Encode(char* buffer, QByteArray& headers) const
{
    CFixedWriter writer(buffer);
    EncodeParts(writer);
    Q_ASSERT(writer.Position() == buffer + m_length);
    headers = ContentTypeHeader();
}

CRequestBody CRequest::EncodeBody(QByteArray& headers) const
{
    CPieceWriter writer;
    EncodeParts(writer);
    Q_ASSERT(writer.m_body.Size() == qint64(m_length));
    headers = ContentTypeHeader();
    // A member is not moved by a plain return, so the move is spelled out.
    return std::move(writer.m_body);
}

QByteArray CRequest::Encode(QByteArray& headers) const
{
    // Left uninitialised because Encode overwrites all m_length bytes.
    QByteArray body(qsizetype(m_length), Qt::Uninitialized);
    Encode(body.data(), headers);
    return body;
}

QString CRequest::Dump() const
{
    QByteArray text = "Request: ";
    ForEachPart([&text](const QByteArray& name, const Part& part) {
        text += name;
        text += ": ";
        // File ranges carry a content type too, so they show as <binary> and the log never reads
        // the file.
        if (part.m_contentType.isEmpty())
            text += '\'' + part.m_data + "' ";
        else
            text += "<binary> ";
    });
    return QString::fromLocal8Bit(text);
}

std::vector<QByteArray> CRequest::FieldOrder() const
{
    std::vector<QByteArray> names;
    ForEachPart([&names](const QByteArray& name, const Part&) { names.push_back(name); });
    return names;
}
