/*
 * Keeps a combo box sorted without regard to case, its hosts and its manage entry told apart by
 * the tag in their item data. Fill reads a text split at semicolons, and StoredList writes that
 * form back without the manage entry. Insertions go through InsertPosition, whose binary search
 * relies on the order the earlier ones kept.
 */
#include "ui/CHostSelector.h"

#include "app/HostAddress.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <QComboBox>

CHostSelector::CHostSelector(QComboBox& box) : m_box(box) {}

void CHostSelector::Fill(const QString& storedList)
{
    const QStringList hosts = storedList.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& host : hosts)
        AddHost(host);
    const QString manage = QbexString(IDS_MANAGE_HOSTNAMES);
    m_box.insertItem(InsertPosition(manage), manage, ManageTag);
}

// With "a", "B", "c" in the box, "b" gets 2: the middle entry "B" counts as equal and moves low to
// 2, then "c" moves high to 2.
int CHostSelector::InsertPosition(const QString& text) const
{
    // After the entries that sort equal, as a sorted list box adds them.
    int low = 0;
    int high = m_box.count();
    while (low < high) {
        const int middle = (low + high) / 2;
        if (QString::compare(m_box.itemText(middle), text, Qt::CaseInsensitive) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Does not look for duplicates; a caller that wants none asks FindExact first.
int CHostSelector::AddHost(const QString& host)
{
    const int index = InsertPosition(host);
    m_box.insertItem(index, host, HostTag);
    return index;
}

void CHostSelector::ReplaceHosts(const QStringList& hosts)
{
    // From the last to the first, so the indexes still to visit stay valid.
    for (int index = m_box.count() - 1; index >= 0; --index) {
        // The manage entry stays, and the new hosts sort in around it.
        if (TagAt(index) == HostTag)
            m_box.removeItem(index);
    }
    for (const QString& host : hosts)
        AddHost(host);
}

void CHostSelector::RemoveEntry(int index)
{
    m_box.removeItem(index);
}

int CHostSelector::TagAt(int index) const
{
    return m_box.itemData(index).toInt();
}

bool CHostSelector::IsManageEntry(int index) const
{
    return index >= 0 && index < m_box.count() && TagAt(index) == ManageTag;
}

// Visits index 0 last: three entries are tried as 1, 2, 0. An empty box never enters the loop, so
// there is no remainder by zero. A skip of -1 leaves nothing out.
template <typename Match> int CHostSelector::Search(Match matches, int skip) const
{
    const int count = m_box.count();
    for (int step = 1; step <= count; ++step) {
        const int index = step % count;
        if (index != skip && matches(m_box.itemText(index)))
            return index;
    }
    return -1;
}

int CHostSelector::FindExact(const QString& text, int skip) const
{
    return Search([&](const QString& entry) { return entry.compare(text, Qt::CaseInsensitive) == 0; }, skip);
}

// An empty text begins every entry, so it finds the first one visited.
int CHostSelector::FindPrefix(const QString& text) const
{
    return Search([&](const QString& entry) { return entry.startsWith(text, Qt::CaseInsensitive); }, -1);
}

QStringList CHostSelector::HostEntries() const
{
    QStringList hosts;
    for (int index = 0; index < m_box.count(); ++index) {
        if (TagAt(index) != ManageTag)
            hosts << m_box.itemText(index);
    }
    return hosts;
}

QString CHostSelector::StoredList() const
{
    QString stored;
    const QStringList hosts = HostEntries();
    for (const QString& host : hosts)
        stored += host + QLatin1Char(';');
    return stored;
}

bool CHostSelector::Normalise(QString& host)
{
    return NormaliseHostAddress(host);
}
