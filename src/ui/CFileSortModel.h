#pragma once

#include <QCollator>
#include <QSortFilterProxyModel>

class CFileDescriptor;
class CFileListModel;

// The file list as the user chose to look at it: in the queue's own order, which is the
// order of the upload, or sorted by one column, which leaves the queue's order alone.
// Sizes and progress sort as numbers, texts naturally ("file2" before "file10"); rows
// that sort equal keep their queue order. Only rows in the queue's order can be dragged
// to a new place: in a sorted view a drop would land somewhere else than it shows.
class CFileSortModel final : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit CFileSortModel(CFileListModel& files, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CFileSortModel)

    [[nodiscard]] CFileListModel& Files() const { return m_files; }
    // The file on a row of the view; null outside the rows.
    [[nodiscard]] CFileDescriptor* FileAt(int row) const;
    // The view's row of a queue row and the reverse; -1 outside the rows.
    [[nodiscard]] int ViewRow(int queueRow) const;
    [[nodiscard]] int QueueRow(int viewRow) const;
    // While the queue's rows come and go (CFileListModel::IsRestructuring).
    [[nodiscard]] bool IsRestructuring() const;
    [[nodiscard]] bool IsQueueOrder() const { return sortColumn() < 0; }

    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Below 0, 0 or above 0 as a sorts before, with or after b: runs of digits compare as
    // numbers, the rest as the collator does.
    [[nodiscard]] static int NaturalCompare(const QString& a, const QString& b, const QCollator& collator);

protected:
    [[nodiscard]] bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    CFileListModel& m_files;
    QCollator m_collator;
};
