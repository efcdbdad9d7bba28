// The queue operations of the application object.
#include "app/CQbexApp.h"

#include "app/IMainWindow.h"

#include <algorithm>
#include <stdexcept>

CQbexApp::POSITION CQbexApp::PositionOf(const CFileDescriptor* file) const
{
    // Looked up by address instead of walking the queue. The stored list iterators stay good while
    // other entries are erased or spliced, so moves need no update here.
    const auto found = m_index.constFind(file);
    if (found == m_index.constEnd())
        throw std::invalid_argument("descriptor is not in the queue");
    return found.value();
}

// The totals are left alone: RemoveFiles subtracts the entry's share beforehand, the other callers
// recount afterwards. The erase comes last because it destroys the descriptor, which the signal's
// receivers, the controller and the index still refer to until then.
void CQbexApp::DeleteEntry(Queue::const_iterator position)
{
    const CFileDescriptor* file = position->get();
    Q_EMIT fileRemoving(file);
    m_controller.ForgetFile(file);
    if (m_pCurrentFile == file)
        m_pCurrentFile = nullptr;
    m_index.remove(file);
    m_queue.erase(position);
}

void CQbexApp::RemoveFiles(const std::vector<POSITION>& positions)
{
    for (const POSITION& position : positions) {
        const CFileDescriptor* file = position->get();
        // The counted figures are what the totals actually contain, even if the file's own counts
        // have changed since. They must be read before DeleteEntry frees the descriptor.
        m_nTotalSize -= file->m_nCountedSize;
        m_nTotalUploaded -= file->m_nCountedUploaded;
        DeleteEntry(position);
    }
    SaveQueue();
    Refresh();
}

void CQbexApp::RemoveSuccessful()
{
    for (auto it = m_queue.cbegin(); it != m_queue.cend();) {
        // Taken before the entry may be erased, which would invalidate the iterator standing on
        // it.
        const auto next = std::next(it);
        if ((*it)->m_nState == stateComplete)
            DeleteEntry(it);
        it = next;
    }
    RecalculateTotals();
    SaveQueue();
    Refresh();
}

bool CQbexApp::SetFileSelected(CFileDescriptor* file, bool selected)
{
    file->m_bSelected = selected;
    return true;
}

bool CQbexApp::CanMoveUp() const
{
    return m_queue.size() >= 2 && !m_queue.front()->m_bSelected
           && std::any_of(m_queue.cbegin(), m_queue.cend(), [](const auto& f) { return f->m_bSelected; });
}

bool CQbexApp::CanMoveDown() const
{
    return m_queue.size() >= 2 && !m_queue.back()->m_bSelected
           && std::any_of(m_queue.cbegin(), m_queue.cend(), [](const auto& f) { return f->m_bSelected; });
}

void CQbexApp::MoveSelectedUp()
{
    // A selected first entry stops the whole move, so a block that has reached the top keeps its
    // order.
    if (m_queue.size() < 2 || m_queue.front()->m_bSelected)
        return;
    // A selected entry jumps over the unselected anchor before it; the anchor stays
    // in the walk, so a selected block moves up together.
    for (auto anchor = m_queue.begin(); std::next(anchor) != m_queue.end();) {
        // With a, B, C, d and the capitals selected, B jumps over a, then C does, giving B, C, a,
        // d. Splicing relinks the nodes without copying, so the positions in the index remain
        // valid.
        const auto successor = std::next(anchor);
        if (!(*anchor)->m_bSelected && (*successor)->m_bSelected)
            m_queue.splice(anchor, m_queue, successor);
        else
            anchor = successor;
    }
    Q_EMIT queueReordered();
    Refresh();
}

void CQbexApp::MoveSelectedDown()
{
    if (m_queue.size() < 2 || m_queue.back()->m_bSelected)
        return;
    // The mirror image, walked from the end: a, B, C, d becomes a, B, d, C and then a, d, B, C.
    for (auto anchor = std::prev(m_queue.end()); anchor != m_queue.begin();) {
        const auto predecessor = std::prev(anchor);
        if (!(*anchor)->m_bSelected && (*predecessor)->m_bSelected)
            m_queue.splice(std::next(anchor), m_queue, predecessor);
        else
            anchor = predecessor;
    }
    Q_EMIT queueReordered();
    Refresh();
}

bool CQbexApp::HasPartialFiles() const
{
    return std::any_of(m_queue.cbegin(), m_queue.cend(),
                       [](const auto& f) { return f->m_nState == statePartial; });
}

bool CQbexApp::HasCompletedFiles() const
{
    return std::any_of(m_queue.cbegin(), m_queue.cend(),
                       [](const auto& f) { return f->m_nState == stateComplete; });
}

// One walk both picks the first file to send and drops completed ones if the setting asks for it,
// so it goes on after a candidate is found. Returns null when nothing is left to send.
CFileDescriptor* CQbexApp::NextFileToUpload()
{
    const bool dropCompleted = m_config.m_bRemoveSuccessful.IsOn();
    CFileDescriptor* candidate = nullptr;
    for (auto it = m_queue.cbegin(); it != m_queue.cend();) {
        const auto next = std::next(it);
        CFileDescriptor* file = it->get();
        // A partial entry with all its bytes sent, say 500 of 500, is passed over, and so is one
        // in the error state.
        if (!candidate && (file->m_nState == stateNew
                           || (file->m_nState == statePartial && file->m_nUploaded < file->m_nSize)))
            candidate = file;
        else if (dropCompleted && file->m_nState == stateComplete)
            DeleteEntry(it);
        it = next;
    }
    RecalculateTotals();
    m_pCurrentFile = candidate;
    Refresh();
    return candidate;
}

void CQbexApp::UpdateFileState(CFileDescriptor* file)
{
    (void)PositionOf(file);
    AccountFile(file);
    // For 1000 bytes, 0 sent is new, 400 partial and 1000 complete. An empty file fails the first
    // test because of its size and becomes complete through 0 >= 0.
    if (file->m_nUploaded == 0 && file->m_nSize > 0)
        file->m_nState = stateNew;
    else if (file->m_nUploaded >= file->m_nSize)
        file->m_nState = stateComplete;
    else
        file->m_nState = statePartial;
    Q_EMIT fileChanged(file);
    SaveQueueSoon();
    Refresh();
}

void CQbexApp::OnFileError(CFileDescriptor* file, const QString& text)
{
    (void)PositionOf(file);
    // Bytes that arrived before the failure still enter the totals.
    AccountFile(file);
    file->m_nState = stateError;
    file->m_strInfo = text;
    Q_EMIT fileChanged(file);
    SaveQueueSoon();
    Refresh();
}

// During a run, changes of counts and states are written together a moment later;
// the file never claims more than the server confirmed, so a crash in between only
// means that some confirmed bytes are sent again. Outside a run, at once.
void CQbexApp::SaveQueueSoon()
{
    // A timer already running is not restarted, so a steady stream of changes cannot keep
    // postponing the save.
    if (!m_bUploading)
        SaveQueue();
    else if (!m_saveTimer.isActive())
        m_saveTimer.start();
}

// Brings the totals up to date for one entry whose counts changed. Equivalent to
// RecalculateTotals when nothing else changed, without walking the queue.
void CQbexApp::AccountFile(CFileDescriptor* file)
{
    const quint64 oldUploaded = m_nTotalUploaded;
    // The difference may wrap below zero, but unsigned addition wraps back: a total of 1000 with a
    // file going from 100 to 60 gives 960.
    m_nTotalSize += file->m_nSize - file->m_nCountedSize;
    m_nTotalUploaded += file->m_nUploaded - file->m_nCountedUploaded;
    file->m_nCountedSize = file->m_nSize;
    file->m_nCountedUploaded = file->m_nUploaded;
    // The run's figure only grows; a file whose count falls back takes nothing off it.
    if (m_nTotalUploaded > oldUploaded)
        m_nRunUploaded += m_nTotalUploaded - oldUploaded;
}

void CQbexApp::RecalculateTotals()
{
    const quint64 oldUploaded = m_nTotalUploaded;
    m_nTotalSize = 0;
    m_nTotalUploaded = 0;
    for (const auto& file : m_queue) {
        m_nTotalSize += file->m_nSize;
        m_nTotalUploaded += file->m_nUploaded;
        file->m_nCountedSize = file->m_nSize;
        file->m_nCountedUploaded = file->m_nUploaded;
    }
    // Entries deleted before the recount lower the sum, and that must not reduce what the run has
    // sent.
    if (m_nTotalUploaded > oldUploaded)
        m_nRunUploaded += m_nTotalUploaded - oldUploaded;
}
