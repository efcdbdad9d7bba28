/*
 * Keeps digests of a file's first bytes and compares them with the count and digest an answer
 * reports. Open or Restart sets m_confirmed, BeginBlock hands it to the digest of the next block,
 * Judge leaves its result in m_judged, and ConfirmAt makes the new m_confirmed and drops the other
 * two. Where a kept digest does not reach the wanted count, DigestAt reads the rest from the file.
 */
#include "protocol/CUploadVerifier.h"

#include "protocol/CBlockDigest.h"
#include "protocol/CResponse.h"
#include "queue/CFileDescriptor.h"
#include "queue/CFileException.h"
#include "queue/PlatformFile.h"

#include <algorithm>
#include <vector>

namespace {

// Bytes read at a time where the file must be read again.
constexpr qint64 kReadChunk = 1024 * 1024;

} // namespace

const QString CUploadVerifier::FieldDigestName = QStringLiteral("digest_name");
const QString CUploadVerifier::FieldHeldBytes = QStringLiteral("held_bytes");
const QString CUploadVerifier::FieldHeldDigest = QStringLiteral("held_digest");
const QString CUploadVerifier::FieldFileStatus = QStringLiteral("file_status");

CUploadVerifier::CUploadVerifier() = default;
CUploadVerifier::~CUploadVerifier() = default;

void CUploadVerifier::Open(const CFileDescriptor& file)
{
    // Must come first, or DigestAt could go on from the digest of a file opened earlier.
    Restart();
    if (file.m_nUploaded > 0)
        m_confirmed = DigestAt(file, file.m_nUploaded);
}

void CUploadVerifier::Restart()
{
    m_confirmed = CRunningDigest();
    m_block.reset();
    m_judged.reset();
}

bool CUploadVerifier::DiffersFromRecord(const CFileDescriptor& file)
{
    const std::optional<CFileDigest>& recorded = file.m_confirmedDigest;
    if (!recorded || recorded->m_strAlgorithm != QLatin1String(CRunningDigest::Algorithm) ||
        recorded->m_nCount > m_confirmed.Count())
        return false;
    // A running digest cannot be taken back to fewer bytes, so a shorter record needs a digest of
    // its own.
    const CRunningDigest prefix =
        recorded->m_nCount == m_confirmed.Count() ? m_confirmed : DigestAt(file, recorded->m_nCount);
    return prefix.Hex() != recorded->m_hex;
}

std::shared_ptr<IFileRangeObserver> CUploadVerifier::BeginBlock(quint64 start, quint64 length)
{
    m_judged.reset();
    m_block = std::make_shared<CBlockDigest>(m_confirmed, start, length);
    return m_block;
}

bool CUploadVerifier::ReadNumber(const QString& text, quint64& value)
{
    // Nineteen digits stay below 10^19, which fits in 64 bits, so the conversion cannot overflow.
    // The digit test keeps out signs and spaces.
    if (text.isEmpty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
        return false;
    bool ok = false;
    value = text.toULongLong(&ok);
    return ok;
}

CUploadVerifier::CJudgement CUploadVerifier::Judge(const CResponse& response, const CFileDescriptor& file)
{
    m_judged.reset();
    const CAssociativeArray& fields = response.m_fields;
    if (fields.Get(FieldFileStatus) == QLatin1String("unknown"))
        return {Verdict::unknownFile, 0};
    QString heldDigest;
    quint64 held = 0;
    if (fields.Get(FieldDigestName) != QLatin1String(CRunningDigest::Algorithm) ||
        !ReadNumber(fields.Get(FieldHeldBytes), held) || !fields.Lookup(FieldHeldDigest, heldDigest))
        return {};
    // Decided without reading, since DigestAt would run into the end of the file and throw.
    if (held > file.m_nSize)
        return {Verdict::differs, held};
    m_judged = DigestAt(file, held);
    const bool same = m_judged->Hex() == heldDigest.trimmed().toLower().toLatin1();
    return {same ? Verdict::matches : Verdict::differs, held};
}

CFileDigest CUploadVerifier::ConfirmAt(const CFileDescriptor& file, quint64 count, bool proved)
{
    // Runs before the resets below, because it uses m_judged, and DigestAt may start from m_block.
    m_confirmed = m_judged && m_judged->Count() == count ? *m_judged : DigestAt(file, count);
    m_block.reset();
    m_judged.reset();
    CFileDigest record;
    record.m_strAlgorithm = QLatin1String(CRunningDigest::Algorithm);
    record.m_nCount = count;
    record.m_hex = m_confirmed.Hex();
    record.m_bServerVerified = proved;
    return record;
}

CRunningDigest CUploadVerifier::DigestAt(const CFileDescriptor& file, quint64 count) const
{
    // Picks a starting digest that is not past count. With 100 bytes confirmed and a block
    // finished at 150, a count of 150 reads nothing, 120 reads 20 bytes after the confirmed ones,
    // and 80 starts from an empty digest.
    const CRunningDigest* finished = m_block ? m_block->Finished() : nullptr;
    CRunningDigest digest;
    if (finished && finished->Count() <= count)
        digest = *finished;
    else if (m_confirmed.Count() <= count)
        digest = m_confirmed;
    if (digest.Count() == count)
        return digest;
    std::vector<char> buffer(size_t(std::min<quint64>(kReadChunk, count - digest.Count())));
    while (digest.Count() < count) {
        const qint64 wanted = qint64(std::min<quint64>(buffer.size(), count - digest.Count()));
        const qint64 got =
            PlatformFile::ReadAt(file.Handle(), buffer.data(), wanted, digest.Count(), file.m_strPath);
        // A short read just goes round again, but one without bytes would loop forever.
        if (got <= 0)
            throw CFileException(CFileException::endOfFile, 0, file.m_strPath);
        digest.Update(buffer.data(), got);
    }
    return digest;
}
