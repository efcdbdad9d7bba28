/*
 * Keeps each pair in its bucket's vector and finds it through an index of positions, which stay
 * valid because entries are only appended or overwritten, never removed.
 */
#include "protocol/CAssociativeArray.h"

int CAssociativeArray::BucketOf(const QByteArray& name)
{
    quint32 hash = 0;
    // The byte is sign-extended, so 0xE9 adds -23 modulo 2^32; "ab" gives 97 * 33 + 98 = 3299,
    // which is bucket 1.
    for (const char byte : name)
        hash = hash * 33u + quint32(qint32(static_cast<signed char>(byte)));
    return int(hash % BucketCount);
}

void CAssociativeArray::SetAt(const QString& name, const QString& value)
{
    const auto found = m_index.constFind(name);
    if (found != m_index.constEnd()) {
        m_buckets[size_t(found->first)][size_t(found->second)].second = value;
        return;
    }
    const int bucket = BucketOf(name.toLocal8Bit());
    auto& chain = m_buckets[size_t(bucket)];
    // Must come before the append: the chain's size is still the new entry's index.
    m_index.insert(name, {bucket, int(chain.size())});
    chain.emplace_back(name, value);
    ++m_count;
}

// On a miss, value is left as it was.
bool CAssociativeArray::Lookup(const QString& name, QString& value) const
{
    const auto found = m_index.constFind(name);
    if (found == m_index.constEnd())
        return false;
    value = m_buckets[size_t(found->first)][size_t(found->second)].second;
    return true;
}

QString CAssociativeArray::Get(const QString& name) const
{
    QString value;
    // A stored empty value reads like a missing name here; Lookup tells them apart.
    return Lookup(name, value) ? value : QString();
}

std::vector<std::pair<QString, QString>> CAssociativeArray::Items() const
{
    std::vector<std::pair<QString, QString>> items;
    items.reserve(size_t(m_count));
    for (const auto& chain : m_buckets)
        items.insert(items.end(), chain.rbegin(), chain.rend());
    return items;
}
