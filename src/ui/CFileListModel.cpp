#include "ui/CFileListModel.h"

#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"
#include "queue/SizeFormat.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CSystemImageList.h"
#include "ui/QbexIcons.h"

#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace {

constexpr std::array<double, CFileListModel::columnTotal> Shares{0.25, 0.15, 0.12, 0.33, 0.15};
constexpr std::array<int, CFileListModel::columnTotal> Titles{
    IDS_COLUMN_FILENAME, IDS_COLUMN_SIZE, IDS_COLUMN_PROGRESS, IDS_COLUMN_PATH, IDS_COLUMN_INFO};
// State pictures in the order of the file states.
constexpr std::array<const char*, 4> StatePictures{"state-new", "state-partial", "state-complete",
                                                   "state-failed"};

bool IsColumn(int column)
{
    return column >= 0 && column < CFileListModel::columnTotal;
}

} // namespace

CFileListModel::CFileListModel(CUploadQueue& queue, const CSystemImageList& systemImages, QObject* parent)
    : QIdentityProxyModel(parent), m_queue(queue), m_systemImages(systemImages)
{
    FollowQueue(queue);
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

// ---- The table over the queue's list ----

// Every column of a row stands on the queue's one entry for the file.
QModelIndex CFileListModel::index(int row, int column, const QModelIndex& parent) const
{
    return hasIndex(row, column, parent) ? createIndex(row, column) : QModelIndex();
}

QModelIndex CFileListModel::sibling(int row, int column, const QModelIndex& index) const
{
    return index.isValid() ? this->index(row, column) : QModelIndex();
}

// No column hands its editing to another; the proxy's default would send every one to the first.
QModelIndex CFileListModel::buddy(const QModelIndex& index) const
{
    return index;
}

int CFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columnTotal);
}

QModelIndex CFileListModel::mapToSource(const QModelIndex& proxyIndex) const
{
    return proxyIndex.isValid() && sourceModel() ? sourceModel()->index(proxyIndex.row(), 0) : QModelIndex();
}

QModelIndex CFileListModel::mapFromSource(const QModelIndex& sourceIndex) const
{
    return sourceIndex.isValid() ? createIndex(sourceIndex.row(), 0) : QModelIndex();
}

CFileDescriptor* CFileListModel::FileAt(int row) const
{
    return m_queue.At(row);
}

Qt::ItemFlags CFileListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

// Typing in the list looks for the text in the column of the current cell, as in any
// table, not in the queue's names.
QModelIndexList CFileListModel::match(const QModelIndex& start, int role, const QVariant& value, int hits,
                                      Qt::MatchFlags flags) const
{
    return QAbstractItemModel::match(start, role, value, hits, flags);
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
    if (!index.isValid() || index.row() >= m_queue.Count())
        return {};
    const CFileDescriptor& file = *FileAt(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        // The path has a column of its own: a reason that names it would start with it
        // and show nothing else in a narrow column.
        if (column == columnInfo)
            return DisplayText(file, column).toString().replace(file.m_strPath, file.m_strName);
        return DisplayText(file, column);
    case Qt::ToolTipRole:
        return ToolTip(file, column);
    case VerifiedRole:
        return file.IsVerified();
    case InFlightRole:
        return std::find(m_inFlight.cbegin(), m_inFlight.cend(), &file) != m_inFlight.cend();
    case Qt::FontRole:
        return InFlightFont(file);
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
        return FormatSize(file.m_nSize, QLocale());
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

// The whole text, where a narrow column cuts it (a long path, the reason of a failure),
// and for a file the server proved identical, the proof, whatever the column.
QVariant CFileListModel::ToolTip(const CFileDescriptor& file, int column) const
{
    const QVariant text = DisplayText(file, column);
    if (!file.IsVerified())
        return text;
    const CFileDigest& digest = *file.m_confirmedDigest;
    const QString proof =
        QbexFormatId(IDS_FILE_VERIFIED, digest.m_strAlgorithm, QString::fromLatin1(digest.m_hex));
    const QString shown = text.toString();
    return shown.isEmpty() ? proof : shown + QLatin1Char('\n') + proof;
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

// The proxy passes the queue's insertions, removals and resets on by itself. Around
// each of them the model is marked as restructuring: set before the proxy announces
// the change to the views, cleared once they have all seen its end. A change of a
// file and a new order are this model's own to pass on: the proxy would show a
// change in the first column only and at once, and would move the indexes the views
// hold in other columns to the first.
void CFileListModel::FollowQueue(CUploadQueue& queue)
{
    const auto announce = [this] { m_restructuring = true; };
    connect(&queue, &QAbstractItemModel::rowsAboutToBeInserted, this, announce);
    connect(&queue, &QAbstractItemModel::rowsAboutToBeRemoved, this, announce);
    connect(&queue, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_restructuring = true;
        m_changed.clear();
        m_decorations.clear();
    });
    setSourceModel(&queue);
    disconnect(&queue, &QAbstractItemModel::dataChanged, this, nullptr);
    disconnect(&queue, &QAbstractItemModel::layoutAboutToBeChanged, this, nullptr);
    disconnect(&queue, &QAbstractItemModel::layoutChanged, this, nullptr);
    connect(&queue, &QAbstractItemModel::dataChanged, this, &CFileListModel::OnQueueDataChanged);
    connect(&queue, &QAbstractItemModel::layoutAboutToBeChanged, this,
            &CFileListModel::OnQueueLayoutAboutToBeChanged);
    connect(&queue, &QAbstractItemModel::layoutChanged, this, &CFileListModel::OnQueueLayoutChanged);
    const auto settled = [this] { m_restructuring = false; };
    connect(&queue, &QAbstractItemModel::rowsInserted, this, settled);
    connect(&queue, &QAbstractItemModel::rowsRemoved, this, settled);
    connect(&queue, &QAbstractItemModel::modelReset, this, settled);
}

// The same entries in a new order: the indexes the views hold follow their files, in
// whatever column they are.
void CFileListModel::OnQueueLayoutAboutToBeChanged()
{
    m_restructuring = true;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    m_movingIndexes = persistentIndexList();
    m_movingRows.clear();
    m_movingRows.reserve(m_movingIndexes.size());
    for (const QModelIndex& index : std::as_const(m_movingIndexes))
        m_movingRows.append(mapToSource(index));
}

void CFileListModel::OnQueueLayoutChanged()
{
    QModelIndexList after;
    after.reserve(m_movingIndexes.size());
    for (qsizetype i = 0; i < m_movingIndexes.size(); ++i)
        after.append(index(m_movingRows.at(i).row(), m_movingIndexes.at(i).column()));
    changePersistentIndexList(m_movingIndexes, after);
    m_movingIndexes.clear();
    m_movingRows.clear();
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    m_restructuring = false;
}

// During an upload the file being sent changes with every block, hundreds of times a
// second when blocks are small: its row then waits for the window's next progress
// refresh (FlushChanges). Every change outside an upload shows at once.
void CFileListModel::OnQueueDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        if (!m_deferChanges) {
            ShowChange(row);
            continue;
        }
        // A handful of files change between two refreshes: a look along the list is cheap.
        const QModelIndex changed = sourceModel()->index(row, 0);
        if (std::find(m_changed.cbegin(), m_changed.cend(), changed) == m_changed.cend())
            m_changed.emplace_back(changed);
    }
}

void CFileListModel::SetDeferChanges(bool defer)
{
    m_deferChanges = defer;
    if (!defer)
        FlushChanges();
}

void CFileListModel::FlushChanges()
{
    const std::vector<QPersistentModelIndex> changed = std::exchange(m_changed, {});
    for (const QPersistentModelIndex& row : changed) {
        if (row.isValid())
            ShowChange(row.row());
    }
}

void CFileListModel::ShowChange(int row)
{
    Q_EMIT dataChanged(
        index(row, 0), index(row, columnTotal - 1),
        {Qt::DisplayRole, Qt::ToolTipRole, Qt::DecorationRole, RawValueRole, StatePictureRole, VerifiedRole});
}

QVariant CFileListModel::InFlightFont(const CFileDescriptor& file) const
{
    if (std::find(m_inFlight.cbegin(), m_inFlight.cend(), &file) == m_inFlight.cend())
        return {};
    QFont font;
    font.setBold(true);
    return font;
}

// Only the rows that join or leave the files in flight are repainted.
void CFileListModel::MarkFilesInFlight(const std::vector<const CFileDescriptor*>& files)
{
    if (files == m_inFlight)
        return;
    const auto contains = [](const std::vector<const CFileDescriptor*>& list, const CFileDescriptor* file) {
        return std::find(list.cbegin(), list.cend(), file) != list.cend();
    };
    std::vector<const CFileDescriptor*> changed;
    for (const CFileDescriptor* file : files) {
        if (!contains(m_inFlight, file))
            changed.push_back(file);
    }
    for (const CFileDescriptor* file : m_inFlight) {
        if (!contains(files, file))
            changed.push_back(file);
    }
    m_inFlight = files;
    for (const CFileDescriptor* file : changed) {
        const int row = m_queue.RowOf(file);
        if (row >= 0)
            Q_EMIT dataChanged(index(row, 0), index(row, columnTotal - 1), {Qt::FontRole, InFlightRole});
    }
}
