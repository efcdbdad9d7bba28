/*
 * Keeps an XXH64 state together with the number of bytes fed to it, so that a copy can go on
 * hashing independently.
 */
#include "protocol/CRunningDigest.h"

#include <xxhash.h>

#include <new>

void CRunningDigest::CFree::operator()(XXH64_state_s* state) const
{
    XXH64_freeState(state);
}

CRunningDigest::CRunningDigest() : m_state(XXH64_createState())
{
    if (!m_state)
        throw std::bad_alloc();
    XXH64_reset(m_state.get(), 0);
}

CRunningDigest::~CRunningDigest() = default;

// Allocates a state of its own first, because the assignment copies into an existing one.
CRunningDigest::CRunningDigest(const CRunningDigest& other) : CRunningDigest()
{
    *this = other;
}

CRunningDigest& CRunningDigest::operator=(const CRunningDigest& other)
{
    if (this != &other) {
        XXH64_copyState(m_state.get(), other.m_state.get());
        m_count = other.m_count;
    }
    return *this;
}

void CRunningDigest::Update(const char* bytes, qint64 count)
{
    if (count <= 0)
        return;
    XXH64_update(m_state.get(), bytes, size_t(count));
    m_count += quint64(count);
}

QByteArray CRunningDigest::Hex() const
{
    XXH64_canonical_t canonical;
    // The canonical form is big-endian, so the hex text does not depend on the machine's byte
    // order.
    XXH64_canonicalFromHash(&canonical, XXH64_digest(m_state.get()));
    return QByteArray(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest).toHex();
}
