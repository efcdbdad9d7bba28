/*
 * Carries a file's digest across one block, taking reads in order or restarted from its first
 * byte, and yields it only at the block's end.
 */
#include "protocol/CBlockDigest.h"

CBlockDigest::CBlockDigest(const CRunningDigest& before, quint64 start, quint64 length)
    : m_before(before), m_digest(before), m_start(start), m_end(start + length), m_next(start),
      m_broken(before.Count() != start)
{
}

void CBlockDigest::OnFileRead(qint64 fileOffset, const char* bytes, qint64 count)
{
    // Once broken, even a rewind to m_start cannot revive it.
    if (fileOffset < 0 || m_broken)
        return;
    if (quint64(fileOffset) == m_start && m_next != m_start) {
        m_digest = m_before; // sent again from its first byte
        m_next = m_start;
    }
    if (quint64(fileOffset) != m_next || m_next + quint64(count) > m_end) {
        m_broken = true;
        return;
    }
    m_digest.Update(bytes, count);
    m_next += quint64(count);
}

const CRunningDigest* CBlockDigest::Finished() const
{
    // An unbroken block of length zero counts as finished before any read.
    return !m_broken && m_next == m_end ? &m_digest : nullptr;
}
