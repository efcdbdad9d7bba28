#include "ui/CDropListView.h"

#include "app/CQbexApp.h"
#include "queue/PlatformFile.h"
#include "ui/CFileListModel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QScopedValueRollback>
#include <QSettings>
#include <QStyle>
#include <QStyleOption>
#include <QUrl>

namespace {

// The widths live in the settings file, in a group of their own apart from the settings.
const QString WidthsKey = QStringLiteral("Window/columnWidths");

QSettings Store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
                     QStringLiteral("Tavrenholt File Upload Utility"));
}

// Carries the process id: a drag from another process of this program holds rows of
// another queue.
const QString RowMoveFormat = QStringLiteral("application/x-qbex-queue-rows");

QByteArray RowMoveToken()
{
    return QByteArray::number(QCoreApplication::applicationPid());
}

// A drop copies: a source that was offered a move must never delete its files.
void AcceptAsCopy(QDropEvent* event)
{
    if (event->possibleActions() & Qt::CopyAction) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->acceptProposedAction();
    }
}

} // namespace

CDropListView::CDropListView(CQbexApp& app, QWidget* parent) : QTreeView(parent), m_app(app)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false); // the header's clicks sort, in three steps (SetUpSorting)
    setDragEnabled(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    setIconSize(CFileListModel::DecorationSize());
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(true);
    SetUpSorting();
    // Only the user's own changes are kept; the last column follows the others.
    connect(header(), &QHeaderView::sectionResized, this, [this](int section) {
        if (!m_bPlacingColumns && model() && section < model()->columnCount() - 1)
            m_bWidthsChanged = true;
    });
}

// Every click on a header moves its indicator on: up, down, gone. The view follows the
// indicator, and a view without one shows the queue's order.
void CDropListView::SetUpSorting()
{
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicatorClearable(true);
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header(), &QHeaderView::sortIndicatorChanged, this, &CDropListView::OnSortIndicatorChanged);
}

void CDropListView::OnSortIndicatorChanged(int column, Qt::SortOrder order)
{
    if (model())
        model()->sort(column, order);
    if (column >= 0)
        ShowDropRow(-1);
    Q_EMIT sortChanged(column, order);
}

bool CDropListView::IsQueueOrder() const
{
    return header()->sortIndicatorSection() < 0 || header()->sortIndicatorSection() >= header()->count();
}

void CDropListView::ShowQueueOrder()
{
    header()->setSortIndicator(-1, Qt::AscendingOrder);
}

void CDropListView::ApplyColumnShares()
{
    if (!model())
        return;
    const QScopedValueRollback<bool> placing(m_bPlacingColumns, true);
    // Measured without the scroll bar, so the columns fit whether or not it shows.
    const int base = contentsRect().width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    for (int column = 0; column < model()->columnCount(); ++column)
        header()->resizeSection(column, int(base * CFileListModel::ColumnShare(column)));
}

void CDropListView::RestoreColumnWidths()
{
    if (!ApplyStoredWidths(Store().value(WidthsKey).toStringList()))
        ApplyColumnShares();
}

// Widths written by hand, or for a larger font, that would leave the last column no
// room are not taken.
bool CDropListView::ApplyStoredWidths(const QStringList& stored)
{
    if (!model() || stored.size() != model()->columnCount() - 1)
        return false;
    const int minimum = header()->minimumSectionSize();
    const int room = contentsRect().width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    QList<int> widths;
    int sum = 0;
    for (const QString& text : stored) {
        bool ok = false;
        const int width = text.trimmed().toInt(&ok);
        if (!ok || width < minimum || width > room)
            return false;
        widths << width;
        sum += width;
    }
    if (sum > room - minimum)
        return false;
    ApplyColumnShares(); // the last column's share, before it stretches
    const QScopedValueRollback<bool> placing(m_bPlacingColumns, true);
    for (int column = 0; column < widths.size(); ++column)
        header()->resizeSection(column, widths.at(column));
    return true;
}

void CDropListView::SaveColumnWidths() const
{
    if (!m_bWidthsChanged || !model())
        return;
    QStringList widths;
    for (int column = 0; column < model()->columnCount() - 1; ++column)
        widths << QString::number(header()->sectionSize(column));
    QSettings store = Store();
    store.setValue(WidthsKey, widths);
    store.sync();
}

bool CDropListView::IsRowVisible(int row) const
{
    if (!model() || row < 0 || row >= model()->rowCount())
        return false;
    return viewport()->rect().intersects(visualRect(model()->index(row, 0)));
}

QStringList CDropListView::LocalPaths(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    return LocalPaths(data->urls());
}

QStringList CDropListView::LocalPaths(const QList<QUrl>& urls)
{
    QStringList paths;
    // The path's own bytes rather than toLocalFile(), which would turn a name that is
    // not text into another one.
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            paths << PlatformFile::PathText(PlatformFile::CleanPath(PlatformFile::LocalFilePath(url)));
    }
    return paths;
}

// Drags reach the viewport; one sent to the list itself is taken the same way.
bool CDropListView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
        dragEnterEvent(static_cast<QDragEnterEvent*>(event));
        return true;
    case QEvent::DragMove:
        dragMoveEvent(static_cast<QDragMoveEvent*>(event));
        return true;
    case QEvent::Drop:
        dropEvent(static_cast<QDropEvent*>(event));
        return true;
    case QEvent::DragLeave:
        dragLeaveEvent(static_cast<QDragLeaveEvent*>(event));
        return true;
    default:
        return QTreeView::event(event);
    }
}

std::unique_ptr<QMimeData> CDropListView::RowMoveData()
{
    auto data = std::make_unique<QMimeData>();
    data->setData(RowMoveFormat, RowMoveToken());
    return data;
}

bool CDropListView::IsRowMove(const QMimeData* data)
{
    return data && data->hasFormat(RowMoveFormat) && data->data(RowMoveFormat) == RowMoveToken();
}

int CDropListView::DropRowAt(const QPoint& position) const
{
    const QModelIndex at = indexAt(position);
    if (!model() || !at.isValid())
        return model() ? model()->rowCount() : 0;
    return position.y() < visualRect(at).center().y() ? at.row() : at.row() + 1;
}

// The rows go where the line shows; in a sorted view they cannot go anywhere, since
// the place they would take in the queue is not the one the view shows.
bool CDropListView::TakeRowMove(QDropEvent* event, bool dropped)
{
    if (!IsRowMove(event->mimeData()))
        return false;
    if (!IsQueueOrder() || !model()) {
        ShowDropRow(-1);
        event->ignore();
        return true;
    }
    const int row = DropRowAt(event->position().toPoint());
    event->setDropAction(Qt::MoveAction);
    event->accept();
    ShowDropRow(dropped ? -1 : row);
    if (dropped)
        Q_EMIT rowsDropped(row);
    else if (hasAutoScroll())
        startAutoScroll();
    return true;
}

void CDropListView::ShowDropRow(int row)
{
    if (row == m_nDropRow)
        return;
    m_nDropRow = row;
    viewport()->update();
}

QRect CDropListView::DropLine() const
{
    const int rows = model() ? model()->rowCount() : 0;
    if (m_nDropRow < 0 || rows == 0)
        return {};
    const int y = m_nDropRow < rows ? visualRect(model()->index(m_nDropRow, 0)).top()
                                    : visualRect(model()->index(rows - 1, 0)).bottom() + 1;
    return {0, y, viewport()->width(), 0};
}

void CDropListView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    const QRect line = DropLine();
    if (m_nDropRow < 0 || line.width() <= 0)
        return;
    QPainter painter(viewport());
    QStyleOption option;
    option.initFrom(this);
    option.rect = line;
    style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &option, &painter, this);
}

// The view's own drag, of the selected rows to another place in the queue. The drag
// is given to the desktop; the rows move when it ends in this list (rowsDropped).
void CDropListView::startDrag(Qt::DropActions supportedActions)
{
    static_cast<void>(supportedActions); // the rows only ever move
    if (!IsQueueOrder() || !selectionModel()->hasSelection())
        return;
    auto* drag = new QDrag(this); // Qt deletes it once the drag is over
    drag->setMimeData(RowMoveData().release());
    const QModelIndex current = currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), QModelIndex())) {
        const QRect row =
            visualRect(current).united(visualRect(model()->index(current.row(), model()->columnCount() - 1)));
        drag->setPixmap(viewport()->grab(row));
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - row.topLeft());
    }
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    ShowDropRow(-1);
}

void CDropListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (TakeRowMove(event, false))
        return;
    if (LocalPaths(event->mimeData()).isEmpty())
        event->ignore();
    else
        AcceptAsCopy(event);
}

void CDropListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (TakeRowMove(event, false))
        return;
    if (LocalPaths(event->mimeData()).isEmpty())
        event->ignore();
    else
        AcceptAsCopy(event);
}

void CDropListView::dropEvent(QDropEvent* event)
{
    if (TakeRowMove(event, true))
        return;
    const QStringList paths = LocalPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    AcceptAsCopy(event);
    // Added once the drop has ended, as a posted message would be: adding may ask
    // about a large folder, and the drag's source must not wait for that answer.
    QMetaObject::invokeMethod(
        this, [this, paths] { m_app.AddFiles(paths); }, Qt::QueuedConnection);
}

void CDropListView::dragLeaveEvent(QDragLeaveEvent* event)
{
    ShowDropRow(-1);
    QTreeView::dragLeaveEvent(event);
}

// A list reached with Tab shows where the keys act: without a current row the focus
// would not show at all.
void CDropListView::focusInEvent(QFocusEvent* event)
{
    if (model() && model()->rowCount() > 0 && !currentIndex().isValid())
        selectionModel()->setCurrentIndex(model()->index(0, 0), QItemSelectionModel::NoUpdate);
    QTreeView::focusInEvent(event);
}
