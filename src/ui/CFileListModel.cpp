#include "ui/CFileListModel.h"

#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "queue/CFileDescriptor.h"
#include "queue/SizeFormat.h"
#include "ui/CSystemImageList.h"
#include "ui/QbexIcons.h"

#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <utility>

namespace {

constexpr std::array<double, CFileListModel::columnTotal> Shares{0.25, 0.15, 0.12, 0.33, 0.15};
constexpr std::array<int, CFileListModel::columnTotal> Titles{
    IDS_COLUMN_FILENAME, IDS_COLUMN_SIZE, IDS_COLUMN_PROGRESS, IDS_COLUMN_PATH, IDS_COLUMN_INFO};
// State pictures in the order of the file states.
constexpr std::array<int, 4> StatePictures{209, 211, 210, 208};

bool IsColumn(int column)
{
    return column >= 0 && column < CFileListModel::columnTotal;
}

} // namespace

CFileListModel::CFileListModel(CQbexApp& app, const CSystemImageList& systemImages, QObject* parent)
    : QAbstractTableModel(parent), m_app(app), m_systemImages(systemImages)
{
    RebuildRows();
    connect(&app, &CQbexApp::queueReset, this, &CFileListModel::OnQueueReset);
    connect(&app, &CQbexApp::filesAppended, this, &CFileListModel::OnFilesAppended);
    connect(&app, &CQbexApp::fileRemoving, this, &CFileListModel::OnFileRemoving);
    connect(&app, &CQbexApp::queueReordered, this, &CFileListModel::OnQueueReordered);
    connect(&app, &CQbexApp::fileChanged, this, &CFileListModel::OnFileChanged);
}

// ---- Display rules ----

int CFileListModel::Percent(const CFileDescriptor& file)
{
    if (file.m_nSize == 0)
        return file.m_nState == stateNew || file.m_nState == stateError ? 0 : 100;
    const double percent = double(file.m_nUploaded) / double(file.m_nSize) * 100.0;
    // A file that shrank after it was sent can report more than its size; never overflow.
    return int(std::min(percent, double(std::numeric_limits<int>::max())));
}

QString CFileListModel::PercentText(int percent)
{
    return QbexFormat(QStringLiteral("%i%%"), {percent});
}

int CFileListModel::StatePicture(qint32 state)
{
    return state >= stateNew && state <= stateError ? StatePictures.at(size_t(state)) : StatePictures.front();
}

double CFileListModel::ColumnShare(int column)
{
    return IsColumn(column) ? Shares.at(size_t(column)) : 0.0;
}

QString CFileListModel::ColumnTitle(int column)
{
    return IsColumn(column) ? QbexString(Titles.at(size_t(column))) : QString();
}

Qt::Alignment CFileListModel::ColumnAlignment(int column)
{
    return (column == columnProgress ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
}

// ---- Model interface ----

int CFileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columnTotal);
}

Qt::ItemFlags CFileListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

QVariant CFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole)
        return ColumnTitle(section);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(ColumnAlignment(section));
    return {};
}

QVariant CFileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const CFileDescriptor& file = *FileAt(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return DisplayText(file, column);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(ColumnAlignment(column));
    case RawValueRole:
        return RawValue(file, column);
    default:
        break;
    }
    if (column != columnFilename)
        return {};
    switch (role) {
    case Qt::DecorationRole:
        return Decoration(file);
    case StatePictureRole:
        return StatePicture(file.m_nState);
    case FileTypeIconRole:
        return m_systemImages.GetIconIndex(file.m_strPath, false, true);
    default:
        return {};
    }
}

QVariant CFileListModel::DisplayText(const CFileDescriptor& file, int column) const
{
    switch (column) {
    case columnFilename:
        return file.m_strName;
    case columnSize:
        return FormatSize(file.m_nSize);
    case columnProgress:
        return PercentText(Percent(file));
    case columnPath:
        return file.m_strPath;
    case columnInfo:
        return file.m_strInfo;
    default:
        return {};
    }
}

QVariant CFileListModel::RawValue(const CFileDescriptor& file, int column) const
{
    switch (column) {
    case columnSize:
        return QVariant::fromValue(file.m_nSize);
    case columnProgress:
        return Percent(file);
    default:
        return {};
    }
}

// The state picture and the type icon side by side, composed once per pair.
QPixmap CFileListModel::Decoration(const CFileDescriptor& file) const
{
    const int state = StatePicture(file.m_nState);
    const int type = m_systemImages.GetIconIndex(file.m_strPath, false, true);
    const QPair<int, int> key(state, type);
    const auto found = m_decorations.constFind(key);
    if (found != m_decorations.constEnd())
        return found.value();
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap picture(DecorationSize() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, QbexIcon(state).pixmap(QSize(IconExtent, IconExtent), ratio));
    if (const CSystemImageList::CImageList* icons = m_systemImages.GetImageList(true))
        painter.drawPixmap(IconExtent + IconGap, 0, icons->Pixmap(type, ratio));
    painter.end();
    m_decorations.insert(key, picture);
    return picture;
}

// ---- Following the queue ----

void CFileListModel::RebuildRows()
{
    const CQbexApp::Queue& queue = m_app.GetQueue();
    m_rows.clear();
    for (auto it = queue.cbegin(); it != queue.cend(); ++it)
        m_rows.push_back(it);
    RebuildRowIndex();
}

void CFileListModel::RebuildRowIndex() const
{
    m_rowOf.clear();
    m_rowOf.reserve(qsizetype(m_rows.size()));
    int row = 0;
    for (const CQbexApp::POSITION& position : m_rows)
        m_rowOf.insert(position->get(), row++);
    m_bRowIndexStale = false;
}

int CFileListModel::RowOf(const CFileDescriptor* file) const
{
    if (m_bRowIndexStale)
        RebuildRowIndex();
    return m_rowOf.value(file, -1);
}

// Removals arrive top to bottom (a selection, the completed files, everything), so
// while the index is stale a walk on from the last removed row finds the next one
// at once, and a whole run of removals walks the rows about once.
int CFileListModel::FindRemovedRow(const CFileDescriptor* file) const
{
    if (!m_bRowIndexStale)
        return m_rowOf.value(file, -1);
    const int count = int(m_rows.size());
    for (int step = 0; step < count; ++step) {
        const int row = (m_nRemovalHint + step) % count;
        if (m_rows[size_t(row)]->get() == file)
            return row;
    }
    return -1;
}

void CFileListModel::OnQueueReset()
{
    m_changed.clear();
    m_bRestructuring = true;
    beginResetModel();
    RebuildRows();
    m_decorations.clear();
    endResetModel();
    m_bRestructuring = false;
}

void CFileListModel::OnFilesAppended()
{
    const CQbexApp::Queue& queue = m_app.GetQueue();
    if (queue.size() <= m_rows.size())
        return;
    const auto added = qsizetype(queue.size() - m_rows.size());
    const int first = int(m_rows.size());
    m_bRestructuring = true;
    beginInsertRows(QModelIndex(), first, first + int(added) - 1);
    // New entries only ever join at the tail.
    for (auto it = std::prev(queue.cend(), added); it != queue.cend(); ++it) {
        if (!m_bRowIndexStale)
            m_rowOf.insert(it->get(), int(m_rows.size()));
        m_rows.push_back(it);
    }
    endInsertRows();
    m_bRestructuring = false;
}

void CFileListModel::OnFileRemoving(const CFileDescriptor* file)
{
    m_changed.remove(file);
    const int row = FindRemovedRow(file);
    if (row < 0)
        return; // joined the queue after the last news of additions; never shown
    m_bRestructuring = true;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    // Only the rows below move; the last row leaves the others' numbers as they are.
    if (row == int(m_rows.size()))
        m_rowOf.remove(file);
    else
        m_bRowIndexStale = true;
    m_nRemovalHint = row;
    endRemoveRows();
    m_bRestructuring = false;
}

void CFileListModel::OnQueueReordered()
{
    if (m_app.GetQueue().size() != m_rows.size()) {
        OnQueueReset();
        return;
    }
    m_bRestructuring = true;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<const CFileDescriptor*> files;
    files.reserve(size_t(before.size()));
    for (const QModelIndex& index : before)
        files.push_back(FileAt(index.row()));
    RebuildRows();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after.append(index(RowOf(files[size_t(i)]), before.at(i).column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    m_bRestructuring = false;
}

// During an upload the file being sent changes with every block, hundreds of times a
// second when blocks are small: its row then waits for the window's next progress
// refresh (FlushChanges). Every change outside an upload shows at once.
void CFileListModel::OnFileChanged(const CFileDescriptor* file)
{
    if (m_app.m_bUploading) {
        m_changed.insert(file);
        return;
    }
    m_changed.remove(file);
    ShowChange(file);
}

void CFileListModel::FlushChanges()
{
    const QSet<const CFileDescriptor*> changed = std::exchange(m_changed, {});
    for (const CFileDescriptor* file : changed)
        ShowChange(file);
}

void CFileListModel::ShowChange(const CFileDescriptor* file)
{
    const int row = RowOf(file);
    if (row < 0)
        return;
    Q_EMIT dataChanged(index(row, 0), index(row, columnTotal - 1),
                       {Qt::DisplayRole, Qt::DecorationRole, RawValueRole, StatePictureRole});
}

void CFileListModel::Synchronise()
{
    const size_t queued = m_app.GetQueue().size();
    if (queued > m_rows.size())
        OnFilesAppended();
    else if (queued < m_rows.size())
        OnQueueReset();
}
