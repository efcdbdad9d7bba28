/*
 * Orders the file list for the view and maps rows between view and queue. The base class hands
 * lessThan indexes of the file list model, so their rows are queue rows, which that model's FileAt
 * turns into files. Size and progress compare the files' numbers, the other columns their display
 * text through NaturalCompare. Lookups by view row go through QueueRow, where a row outside the
 * view gives an invalid index and so -1.
 */
#include "ui/CFileSortModel.h"

#include "queue/CFileDescriptor.h"
#include "ui/CFileListModel.h"

namespace {

bool IsAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Needs from inside text, as the character there sets the kind of run. In "file10", a start at 0
// ends at 4 and a start at 4 ends at 6.
qsizetype RunEnd(QStringView text, qsizetype from)
{
    const bool digits = IsAsciiDigit(text.at(from));
    qsizetype end = from;
    while (end < text.size() && IsAsciiDigit(text.at(end)) == digits)
        ++end;
    return end;
}

// Numbers of any length: without their leading zeros, the longer is the larger.
int CompareNumbers(QStringView a, QStringView b)
{
    // The last digit stays, so "000" becomes "0" and not an empty text.
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // At equal length the first differing digit decides, so character order is numeric order and
    // no conversion can overflow.
    return a.compare(b);
}

} // namespace

CFileSortModel::CFileSortModel(CFileListModel& files, QObject* parent)
    : QSortFilterProxyModel(parent), m_files(files)
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    setSourceModel(&files);
}

CFileDescriptor* CFileSortModel::FileAt(int row) const
{
    const int queueRow = QueueRow(row);
    return queueRow < 0 ? nullptr : m_files.FileAt(queueRow);
}

int CFileSortModel::ViewRow(int queueRow) const
{
    return mapFromSource(m_files.index(queueRow, 0)).row();
}

int CFileSortModel::QueueRow(int viewRow) const
{
    return mapToSource(index(viewRow, 0)).row();
}

bool CFileSortModel::IsRestructuring() const
{
    return m_files.IsRestructuring();
}

Qt::ItemFlags CFileSortModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
    if (index.isValid() && IsQueueOrder())
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

int CFileSortModel::NaturalCompare(const QString& a, const QString& b, const QCollator& collator)
{
    const QStringView left(a);
    const QStringView right(b);
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < left.size() && j < right.size()) {
        const qsizetype endLeft = RunEnd(left, i);
        const qsizetype endRight = RunEnd(right, j);
        const QStringView runLeft = left.mid(i, endLeft - i);
        const QStringView runRight = right.mid(j, endRight - j);
        // For "file2" and "file10" the runs "file" tie, then 2 sorts before 10 as the shorter
        // number. A number against a text goes to the collator.
        const bool numbers = IsAsciiDigit(runLeft.front()) && IsAsciiDigit(runRight.front());
        const int order = numbers ? CompareNumbers(runLeft, runRight) : collator.compare(runLeft, runRight);
        if (order != 0)
            return order;
        i = endLeft;
        j = endRight;
    }
    // All runs so far were equal, so the text with more left sorts after: "file" before "file2".
    if (i < left.size() || j < right.size())
        return i < left.size() ? 1 : -1;
    // Equal as numbers ("01" and "1") or but for case: still one order, the same each time.
    return a.compare(b);
}

bool CFileSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const CFileDescriptor* a = m_files.FileAt(left.row());
    const CFileDescriptor* b = m_files.FileAt(right.row());
    switch (left.column()) {
    case CFileListModel::columnSize:
        return a->m_nSize < b->m_nSize;
    case CFileListModel::columnProgress: {
        const int percentA = CFileListModel::Percent(*a);
        const int percentB = CFileListModel::Percent(*b);
        // Files at the same whole percent are still told apart by m_nUploaded.
        return percentA != percentB ? percentA < percentB : a->m_nUploaded < b->m_nUploaded;
    }
    default:
        return NaturalCompare(left.data().toString(), right.data().toString(), m_collator) < 0;
    }
}
