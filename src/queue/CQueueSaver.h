#pragma once

#include "queue/CFileDescriptor.h"
#include "queue/CQueueFile.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>

class CQueueSaveWorker;
struct CQueueWriteResult;

// When and how the queue file is written. The queue's bytes are taken on the window's
// thread, which is cheap; the file work (lock, temporary file, fsync, rename) is done by
// a thread of its own, so that a slow home folder (NFS) never freezes the window.
//
// Writes never overlap and never change their order: while one is on its way, a newer
// request replaces whatever waits, and only the latest is written next. Results come
// back to the window's thread as saved() or saveFailed(). A save that must be on disk
// when it returns (closing the program) waits for the write on its way first and is
// done on the calling thread. Destruction writes what was asked for and ends the thread.
class CQueueSaver final : public QObject
{
    Q_OBJECT

public:
    using Queue = std::list<std::unique_ptr<CFileDescriptor>>;

    // During a run the queue file is written at most this often, or twenty times as long
    // as a save takes if that is longer: every block changes the counts, and rewriting a
    // long queue for each would cost more than the upload.
    static constexpr int CoalescedSaveMs = 250;
    // Outside a run, too, the queue is written every so often.
    static constexpr int PeriodicSaveMs = 60000;

    // queue: read on this thread whenever a save is asked for; it must outlive the saver.
    CQueueSaver(QString queueFile, const Queue& queue, QObject* parent = nullptr);
    ~CQueueSaver() override;
    Q_DISABLE_COPY_MOVE(CQueueSaver)

    // Whether a run is on: saves are then coalesced. Asked at every save moment.
    void SetRunning(std::function<bool()> isRunning) { m_isRunning = std::move(isRunning); }

    // Writes the queue as it is now and returns when it is on disk; on failure logs it
    // and emits saveFailed. False when it failed.
    bool SaveNow();
    // Takes the queue as it is now; the worker writes it.
    void SaveInBackground();
    // During a run, a moment later together with the changes that follow; otherwise now.
    // Written in the background either way.
    void SaveSoon();
    // Hands over now what waits for a coalesced save, if anything does.
    void SaveIfPending();
    void StartPeriodicSaves() { m_periodicSaveTimer.start(); }
    // Returns once everything asked for so far is on disk (or failed), its results told.
    void WaitUntilWritten();

    [[nodiscard]] bool IsWriting() const { return m_bWriting; }
    // The wait of the next coalesced save.
    [[nodiscard]] int CoalescedInterval() const { return m_nCoalescedMs; }

Q_SIGNALS:
    void saved();
    void saveFailed(const QString& error);

private:
    void HandOver();
    void OnWritten(const CQueueWriteResult& result);
    void WaitForWrite();
    bool Report(const std::exception_ptr& failure, qint64 spentNs);

    const QString m_strQueueFile;
    const Queue& m_queue;
    std::function<bool()> m_isRunning;
    QTimer m_saveTimer{this};
    QTimer m_periodicSaveTimer{this}; // a child, so that it can be found by name
    int m_nCoalescedMs = CoalescedSaveMs;
    // The latest snapshot not yet handed to the worker, and how long taking it took.
    // Only while the worker is busy: an idle worker gets a snapshot at once.
    std::optional<CQueueFile::Snapshot> m_waiting;
    qint64 m_nWaitingNs = 0;
    // A snapshot is with the worker; its result has not been told yet.
    bool m_bWriting = false;
    qint64 m_nWritingSnapshotNs = 0;
    QThread m_thread;
    std::unique_ptr<CQueueSaveWorker> m_worker;
};
