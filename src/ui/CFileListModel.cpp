#include "ui/CFileListModel.h"

#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"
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
constexpr std::array<const char*, 4> StatePictures{"state-new", "state-partial", "state-complete", "state-failed"};

bool IsColumn(int column)
{
    return column >= 0 && column < CFileListModel::columnTotal;
}

} // namespace

CFileListModel::CFileListModel(const CUploadQueue& queue, const CSystemImageList& systemImages, QObject* parent)
    : QAbstractTableModel(parent), m_queue(queue), m_systemImages(systemImages)
{
    FollowQueue();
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

QString CFileListModel::StatePicture(qint32 state)
{
    return QLatin1String(state >= stateNew && state <= stateError ? StatePictures.at(size_t(state))
                                                                  : StatePictures.front());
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
    return parent.isValid() ? 0 : m_queue.Count();
}

CFileDescriptor* CFileListModel::FileAt(int row) const
{
    return m_queue.At(row);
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
    case Qt::ToolTipRole:
        // The whole text, where a narrow column cuts it: a long path, the reason of a failure.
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
    case columnInfo: {
        // Why the last run stopped here is newer than what the entry says.
        const QString note = m_queue.FileNote(&file);
        return note.isEmpty() ? file.m_strInfo : note;
    }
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
    const QString state = StatePicture(file.m_nState);
    const int type = m_systemImages.GetIconIndex(file.m_strPath, false, true);
    const QPair<QString, int> key(state, type);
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

// The queue's rows are this model's rows: each signal is passed on as it comes.
void CFileListModel::FollowQueue()
{
    const CUploadQueue* queue = &m_queue;
    connect(queue, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_changed.clear();
        m_bRestructuring = true;
        beginResetModel();
    });
    connect(queue, &QAbstractItemModel::modelReset, this, [this] {
        m_decorations.clear();
        endResetModel();
        m_bRestructuring = false;
    });
    connect(queue, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex&, int first, int last) {
        m_bRestructuring = true;
        beginInsertRows(QModelIndex(), first, last);
    });
    connect(queue, &QAbstractItemModel::rowsInserted, this, [this] {
        endInsertRows();
        m_bRestructuring = false;
    });
    connect(queue, &CUploadQueue::fileAboutToBeRemoved, this, [this](const CFileDescriptor* file) { m_changed.remove(file); });
    connect(queue, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex&, int first, int last) {
        m_bRestructuring = true;
        beginRemoveRows(QModelIndex(), first, last);
    });
    connect(queue, &QAbstractItemModel::rowsRemoved, this, [this] {
        endRemoveRows();
        m_bRestructuring = false;
    });
    connect(queue, &QAbstractItemModel::layoutAboutToBeChanged, this, &CFileListModel::OnLayoutAboutToBeChanged);
    connect(queue, &QAbstractItemModel::layoutChanged, this, &CFileListModel::OnLayoutChanged);
    connect(queue, &CUploadQueue::fileChanged, this, &CFileListModel::OnFileChanged);
}

// The same entries in a new order: the indexes the views hold follow their files.
void CFileListModel::OnLayoutAboutToBeChanged()
{
    m_bRestructuring = true;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    m_movingIndexes = persistentIndexList();
    m_movingFiles.clear();
    m_movingFiles.reserve(size_t(m_movingIndexes.size()));
    for (const QModelIndex& index : std::as_const(m_movingIndexes))
        m_movingFiles.push_back(FileAt(index.row()));
}

void CFileListModel::OnLayoutChanged()
{
    QModelIndexList after;
    after.reserve(m_movingIndexes.size());
    for (qsizetype i = 0; i < m_movingIndexes.size(); ++i)
        after.append(index(m_queue.RowOf(m_movingFiles[size_t(i)]), m_movingIndexes.at(i).column()));
    changePersistentIndexList(m_movingIndexes, after);
    m_movingIndexes.clear();
    m_movingFiles.clear();
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    m_bRestructuring = false;
}

// During an upload the file being sent changes with every block, hundreds of times a
// second when blocks are small: its row then waits for the window's next progress
// refresh (FlushChanges). Every change outside an upload shows at once.
void CFileListModel::OnFileChanged(const CFileDescriptor* file)
{
    if (m_bDeferChanges) {
        m_changed.insert(file);
        return;
    }
    m_changed.remove(file);
    ShowChange(file);
}

void CFileListModel::SetDeferChanges(bool defer)
{
    m_bDeferChanges = defer;
    if (!defer)
        FlushChanges();
}

void CFileListModel::FlushChanges()
{
    const QSet<const CFileDescriptor*> changed = std::exchange(m_changed, {});
    for (const CFileDescriptor* file : changed)
        ShowChange(file);
}

void CFileListModel::ShowChange(const CFileDescriptor* file)
{
    const int row = m_queue.RowOf(file);
    if (row < 0)
        return;
    Q_EMIT dataChanged(index(row, 0), index(row, columnTotal - 1),
                       {Qt::DisplayRole, Qt::ToolTipRole, Qt::DecorationRole, RawValueRole, StatePictureRole});
}
