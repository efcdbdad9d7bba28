#include "ui/CDropListView.h"

#include "app/CQbexApp.h"
#include "queue/PlatformFile.h"
#include "ui/CFileListModel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QSettings>
#include <QStyle>
#include <QUrl>

namespace {

// The widths live in the settings file, in a group of their own apart from the settings.
const QString WidthsKey = QStringLiteral("Window/columnWidths");

QSettings Store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
                     QStringLiteral("Tavrenholt File Upload Utility"));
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
    setSortingEnabled(false);
    setDragEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setIconSize(CFileListModel::DecorationSize());
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(true);
    // Only the user's own changes are kept; the last column follows the others.
    connect(header(), &QHeaderView::sectionResized, this, [this](int section) {
        if (!m_bPlacingColumns && model() && section < model()->columnCount() - 1)
            m_bWidthsChanged = true;
    });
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

// A list reached with Tab shows where the keys act: without a current row the focus
// would not show at all.
void CDropListView::focusInEvent(QFocusEvent* event)
{
    if (model() && model()->rowCount() > 0 && !currentIndex().isValid())
        selectionModel()->setCurrentIndex(model()->index(0, 0), QItemSelectionModel::NoUpdate);
    QTreeView::focusInEvent(event);
}
