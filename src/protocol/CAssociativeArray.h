#pragma once

#include <QString>

#include <array>
#include <utility>
#include <vector>

// A text-to-text table of 17 buckets walked in a fixed order (the order the
// server's fields are listed in). Names compare byte for byte.
class CAssociativeArray final
{
public:
    void SetAt(const QString& name, const QString& value);
    [[nodiscard]] bool Lookup(const QString& name, QString& value) const;
    // The value stored under name, or empty text.
    [[nodiscard]] QString Get(const QString& name) const;
    [[nodiscard]] int GetCount() const { return m_count; }
    [[nodiscard]] bool IsEmpty() const { return m_count == 0; }
    // Every (name, value) in walk order: bucket 0 to 16, newest first in a bucket.
    [[nodiscard]] std::vector<std::pair<QString, QString>> Items() const;

private:
    std::array<std::vector<std::pair<QString, QString>>, 17> m_buckets;
    int m_count = 0;
};
