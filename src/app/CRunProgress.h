#pragma once

#include "protocol/IUploadHost.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <functional>

class CFileDescriptor;
class CUploadQueue;

// The figures of a run at one moment: what every face draws its progress from (the
// window's progress panel, its title and task bar entry). Only numbers, no texts.
struct CRunFigures
{
    const CFileDescriptor* m_pCurrentFile = nullptr;
    quint64 m_nTotalUploaded = 0;
    quint64 m_nTotalSize = 0;
    bool m_bUploading = false;
    quint64 m_nRunStartUploaded = 0; // the queue's total sent when the run began
    quint64 m_nRunStartSize = 0;     // and its total size then
    quint64 m_nRunUploaded = 0;      // counts up by every byte sent since, never down
    quint64 m_nElapsedMilliseconds = 0;
    int m_nFailedFiles = 0; // entries in the queue that failed
    // A run that waits to try again: which try comes next (0: the run is not waiting),
    // in how many milliseconds (-1: when the network is back), and why the last failed:
    // its code as in a navigation error and the reason in the user's language.
    int m_nRetryAttempt = 0;
    qint64 m_nRetryInMilliseconds = 0;
    qint32 m_nRetryStatus = 0;
    QString m_strRetryReason;
    int m_nRetries = 0; // waits the run has gone through so far

    // Bytes per second over the whole run; 0 while no upload runs or no time has passed.
    [[nodiscard]] quint64 Rate() const;
    // Seconds until the run's starting total is sent, counting the second under way; 0
    // when the rate is unknown.
    [[nodiscard]] quint64 RemainingSeconds() const;
};

// One owner of a run's progress: when it began (on a monotonic clock, to the
// millisecond, so that the rate is right from a run's first moment), the queue's totals
// then, and what the run did to each file. When a run ends it writes its counts to the
// log and says so, so that a user who looked away hears how it went; a run that found
// nothing to send says nothing.
class CRunProgress final : public QObject
{
    Q_OBJECT

public:
    explicit CRunProgress(CUploadQueue& queue, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CRunProgress)

    // A run is about to start: its clock starts, and the queue's figures now are its base.
    void BeginRun();
    // The controller's news: a run began or ended.
    void SetUploading(bool uploading);
    // The controller's news: the run waits to try again, or the wait is over.
    void SetRetryWait(const CRetryWait& wait);
    void EndRetryWait();

    [[nodiscard]] CRunFigures Snapshot() const;
    [[nodiscard]] bool IsUploading() const { return m_bUploading; }
    [[nodiscard]] quint64 ElapsedMilliseconds() const;
    // Milliseconds on a clock that never goes back; replaceable so that tests can move time on.
    void SetClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    // The run that ended finished uploaded files and failed failed ones.
    void runEnded(int uploaded, int failed);
    // A wait to try again began, changed or ended.
    void retryChanged();

private:
    void OnFileLeaving(const CFileDescriptor* file);
    void EndRun();

    CUploadQueue& m_queue;
    std::function<qint64()> m_clock;
    qint64 m_nRunStart = 0; // on m_clock
    quint64 m_nRunStartUploaded = 0;
    quint64 m_nRunStartSize = 0;
    bool m_bUploading = false;
    CRetryWait m_retryWait;  // attempt 0: none
    qint64 m_nRetryDue = -1; // on m_clock; -1: when the network is back
    int m_nRetries = 0;
    // The files the run has sent to or failed, while they are queued. A file counts by
    // the state it ends the run in, since a block refused at the end takes a file that
    // looked complete back.
    QSet<const CFileDescriptor*> m_touched;
    // Files that left the queue during the run (completed ones, when they are removed
    // at once), counted as they left.
    int m_nLeftUploaded = 0;
    int m_nLeftFailed = 0;
};
