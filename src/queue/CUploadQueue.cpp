#include "queue/CUploadQueue.h"

#include "log/CLogger.h"
#include "queue/CQueueFile.h"
#include "strings/StringIds.h"

#include <QSet>

#include <algorithm>
#include <iterator>
#include <stdexcept>

CUploadQueue::CUploadQueue(QString queueFile, QObject* parent)
    : QAbstractListModel(parent), m_strQueueFile(std::move(queueFile))
{
}

CUploadQueue::~CUploadQueue() = default;

// ---- Item model ----

int CUploadQueue::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

QVariant CUploadQueue::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return {};
    const CFileDescriptor* file = At(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return file->m_strName;
    case FileRole:
        return QVariant::fromValue(static_cast<const void*>(file));
    default:
        return {};
    }
}

// ---- Reading ----

void CUploadQueue::RebuildRows()
{
    m_rows.clear();
    for (auto it = m_queue.cbegin(); it != m_queue.cend(); ++it)
        m_rows.push_back(it);
    RebuildRowIndex();
}

void CUploadQueue::RebuildRowIndex() const
{
    m_rowOf.clear();
    m_rowOf.reserve(qsizetype(m_rows.size()));
    int row = 0;
    for (const POSITION& position : m_rows)
        m_rowOf.insert(position->get(), row++);
    m_bRowIndexStale = false;
}

int CUploadQueue::RowOf(const CFileDescriptor* file) const
{
    if (m_bRowIndexStale)
        RebuildRowIndex();
    return m_rowOf.value(file, -1);
}

// Removals arrive top to bottom (a selection, the completed files, everything), so
// while the index is stale a walk on from the last removed row finds the next one
// at once, and a whole run of removals walks the rows about once.
int CUploadQueue::FindRemovedRow(const CFileDescriptor* file) const
{
    if (!m_bRowIndexStale)
        return m_rowOf.value(file, -1);
    const int count = Count();
    for (int step = 0; step < count; ++step) {
        const int row = (m_nRemovalHint + step) % count;
        if (m_rows[size_t(row)]->get() == file)
            return row;
    }
    return -1;
}

CUploadQueue::POSITION CUploadQueue::PositionOf(const CFileDescriptor* file) const
{
    const auto found = m_index.constFind(file);
    if (found == m_index.constEnd())
        throw std::invalid_argument("descriptor is not in the queue");
    return found.value();
}

CFileDescriptor* CUploadQueue::FindFileByPath(const QString& path) const
{
    const auto found = std::find_if(m_queue.cbegin(), m_queue.cend(),
                                    [&](const auto& file) { return file->m_strPath == path; });
    return found == m_queue.cend() ? nullptr : found->get();
}

bool CUploadQueue::HasPartialFiles() const
{
    return std::any_of(m_queue.cbegin(), m_queue.cend(),
                       [](const auto& f) { return f->m_nState == statePartial; });
}

bool CUploadQueue::HasCompletedFiles() const
{
    return std::any_of(m_queue.cbegin(), m_queue.cend(),
                       [](const auto& f) { return f->m_nState == stateComplete; });
}

bool CUploadQueue::HasFilesToSend() const
{
    return std::any_of(m_queue.cbegin(), m_queue.cend(), [](const auto& f) { return f->HasBytesToSend(); });
}

bool CUploadQueue::HasSelectedFailedFiles() const
{
    return m_nFailed > 0 && std::any_of(m_queue.cbegin(), m_queue.cend(), [](const auto& f) {
               return f->m_bSelected && f->m_nState == stateError;
           });
}

bool CUploadQueue::HasSelection() const
{
    return std::any_of(m_queue.cbegin(), m_queue.cend(), [](const auto& f) { return f->m_bSelected; });
}

bool CUploadQueue::CanMoveUp() const
{
    return m_queue.size() >= 2 && !m_queue.front()->m_bSelected && HasSelection();
}

bool CUploadQueue::CanMoveDown() const
{
    return m_queue.size() >= 2 && !m_queue.back()->m_bSelected && HasSelection();
}

// ---- Changes ----

void CUploadQueue::Append(std::vector<std::unique_ptr<CFileDescriptor>> files)
{
    if (files.empty())
        return;
    const int first = Count();
    beginInsertRows(QModelIndex(), first, first + int(files.size()) - 1);
    for (auto& file : files) {
        CountIn(*file);
        const CFileDescriptor* raw = file.get();
        m_queue.push_back(std::move(file));
        const POSITION position = std::prev(m_queue.cend());
        m_index.insert(raw, position);
        if (!m_bRowIndexStale)
            m_rowOf.insert(raw, Count());
        m_rows.push_back(position);
    }
    endInsertRows();
    Q_EMIT changed();
}

// Counted at once, so that the totals agree with the queue before the next recount.
void CUploadQueue::CountIn(CFileDescriptor& file)
{
    file.m_nCountedSize = file.m_nSize;
    file.m_nCountedUploaded = file.m_nUploaded;
    m_totalSize += file.m_nSize;
    m_totalUploaded += file.m_nUploaded;
    file.m_bCountedFailed = false;
    AccountState(&file);
}

void CUploadQueue::Restore(std::vector<std::pair<int, std::unique_ptr<CFileDescriptor>>> files)
{
    if (files.empty())
        return;
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // In ascending order each file finds the rows above it as they were when it left.
    for (auto& [wanted, file] : files) {
        const int row = std::clamp(wanted, 0, Count());
        beginInsertRows(QModelIndex(), row, row);
        CountIn(*file);
        const CFileDescriptor* raw = file.get();
        const auto before = row < Count() ? m_rows.at(size_t(row)) : m_queue.cend();
        const POSITION position = m_queue.insert(before, std::move(file));
        m_index.insert(raw, position);
        m_rows.insert(m_rows.begin() + row, position);
        m_bRowIndexStale = true;
        endInsertRows();
    }
    m_saver.SaveInBackground();
    Q_EMIT changed();
}

void CUploadQueue::DeleteEntry(POSITION position)
{
    const CFileDescriptor* file = position->get();
    Q_EMIT fileAboutToBeRemoved(file);
    if (m_currentFile == file)
        m_currentFile = nullptr;
    // The totals lose what they had counted for the entry: a count read but not yet
    // accounted can never make them wrap.
    m_totalSize -= file->m_nCountedSize;
    m_totalUploaded -= file->m_nCountedUploaded;
    if (file->m_bCountedFailed)
        --m_nFailed;
    m_notes.remove(file);
    const int row = FindRemovedRow(file);
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    // Only the rows below move; the last row leaves the others' numbers as they are.
    if (row == Count())
        m_rowOf.remove(file);
    else
        m_bRowIndexStale = true;
    m_nRemovalHint = row;
    m_index.remove(file);
    endRemoveRows();
    m_queue.erase(position);
}

void CUploadQueue::RemoveFiles(const std::vector<POSITION>& positions)
{
    for (const POSITION& position : positions)
        DeleteEntry(position);
    m_saver.SaveInBackground();
    Q_EMIT changed();
}

void CUploadQueue::RemoveSuccessful()
{
    for (auto it = m_queue.cbegin(); it != m_queue.cend();) {
        const auto next = std::next(it);
        if ((*it)->m_nState == stateComplete)
            DeleteEntry(it);
        it = next;
    }
    RecalculateTotals();
    m_saver.SaveInBackground();
}

void CUploadQueue::MoveSelectedUp()
{
    if (m_queue.size() < 2 || m_queue.front()->m_bSelected)
        return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // A selected entry jumps over the unselected anchor before it; the anchor stays
    // in the walk, so a selected block moves up together.
    for (auto anchor = m_queue.begin(); std::next(anchor) != m_queue.end();) {
        const auto successor = std::next(anchor);
        if (!(*anchor)->m_bSelected && (*successor)->m_bSelected)
            m_queue.splice(anchor, m_queue, successor);
        else
            anchor = successor;
    }
    Reordered();
}

void CUploadQueue::MoveSelectedDown()
{
    if (m_queue.size() < 2 || m_queue.back()->m_bSelected)
        return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    for (auto anchor = std::prev(m_queue.end()); anchor != m_queue.begin();) {
        const auto predecessor = std::prev(anchor);
        if (!(*anchor)->m_bSelected && (*predecessor)->m_bSelected)
            m_queue.splice(std::next(anchor), m_queue, predecessor);
        else
            anchor = predecessor;
    }
    Reordered();
}

bool CUploadQueue::MoveFiles(const std::vector<const CFileDescriptor*>& files, const CFileDescriptor* before)
{
    const QSet<const CFileDescriptor*> moved(files.cbegin(), files.cend());
    auto anchor = before && m_index.contains(before) ? m_index.value(before) : m_queue.cend();
    while (anchor != m_queue.cend() && moved.contains(anchor->get()))
        ++anchor;
    // In queue order, whatever order the caller named them in.
    std::vector<POSITION> moving;
    for (auto it = m_queue.cbegin(); it != m_queue.cend(); ++it) {
        if (moved.contains(it->get()))
            moving.push_back(it);
    }
    if (moving.empty() || StandsBefore(moving, anchor))
        return false;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Splicing keeps every entry where it lives, so positions and pointers held
    // elsewhere (the run's current file, the index) stay valid.
    for (const POSITION& position : moving)
        m_queue.splice(anchor, m_queue, position);
    m_saver.SaveInBackground();
    Reordered();
    return true;
}

// Whether the entries already stand together, in this order, right before the anchor.
bool CUploadQueue::StandsBefore(const std::vector<POSITION>& moving, POSITION anchor) const
{
    for (auto it = moving.crbegin(); it != moving.crend(); ++it) {
        if (anchor == m_queue.cbegin() || std::prev(anchor) != *it)
            return false;
        anchor = *it;
    }
    return true;
}

// The same entries in a new order: the rows follow, and so do the indexes views hold.
void CUploadQueue::Reordered()
{
    const QModelIndexList before = persistentIndexList();
    std::vector<const CFileDescriptor*> files;
    files.reserve(size_t(before.size()));
    for (const QModelIndex& index : before)
        files.push_back(At(index.row()));
    RebuildRows();
    QModelIndexList after;
    after.reserve(before.size());
    for (const CFileDescriptor* file : files)
        after.append(index(RowOf(file)));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    Q_EMIT changed();
}

// ---- Totals ----

// Brings the totals up to date for one entry whose counts changed. Equivalent to
// RecalculateTotals when nothing else changed, without walking the queue.
void CUploadQueue::AccountFile(CFileDescriptor* file)
{
    const quint64 oldUploaded = m_totalUploaded;
    m_totalSize += file->m_nSize - file->m_nCountedSize;
    m_totalUploaded += file->m_nUploaded - file->m_nCountedUploaded;
    file->m_nCountedSize = file->m_nSize;
    file->m_nCountedUploaded = file->m_nUploaded;
    if (m_totalUploaded > oldUploaded)
        m_runUploaded += m_totalUploaded - oldUploaded;
}

// The failed count follows the state; called after every change of a state.
void CUploadQueue::AccountState(CFileDescriptor* file)
{
    const bool failed = file->m_nState == stateError;
    if (failed != file->m_bCountedFailed) {
        m_nFailed += failed ? 1 : -1;
        file->m_bCountedFailed = failed;
    }
}

void CUploadQueue::RecalculateTotals()
{
    const quint64 oldUploaded = m_totalUploaded;
    m_totalSize = 0;
    m_totalUploaded = 0;
    m_nFailed = 0;
    for (const auto& file : m_queue) {
        m_totalSize += file->m_nSize;
        m_totalUploaded += file->m_nUploaded;
        file->m_nCountedSize = file->m_nSize;
        file->m_nCountedUploaded = file->m_nUploaded;
        file->m_bCountedFailed = file->m_nState == stateError;
        m_nFailed += file->m_bCountedFailed ? 1 : 0;
    }
    if (m_totalUploaded > oldUploaded)
        m_runUploaded += m_totalUploaded - oldUploaded;
    Q_EMIT changed();
}

// ---- Upload ----

CFileDescriptor* CUploadQueue::NextFileToUpload(const std::function<bool(const CFileDescriptor*)>& held,
                                                bool current)
{
    const bool dropCompleted = m_removeCompleted && m_removeCompleted();
    CFileDescriptor* candidate = nullptr;
    // Without completed files to drop, the walk ends at the candidate; a long run would
    // otherwise walk the whole queue for every file it sends.
    for (auto it = m_queue.cbegin(); it != m_queue.cend() && (dropCompleted || !candidate);) {
        const auto next = std::next(it);
        CFileDescriptor* file = it->get();
        // Another transfer's file may be complete with its last block still in flight.
        if (held && held(file)) {
            it = next;
            continue;
        }
        if (!candidate && file->HasBytesToSend())
            candidate = file;
        else if (dropCompleted && file->m_nState == stateComplete)
            DeleteEntry(it);
        it = next;
    }
    if (current)
        m_currentFile = candidate;
    // Sent again: whatever stopped the last run here is history.
    if (candidate && m_notes.remove(candidate) > 0)
        ShowChanged(candidate);
    // The totals are up to date: every change of an entry's counts went through
    // UpdateFileState or OnFileError, and every removal through DeleteEntry, each of
    // which accounts for it. Adding them up again here cost a walk of the queue per file.
    Q_EMIT changed();
    return candidate;
}

void CUploadQueue::UpdateFileState(CFileDescriptor* file)
{
    (void)PositionOf(file);
    AccountFile(file);
    if (file->m_nUploaded == 0 && file->m_nSize > 0)
        file->m_nState = stateNew;
    else if (file->m_nUploaded >= file->m_nSize)
        file->m_nState = stateComplete;
    else
        file->m_nState = statePartial;
    AccountState(file);
    ShowChanged(file);
    m_saver.SaveSoon();
    Q_EMIT changed();
}

void CUploadQueue::OnFileError(CFileDescriptor* file, const QString& text)
{
    (void)PositionOf(file);
    AccountFile(file);
    file->m_nState = stateError;
    file->m_strInfo = text;
    AccountState(file);
    ShowChanged(file);
    m_saver.SaveSoon();
    Q_EMIT changed();
}

int CUploadQueue::RetryFailed(bool selectionOnly)
{
    int retried = 0;
    for (const auto& entry : m_queue) {
        CFileDescriptor* file = entry.get();
        if (file->m_nState != stateError || (selectionOnly && !file->m_bSelected))
            continue;
        // The queue file stores a failed entry as new, so this is how a restart takes it
        // too; a file sent to its end or beyond is measured again when it is opened.
        file->m_nState = file->m_nUploaded > 0 && file->m_nUploaded < file->m_nSize ? statePartial : stateNew;
        file->m_strInfo.clear();
        m_notes.remove(file);
        AccountState(file);
        ShowChanged(file);
        ++retried;
    }
    if (retried > 0) {
        m_saver.SaveInBackground();
        Q_EMIT changed();
    }
    return retried;
}

void CUploadQueue::SetFileNote(const CFileDescriptor* file, const QString& note)
{
    if (!m_index.contains(file))
        return;
    if (note.isEmpty())
        m_notes.remove(file);
    else
        m_notes.insert(file, note);
    ShowChanged(file);
}

void CUploadQueue::ShowChanged(const CFileDescriptor* file)
{
    Q_EMIT fileChanged(file);
    const int row = RowOf(file);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}

// ---- The queue file ----

bool CUploadQueue::LoadQueue(QString* errorText)
{
    theLogger.Log(levelInfo, IDS_LOG_LOADING_QUEUE);
    Queue loaded;
    QString error;
    const CQueueFile::LoadResult result = CQueueFile::Load(m_strQueueFile, loaded, error);
    if (result == CQueueFile::LoadResult::notFound)
        theLogger.Log(levelInfo, IDS_LOG_NO_QUEUE);
    else if (result == CQueueFile::LoadResult::damaged)
        theLogger.Log(levelError, IDS_LOG_LOAD_FAILED, error);
    ReplaceFiles(std::move(loaded));
    if (errorText)
        *errorText = error;
    return result != CQueueFile::LoadResult::damaged;
}

void CUploadQueue::ReplaceFiles(Queue files)
{
    beginResetModel();
    m_currentFile = nullptr;
    m_queue = std::move(files);
    m_index.clear();
    m_notes.clear();
    for (auto it = m_queue.cbegin(); it != m_queue.cend(); ++it)
        m_index.insert(it->get(), it);
    RebuildRows();
    endResetModel();
    RecalculateTotals();
}
