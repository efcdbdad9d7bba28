#pragma once

#include "queue/CFileDescriptor.h"
#include "queue/CQueueSaver.h"
#include "queue/IUploadFiles.h"

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <utility>
#include <vector>

// The upload queue: the queued files in their order, their totals, which of them are
// selected, the file the run is at, and its saver, which writes the queue file. Every
// change that the file records asks the saver for a save. Views follow it through
// the item model's signals, one row per file: rows inserted at the tail, removed, moved
// as a layout change, and dataChanged for the one file whose counts or state changed,
// so that the cost of a change never grows with the length of the queue.
//
// changed() follows every operation on the queue once it is complete, with the totals
// up to date; a window refreshes its buttons and captions from it.
class CUploadQueue final : public QAbstractListModel, public IUploadFiles
{
    Q_OBJECT

public:
    using Queue = std::list<std::unique_ptr<CFileDescriptor>>;
    using POSITION = Queue::const_iterator;

    enum Role : int
    {
        FileRole = Qt::UserRole + 1
    }; // the descriptor, as a pointer

    explicit CUploadQueue(QString queueFile, QObject* parent = nullptr);
    ~CUploadQueue() override;
    Q_DISABLE_COPY_MOVE(CUploadQueue)

    // Whether a run is on: saves are then coalesced. Asked at every save moment.
    void SetRunning(std::function<bool()> isRunning) { m_saver.SetRunning(std::move(isRunning)); }
    // "Remove successful from the queue": NextFileToUpload drops completed entries.
    void SetRemoveCompleted(std::function<bool()> removeCompleted)
    {
        m_removeCompleted = std::move(removeCompleted);
    }

    // ---- Item model
    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // ---- Reading
    [[nodiscard]] const Queue& Files() const { return m_queue; }
    [[nodiscard]] bool IsEmpty() const { return m_queue.empty(); }
    [[nodiscard]] int Count() const { return int(m_rows.size()); }
    [[nodiscard]] CFileDescriptor* At(int row) const { return m_rows.at(size_t(row))->get(); }
    [[nodiscard]] POSITION PositionAt(int row) const { return m_rows.at(size_t(row)); }
    // -1 when the file is not queued.
    [[nodiscard]] int RowOf(const CFileDescriptor* file) const;
    // Throws std::invalid_argument when the file is not queued.
    [[nodiscard]] POSITION PositionOf(const CFileDescriptor* file) const;
    [[nodiscard]] CFileDescriptor* FindFileByPath(const QString& path) const;
    [[nodiscard]] bool HasPartialFiles() const;
    [[nodiscard]] bool HasCompletedFiles() const;
    // Whether a run would find anything to send: a new file, or a partly sent one with
    // bytes left.
    [[nodiscard]] bool HasFilesToSend() const;
    // Entries in the failed state; kept up to date with every change, so asking costs nothing.
    [[nodiscard]] int FailedCount() const { return m_nFailed; }
    [[nodiscard]] bool HasSelectedFailedFiles() const;
    [[nodiscard]] bool HasSelection() const;
    [[nodiscard]] bool CanMoveUp() const;
    [[nodiscard]] bool CanMoveDown() const;
    [[nodiscard]] quint64 TotalSize() const { return m_totalSize; }
    [[nodiscard]] quint64 TotalUploaded() const { return m_totalUploaded; }
    // Counts up by every byte the totals gain, never down; the rate of a run is
    // measured on it.
    [[nodiscard]] quint64 RunUploaded() const { return m_runUploaded; }
    void SetRunUploaded(quint64 uploaded) { m_runUploaded = uploaded; }

    // ---- Changes
    // Appends at the tail, as one insertion of rows.
    void Append(std::vector<std::unique_ptr<CFileDescriptor>> files);
    void RemoveFiles(const std::vector<POSITION>& positions);
    // Puts files back at the rows they had (an undone removal), lowest row first.
    void Restore(std::vector<std::pair<int, std::unique_ptr<CFileDescriptor>>> files);
    void RemoveSuccessful();
    void SetFileSelected(CFileDescriptor* file, bool selected) { file->m_bSelected = selected; }
    void MoveSelectedUp();
    void MoveSelectedDown();
    // Moves the files, keeping their order among themselves, to stand together right
    // before `before` (at the tail when null); a `before` that is itself moved stands for
    // the first entry after it that is not. Files in flight move like any other: a run
    // goes on with the file it is sending, and takes its next file in the new order.
    // Saves the queue. False when nothing moved.
    bool MoveFiles(const std::vector<const CFileDescriptor*>& files, const CFileDescriptor* before);
    void RecalculateTotals();
    // Failed entries (only the selected ones, if asked) go back to new or partly sent by
    // their counts, as a restart would take them, with their info text cleared. Returns
    // how many.
    int RetryFailed(bool selectionOnly);

    // A note on why a run stopped at this file (a refused block, an unreachable server).
    // It is shown in place of the info text until the file is sent again, retried or
    // removed, and never written to the queue file: the next run decides anew.
    void SetFileNote(const CFileDescriptor* file, const QString& note);
    [[nodiscard]] QString FileNote(const CFileDescriptor* file) const { return m_notes.value(file); }

    // ---- The queue file
    // Replaces the queue by what the file holds; logs what it finds. False when the file
    // is there but could not be read whole, with the reason in error (if given).
    bool LoadQueue(QString* error = nullptr);
    // Replaces the whole queue, as one reset of the rows.
    void ReplaceFiles(Queue files);
    // Writes the queue file and returns when it is on disk; on failure logs it and the
    // saver emits saveFailed. False when it failed. Changes of the queue save in the
    // background by themselves; this is for when the file must be there on return.
    bool SaveQueue() { return m_saver.SaveNow(); }
    // Starts the periodic save.
    void StartPeriodicSaves() { m_saver.StartPeriodicSaves(); }
    // Its results (saved, saveFailed), and saves that others ask for.
    [[nodiscard]] CQueueSaver& Saver() { return m_saver; }
    [[nodiscard]] const CQueueSaver& Saver() const { return m_saver; }

    // ---- IUploadFiles
    [[nodiscard]] CFileDescriptor* NextFileToUpload() override { return NextFileToUpload({}, true); }
    // The same for one of several transfers that move files at once: an entry that held
    // says another transfer holds is neither chosen nor dropped. The choice becomes the
    // queue's current file only when current is true (the first transfer's).
    [[nodiscard]] CFileDescriptor* NextFileToUpload(const std::function<bool(const CFileDescriptor*)>& held,
                                                    bool current);
    [[nodiscard]] CFileDescriptor* CurrentFile() const override { return m_currentFile; }
    // Normally NextFileToUpload chooses it.
    void SetCurrentFile(CFileDescriptor* file) { m_currentFile = file; }
    void UpdateFileState(CFileDescriptor* file) override;
    void OnFileError(CFileDescriptor* file, const QString& text) override;

Q_SIGNALS:
    // An operation on the queue is complete.
    void changed();
    // The counts, state or info text of one file changed (dataChanged follows too).
    void fileChanged(const CFileDescriptor* file);
    // Still queued; deleted right after.
    void fileAboutToBeRemoved(const CFileDescriptor* file);

private:
    void DeleteEntry(POSITION position);
    void CountIn(CFileDescriptor& file);
    void AccountFile(CFileDescriptor* file);
    void AccountState(CFileDescriptor* file);
    void ShowChanged(const CFileDescriptor* file);
    void RebuildRows();
    void RebuildRowIndex() const;
    [[nodiscard]] int FindRemovedRow(const CFileDescriptor* file) const;
    void Reordered();
    [[nodiscard]] bool StandsBefore(const std::vector<POSITION>& moving, POSITION anchor) const;

    QString m_strQueueFile;
    Queue m_queue;
    // The entries by row, in queue order; a deque, so that clearing from the top stays cheap.
    std::deque<POSITION> m_rows;
    QHash<const CFileDescriptor*, POSITION> m_index;
    // Row of each entry; stale after rows were removed or moved, and rebuilt on the
    // next look-up, so that a run of removals costs one rebuild, not one each.
    mutable QHash<const CFileDescriptor*, int> m_rowOf;
    mutable bool m_bRowIndexStale = false;
    int m_nRemovalHint = 0;
    quint64 m_totalSize = 0;
    quint64 m_totalUploaded = 0;
    quint64 m_runUploaded = 0;
    int m_nFailed = 0;
    QHash<const CFileDescriptor*, QString> m_notes;
    CFileDescriptor* m_currentFile = nullptr;
    std::function<bool()> m_removeCompleted;
    // After the queue it reads, so that it is gone (its last writes done) before the queue.
    // A child, so that its timers can be found by name.
    CQueueSaver m_saver{m_strQueueFile, m_queue, this};
};
