#include "ui/CDropListView.h"

#include "app/CQbexApp.h"
#include "ui/CFileListModel.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QStyle>
#include <QUrl>

namespace {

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
    setSortingEnabled(false);
    setDragEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setIconSize(CFileListModel::DecorationSize());
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
}

void CDropListView::ApplyColumnShares()
{
    if (!model())
        return;
    // Measured without the scroll bar, so the columns fit whether or not it shows.
    const int base = contentsRect().width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    for (int column = 0; column < model()->columnCount(); ++column)
        header()->resizeSection(column, int(base * CFileListModel::ColumnShare(column)));
}

QStringList CDropListView::LocalPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            paths << QDir::cleanPath(url.toLocalFile());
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
    default:
        return QTreeView::event(event);
    }
}

void CDropListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (LocalPaths(event->mimeData()).isEmpty())
        event->ignore();
    else
        AcceptAsCopy(event);
}

void CDropListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (LocalPaths(event->mimeData()).isEmpty())
        event->ignore();
    else
        AcceptAsCopy(event);
}

void CDropListView::dropEvent(QDropEvent* event)
{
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
