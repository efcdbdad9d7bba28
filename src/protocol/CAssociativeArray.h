#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>
#include <utility>
#include <vector>

// A text-to-text table of 17 buckets walked in a fixed order (the order the
// server's fields are listed in). Names compare byte for byte.
class CAssociativeArray final
{
public:
    static constexpr int BucketCount = 17;

    // Setting a name again replaces its value and keeps its place in the walk.
    void SetAt(const QString& name, const QString& value);
    [[nodiscard]] bool Lookup(const QString& name, QString& value) const;
    // The value stored under name, or empty text.
    [[nodiscard]] QString Get(const QString& name) const;
    [[nodiscard]] int GetCount() const { return m_count; }
    [[nodiscard]] bool IsEmpty() const { return m_count == 0; }
    // Every (name, value) in walk order: bucket 0 to 16, newest first in a bucket.
    [[nodiscard]] std::vector<std::pair<QString, QString>> Items() const;

    // The bucket of a name given as 8-bit text: h = h * 33 + signed byte, modulo 17.
    [[nodiscard]] static int BucketOf(const QByteArray& name);

private:
    // Oldest first within a bucket; the walk reads each bucket backwards.
    std::array<std::vector<std::pair<QString, QString>>, BucketCount> m_buckets;
    // Where each name sits, so that a page with many fields is not searched bucket by
    // bucket: (bucket, index within the bucket).
    QHash<QString, std::pair<int, int>> m_index;
    int m_count = 0;
};
