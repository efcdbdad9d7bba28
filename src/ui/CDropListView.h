#pragma once

#include <QList>
#include <QStringList>
#include <QTreeView>
#include <QUrl>

#include <memory>

class CQbexApp;
class QMimeData;

// The file list of the main window: a flat, read-only table with row selection that
// takes local files and folders dropped from the desktop into the queue, in every
// state of the window, also while an upload runs. A click on a column's header sorts
// the view by it, a second the other way round, a third shows the queue's order again;
// in the queue's order the selected rows can be dragged to a new place in the queue.
class CDropListView final : public QTreeView
{
    Q_OBJECT

public:
    explicit CDropListView(CQbexApp& app, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CDropListView)

    // Column widths as shares of the width left beside a vertical scroll bar; the last
    // column takes whatever room is left, so that long texts there have the most.
    void ApplyColumnShares();
    // The widths the user gave the columns before, if they still fit; else the shares.
    void RestoreColumnWidths();
    // Keeps the widths for the next start, once the user has changed any of them.
    void SaveColumnWidths() const;
    // Whether any part of the row lies in the visible part of the list.
    [[nodiscard]] bool IsRowVisible(int row) const;
    // The local paths a drag carries, in its order; empty when it carries none. A path
    // whose name cannot be carried as text comes as PlatformFile::PathText has it.
    [[nodiscard]] static QStringList LocalPaths(const QMimeData* data);
    // The same for addresses, as a file dialog gives them.
    [[nodiscard]] static QStringList LocalPaths(const QList<QUrl>& urls);

    // Whether the rows show the queue's order: no column sorts them.
    [[nodiscard]] bool IsQueueOrder() const;
    void ShowQueueOrder();
    // What a drag of this program's rows carries: nothing a file manager would take,
    // and nothing another process of this program would take for its own rows.
    [[nodiscard]] static std::unique_ptr<QMimeData> RowMoveData();
    // Where a drop at a point of the viewport puts the rows: before this row of the view;
    // the number of rows for the end.
    [[nodiscard]] int DropRowAt(const QPoint& position) const;

Q_SIGNALS:
    // The view is sorted by a column (column >= 0), or shows the queue's order again.
    void sortChanged(int column, Qt::SortOrder order);
    // The selected rows were dropped before row of the view (the number of rows: the end).
    void rowsDropped(int row);

protected:
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] bool ApplyStoredWidths(const QStringList& stored);
    void SetUpSorting();
    void OnSortIndicatorChanged(int column, Qt::SortOrder order);
    [[nodiscard]] static bool IsRowMove(const QMimeData* data);
    // A drag of the list's own rows; false for anything else.
    bool TakeRowMove(QDropEvent* event, bool dropped);
    void ShowDropRow(int row);
    [[nodiscard]] QRect DropLine() const;

    CQbexApp& m_app;
    bool m_bPlacingColumns = false;
    bool m_bWidthsChanged = false; // by the user, since the start
    int m_nDropRow = -1;           // where dragged rows would land; -1 while none are dragged
};
