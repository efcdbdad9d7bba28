#pragma once

#include <QString>
#include <QStringList>

class QComboBox;

// The entries of the server host name box: host entries kept in case-insensitive
// order, and one entry that opens the Manage Hostnames dialog. Entries carry a tag
// in their item data that tells the two kinds apart.
class CHostSelector final
{
public:
    static constexpr int ManageTag = 0;
    static constexpr int HostTag = 1;

    explicit CHostSelector(QComboBox& box);

    // The host entries of a stored list ("a;b;", empty pieces skipped, duplicates
    // kept), then the manage entry.
    void Fill(const QString& storedList);
    // Adds a host entry at its place in the order; returns its index.
    int AddHost(const QString& host);
    // Replaces every host entry by hosts; the manage entry stays.
    void ReplaceHosts(const QStringList& hosts);
    void RemoveEntry(int index);

    // Case-insensitive searches that begin after the first entry and wrap around to
    // it, as the combo box's own searches do on every platform; -1 when none matches.
    [[nodiscard]] int FindExact(const QString& text, int skip = -1) const;
    [[nodiscard]] int FindPrefix(const QString& text) const;

    [[nodiscard]] bool IsManageEntry(int index) const;
    [[nodiscard]] QStringList HostEntries() const;
    // The host entries, each followed by ";", as the setting stores them.
    [[nodiscard]] QString StoredList() const;

    // Checks a typed address and turns it into a base address beginning with
    // "http://" or "https://". False, leaving it as it is, when it has no dot.
    [[nodiscard]] static bool Normalise(QString& host);

private:
    [[nodiscard]] int InsertPosition(const QString& text) const;
    [[nodiscard]] int TagAt(int index) const;
    template <typename Match> [[nodiscard]] int Search(Match matches, int skip) const;

    QComboBox& m_box;
};
