/*
 * Turns each remove command into ascending queue rows and hands them to Remove(), which copies the
 * entries, takes them out of the queue in one call and announces that an undo is possible.
 * RemoveSelected() starts from view rows and maps them through the sort model; the other two
 * commands read the queue itself. m_removed holds the copies until Undo() moves them back or the
 * next removal replaces them.
 */
#include "ui/CQueueRemover.h"

#include "app/CQbexApp.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"
#include "queue/SizeFormat.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CFileSortModel.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QLocale>

#include <algorithm>

namespace {

// What the list showed of an entry, so that an undone removal is the entry it was.
std::unique_ptr<CFileDescriptor> CopyOf(const CFileDescriptor& file)
{
    auto copy = std::make_unique<CFileDescriptor>(file.m_strName, file.m_strPath, file.m_nSize);
    // A failure stays a failure, with its reason, as the list showed it.
    copy->m_nState = file.IsTracking() ? file.StoredState() : file.m_nState;
    copy->m_nFileId = file.m_nFileId;
    copy->m_nUploaded = file.StoredUploaded();
    copy->m_strInfo = file.m_strInfo;
    copy->m_bSelected = false; // the list selects what comes back
    copy->m_knownVersion = file.m_knownVersion;
    return copy;
}

} // namespace

CQueueRemover::CQueueRemover(CQbexApp& app, QAbstractItemView& list, const CFileSortModel& shown)
    : m_app(app), m_list(list), m_shown(shown)
{
}

// Defined here, where CFileDescriptor is complete: deleting the entries in m_removed needs the
// full type.
CQueueRemover::~CQueueRemover() = default;

std::vector<int> CQueueRemover::SelectedRows() const
{
    // From the selection's ranges rather than row by row: a scattered selection of
    // many rows would otherwise be searched once per row.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : m_list.selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    }
    // Ranges come in no fixed order and can share a row: 5-6, 2-3 and 3-3 become 2, 3, 5, 6.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void CQueueRemover::RemoveSelected()
{
    const std::vector<int> viewRows = SelectedRows();
    std::vector<int> rows;
    rows.reserve(viewRows.size());
    for (const int row : viewRows)
        rows.push_back(m_shown.QueueRow(row));
    // Ascending view rows need not be ascending queue rows: view rows 0, 1, 2 may map to 7, 2, 4,
    // which go on as 2, 4, 7.
    std::sort(rows.begin(), rows.end());
    if (rows.empty() || !ConfirmRemoval(rows))
        return;
    Remove(rows);
    // With view rows 3 and 4 gone, row 3 is the one that was row 5.
    SelectRow(viewRows.front());
}

void CQueueRemover::RemoveAll()
{
    std::vector<int> rows(size_t(m_app.Queue().Count()));
    for (size_t row = 0; row < rows.size(); ++row)
        rows[row] = int(row);
    if (!rows.empty() && ConfirmRemoval(rows))
        Remove(rows);
}

void CQueueRemover::RemoveSuccessful()
{
    std::vector<int> rows;
    const CUploadQueue& queue = m_app.Queue();
    for (int row = 0; row < queue.Count(); ++row) {
        if (queue.At(row)->m_nState == stateComplete)
            rows.push_back(row);
    }
    // Needs no question, as these rows are all completely sent.
    Remove(rows);
}

bool CQueueRemover::ConfirmRemoval(const std::vector<int>& rows) const
{
    const CUploadQueue& queue = m_app.Queue();
    const auto unsent = std::count_if(rows.cbegin(), rows.cend(),
                                      [&](int row) { return queue.At(row)->m_nState != stateComplete; });
    if (unsent == 0)
        return true;
    const QString question =
        unsent == 1 ? QbexString(IDS_CONFIRM_CLEAR_ONE)
                    : QbexFormatId(IDS_CONFIRM_CLEAR, FormatThousands(quint64(unsent), QLocale()));
    // A quit requested while the question was open counts as a no, whatever the answer.
    return m_app.MessageBox(question, MessageIcon::question, MessageButtons::yesNo) == MessageResult::yes &&
           !m_app.IsQuitRequested();
}

void CQueueRemover::Remove(const std::vector<int>& rows)
{
    // Returning before the clear() below keeps the earlier removal undoable when a command finds
    // nothing to remove.
    if (rows.empty())
        return;
    CUploadQueue& queue = m_app.Queue();
    m_removed.clear();
    std::vector<CUploadQueue::POSITION> positions;
    positions.reserve(rows.size());
    // Copies and positions are all taken before the first entry leaves, because a row number
    // shifts once a row above it is gone.
    for (const int row : rows) {
        m_removed.emplace_back(row, CopyOf(*queue.At(row)));
        positions.push_back(queue.PositionAt(row));
    }
    queue.RemoveFiles(positions);
    Q_EMIT undoAvailable(true);
}

void CQueueRemover::Undo()
{
    if (m_removed.empty())
        return;
    // The entries come back themselves, so the first of them can be found again.
    const CFileDescriptor* first = m_removed.front().second.get();
    // The exchange empties m_removed before Restore() runs, so CanUndo() is already false for
    // whoever hears of the queue's change.
    m_app.Queue().Restore(std::exchange(m_removed, {}));
    Q_EMIT undoAvailable(false);
    SelectRow(m_shown.ViewRow(m_app.Queue().RowOf(first)));
}

void CQueueRemover::SelectRow(int row)
{
    const int count = m_list.model()->rowCount();
    if (count == 0 || row < 0)
        return;
    // A row past the end becomes the last one: row 7 of 5 rows selects row 4.
    const QModelIndex index = m_list.model()->index(std::min(row, count - 1), 0);
    m_list.selectionModel()->setCurrentIndex(index,
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_list.scrollTo(index);
}
