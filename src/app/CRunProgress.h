#pragma once

#include "protocol/IUploadHost.h"
#include <QList>

#include <QObject>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

class CFileDescriptor;
class CUploadQueue;

// How the last run ended, while no run is on.
enum class RunEnd
{
    none,     // no run yet in this process
    paused,   // stopped by the user (or a quit) with files left to send
    stopped,  // stopped by an error of the server or the connection
    finished, // nothing left to send
};

// What a run did, told when it ends: in the window's status line and in the desktop's
// notification, the terminal's summary and the log, until the next run begins. Files
// count by the state they end the run in: a file that looked sent and then failed (its
// last block refused, its copy found different) counts as failed, wherever it is told.
struct CLastRun
{
    RunEnd m_end = RunEnd::none;
    int m_nUploaded = 0;  // files completed by the run
    int m_nFailed = 0;    // files that failed during the run
    quint64 m_nBytes = 0; // bytes sent by the run
    quint64 m_nElapsedMilliseconds = 0;
    QString m_strFirstFailed; // the name of the first file that failed, if any

    // Bytes per second over the run; 0 for a run without time.
    [[nodiscard]] quint64 Rate() const;
    // Whether the run did anything worth telling.
    [[nodiscard]] bool IsEmpty() const { return m_nUploaded == 0 && m_nFailed == 0 && m_nBytes == 0; }
};

// The figures of a run at one moment: what every face draws its progress from (the
// window's progress panel, its title and task bar entry, the terminal's line and events).
// Only numbers, no texts.
struct CRunFigures
{
    const CFileDescriptor* m_pCurrentFile = nullptr;
    // Every file a transfer is at, in the transfers' order; the current file among them.
    // More than one while several files move at once.
    std::vector<const CFileDescriptor*> m_filesInFlight;
    quint64 m_nTotalUploaded = 0;
    quint64 m_nTotalSize = 0;
    bool m_bUploading = false;
    quint64 m_nRunStartUploaded = 0; // the queue's total sent when the run began
    quint64 m_nRunStartSize = 0;     // and its total size then
    quint64 m_nRunUploaded = 0;      // counts up by every byte sent since, never down
    quint64 m_nElapsedMilliseconds = 0;
    int m_nFailedFiles = 0; // entries in the queue that failed
    // While no run is on: how the last one ended; paused too when a half-sent file waits
    // from an earlier start.
    RunEnd m_runEnd = RunEnd::none;
    CLastRun m_lastRun; // while no run is on
    // During a run: the files of its start still to send, and what a file costs
    // besides its bytes, fitted to the files the run has completed (seconds per byte
    // and per file; both 0 until a file is complete).
    int m_nFilesLeft = 0;
    int m_nFilesMeasured = 0;
    double m_dSecondsPerByte = 0;
    double m_dSecondsPerFile = 0;
    // A run that waits to try again: which try comes next (0: the run is not waiting),
    // in how many milliseconds (-1: when the network is back), and why the last failed:
    // its code as in a navigation error and the reason in the user's language.
    int m_nRetryAttempt = 0;
    qint64 m_nRetryInMilliseconds = 0;
    qint32 m_nRetryStatus = 0;
    QString m_strRetryReason;
    int m_nRetries = 0; // waits the run has gone through so far
    // Of the block on its way to the server: bytes taken from its file, which the counts
    // above include, that have not gone out yet. A block under a rate limit takes
    // seconds, and the figures must not run ahead of the wire by that much.
    quint64 m_nUnsentBytes = 0;
    int m_nRunFiles = 0;         // files this run has to send: at its start, and added since
    int m_nRunFilesUploaded = 0; // files this run finished
    int m_nRunFilesFailed = 0;   // files this run could not send

    // Bytes per second over the whole run; 0 while no upload runs or no time has passed.
    [[nodiscard]] quint64 Rate() const;
    // Seconds until the run's starting total is sent, counting the second under way; 0
    // when the rate is unknown. Once files are complete, each file left counts its cost
    // too: many small files take far longer than their bytes at the run's rate.
    [[nodiscard]] quint64 RemainingSeconds() const;
    // Bytes the run has put on the wire.
    [[nodiscard]] quint64 RunSent() const;
    // Bytes of the current file on the wire or at the server; 0 without a current file.
    [[nodiscard]] quint64 CurrentFileSent() const;
    // While the run waits to try again: what happened and when the next try is, in the
    // user's language, as every face shows it; empty while it does not wait.
    [[nodiscard]] QString RetryText() const;
};

// A file the run could not send, and why; kept as text, since the entry may leave the
// queue before anyone reads it.
struct CFileFailure
{
    QString m_strName;
    QString m_strPath;
    QString m_strReason;
};

// One owner of a run's progress: when it began (on a monotonic clock, to the
// millisecond, so that the rate is right from a run's first moment), the queue's totals
// then, and what the run did to each file, told as it happens (a file started, uploaded,
// failed) and added up when the run ends. When a run ends it writes its counts to the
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
    // The run is ending on an error of the server or the connection; it ends with the
    // controller's news, or at once with end.
    void NoteStoppedByError();

    // The last run that ended, until the next one begins.
    [[nodiscard]] const CLastRun& LastRun() const { return m_lastRun; }
    // The controller's news: the run waits to try again, or the wait is over.
    void SetRetryWait(const CRetryWait& wait);
    void EndRetryWait();
    // Why the run stopped before its end (the server could not be reached or refused
    // it), in one line; the run's failure until the next run begins.
    void NoteRunStopped(const QString& reason);

    [[nodiscard]] CRunFigures Snapshot() const;
    [[nodiscard]] bool IsUploading() const { return m_bUploading; }
    [[nodiscard]] quint64 ElapsedMilliseconds() const;
    // How long the last run took, or the one under way has taken so far.
    [[nodiscard]] quint64 RunMilliseconds() const;
    // How the last run ended, or how the one under way would end now: the one count of
    // files sent and failed that every face tells.
    [[nodiscard]] CLastRun Outcome() const;
    // The files that ended the last run failed, or are failed now in the one under way,
    // in the order they failed; as many as the outcome counts.
    [[nodiscard]] QList<CFileFailure> Failures() const;
    [[nodiscard]] const QString& StopReason() const { return m_strStopReason; }
    // Milliseconds on a clock that never goes back; replaceable so that tests can move time on.
    void SetClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // Bytes of the block in flight not yet on the wire (CRunFigures::m_nUnsentBytes).
    void SetUnsentCounter(std::function<quint64()> counter) { m_unsent = std::move(counter); }
    // The files the run's transfers are at; without it, the queue's current file.
    void SetFilesInFlight(std::function<std::vector<const CFileDescriptor*>()> files)
    {
        m_inFlight = std::move(files);
    }

Q_SIGNALS:
    // The run began sending this file (again).
    void fileStarted(const CFileDescriptor* file);
    // The server confirmed the file's last byte.
    void fileUploaded(const CFileDescriptor* file);
    void fileFailed(const CFileDescriptor* file, const QString& reason);
    // The run that ended finished uploaded files and failed failed ones.
    void runEnded(int uploaded, int failed);
    // A wait to try again began, changed or ended.
    void retryChanged();

private:
    void OnFileChanged(const CFileDescriptor* file);
    void OnFilesAppended(int first, int last);
    void OnFileLeaving(const CFileDescriptor* file);
    void StartRun();
    void MeasureFile(const CFileDescriptor* file);
    void FitFileCost(CRunFigures& figures) const;
    void EndRun();
    void NoteFailure(const CFileDescriptor* file);
    [[nodiscard]] QList<CFileFailure> FailuresNow() const;
    [[nodiscard]] CLastRun CountNow(const QList<CFileFailure>& failures) const;
    void ForgetFailures();
    [[nodiscard]] int FilesToSend() const;
    [[nodiscard]] RunEnd HowTheRunEnded() const;
    // The file a later upload continues: the current one, or a half-sent one that waits.
    [[nodiscard]] const CFileDescriptor* FileToShow() const;
    [[nodiscard]] std::vector<const CFileDescriptor*> FilesInFlight() const;
    [[nodiscard]] bool IsInFlight(const CFileDescriptor* file) const;

    CUploadQueue& m_queue;
    std::function<qint64()> m_clock;
    std::function<quint64()> m_unsent;
    std::function<std::vector<const CFileDescriptor*>()> m_inFlight;
    qint64 m_nRunStart = 0; // on m_clock
    qint64 m_nRunEnd = -1;  // on m_clock, once the run has ended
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
    bool m_bStoppedByError = false;
    // What has been told of each file in this run, so that each is told once.
    QSet<const CFileDescriptor*> m_started;
    QSet<const CFileDescriptor*> m_ended;
    int m_nRunFiles = 0;
    int m_nRunFilesUploaded = 0;
    // In the order files failed; beside each its file, or null once it left the queue
    // failed. Once the run has ended, the failures it ended with.
    QList<CFileFailure> m_failures;
    QList<const CFileDescriptor*> m_failedFiles;
    QString m_strStopReason;
    // The durations and bytes of the files the run has done, summed for a fit of
    // time = bytes x a + b; the files left are the run's files less these.
    QSet<const CFileDescriptor*> m_done;
    int m_nFilesDone = 0;         // counts on when a done file leaves the queue
    qint64 m_nLastDoneAt = 0;     // on m_clock
    quint64 m_nLastDoneBytes = 0; // the queue's run count then
    struct Sums
    {
        double n = 0, bytes = 0, seconds = 0, bytesSquared = 0, bytesSeconds = 0;
    } m_sums;
    CLastRun m_lastRun;
};
