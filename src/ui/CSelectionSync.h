#pragma once

#include <QObject>

class CFileSortModel;
class CUploadQueue;
class QAbstractItemView;
class QItemSelection;
class QModelIndex;

// Keeps the list's selection and the queue's selected flags equal, both ways. What the
// user selects in the list sets the flags, which Up, Down, Remove and Retry act on; rows
// that the queue replaced, moved or removed take their selection back from the flags,
// in one piece. Selection news that come from rows changing, not from the user, leave
// the flags alone. The list shows the rows in the order the user chose to look at them,
// sorted or not: rows are the view's, flags the queue's files'.
class CSelectionSync final : public QObject
{
    Q_OBJECT

public:
    // Shows model in list: the sync must hear of a leaving row before the list's
    // selection does, while the row is still selected.
    CSelectionSync(QAbstractItemView& list, CFileSortModel& model, CUploadQueue& queue,
                   QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CSelectionSync)

    // The list's selection as the queue's flags say, built from runs of selected entries.
    void ApplyFromQueue();

Q_SIGNALS:
    // The user changed the selection; the flags follow it already.
    void selectionChanged();

private:
    void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void OnRowsLeaving(const QModelIndex& parent, int first, int last);
    void OnQueueChanged();
    void MarkSelected(const QItemSelection& rows, bool selected);

    QAbstractItemView& m_list;
    CFileSortModel& m_model;
    CUploadQueue& m_queue;
    bool m_applying = false;    // the selection changes by this sync's own doing
    bool m_rowsRemoved = false; // since the queue's last operation ended
};
