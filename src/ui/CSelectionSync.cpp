#include "ui/CSelectionSync.h"

#include "queue/CUploadQueue.h"
#include "ui/CFileSortModel.h"

#include <QAbstractItemView>
#include <QScopedValueRollback>

#include <utility>

CSelectionSync::CSelectionSync(QAbstractItemView& list, CFileSortModel& model, CUploadQueue& queue,
                               QObject* parent)
    : QObject(parent), m_list(list), m_model(model), m_queue(queue)
{
    connect(&m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &CSelectionSync::OnRowsLeaving);
    m_list.setModel(&m_model);
    connect(m_list.selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CSelectionSync::OnSelectionChanged);
    // Rows that were replaced or moved take their selection from the queue's flags.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &CSelectionSync::ApplyFromQueue);
    connect(&m_model, &QAbstractItemModel::layoutChanged, this, &CSelectionSync::ApplyFromQueue);
    connect(&m_queue, &CUploadQueue::changed, this, &CSelectionSync::OnQueueChanged);
    ApplyFromQueue();
}

void CSelectionSync::OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    // While rows come and go the selection news describe that, not the user; the
    // queue's news that follow every such change bring the selection up to date.
    if (m_applying || m_model.IsRestructuring())
        return;
    MarkSelected(deselected, false);
    MarkSelected(selected, true);
    Q_EMIT selectionChanged();
}

void CSelectionSync::MarkSelected(const QItemSelection& rows, bool selected)
{
    for (const QItemSelectionRange& range : rows) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            m_queue.SetFileSelected(m_model.FileAt(row), selected);
    }
}

// Rows leave one at a time, and the list's selection and current row would follow
// each of them at the cost of the whole list: a selected row that leaves splits the
// selection, and a current row that leaves passes to its neighbour, which is laid
// out again for every row of a long run. So the current row goes with its entry, as
// the focus does in the desktop's lists, and the selection is let go of until the
// queue's operation is complete and gives it back from the flags, in one piece.
void CSelectionSync::OnRowsLeaving(const QModelIndex& parent, int first, int last)
{
    m_rowsRemoved = true;
    QItemSelectionModel* selection = m_list.selectionModel();
    const int current = selection->currentIndex().row();
    if (current >= first && current <= last)
        selection->clearCurrentIndex();
    for (int row = first; row <= last; ++row) {
        if (selection->isRowSelected(row, parent)) {
            const QScopedValueRollback<bool> applying(m_applying, true);
            selection->clearSelection();
            return;
        }
    }
}

// Every operation on the queue ends here, once for a whole run of removals.
void CSelectionSync::OnQueueChanged()
{
    if (std::exchange(m_rowsRemoved, false))
        ApplyFromQueue();
}

void CSelectionSync::ApplyFromQueue()
{
    QItemSelection selection;
    const int rows = m_model.rowCount();
    const int lastColumn = m_model.columnCount() - 1;
    int runStart = -1;
    for (int row = 0; row <= rows; ++row) {
        const bool selected = row < rows && m_model.FileAt(row)->m_bSelected;
        if (selected && runStart < 0) {
            runStart = row;
        } else if (!selected && runStart >= 0) {
            selection.select(m_model.index(runStart, 0), m_model.index(row - 1, lastColumn));
            runStart = -1;
        }
    }
    const QScopedValueRollback<bool> applying(m_applying, true);
    m_list.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}
