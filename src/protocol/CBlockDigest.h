#pragma once

#include "protocol/CRunningDigest.h"
#include "protocol/IFileRangeObserver.h"

#include <QtGlobal>

// The digest of a file up to the end of the block in flight, taken from the bytes the
// request body reads while the block is sent: it goes on from the digest of the bytes
// before the block. A read at the block's first byte (a rewound body sent again) starts
// it over from there; a read anywhere else out of order leaves it unfinished, and the
// block is then read from the file once more.
class CBlockDigest final : public IFileRangeObserver
{
public:
    // before: the digest of the file's first start bytes.
    CBlockDigest(const CRunningDigest& before, quint64 start, quint64 length);

    void OnFileRead(qint64 fileOffset, const char* bytes, qint64 count) override;

    // The digest up to the block's end when every byte of it was seen in order; null
    // otherwise.
    [[nodiscard]] const CRunningDigest* Finished() const;

private:
    const CRunningDigest m_before;
    CRunningDigest m_digest;
    const quint64 m_start;
    const quint64 m_end;
    quint64 m_next; // the file offset the next read must begin at
    bool m_broken = false;
};
