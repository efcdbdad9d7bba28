#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <functional>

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
// notification, until the next run begins.
struct CRunSummary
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
    // While no run is on: how the last one ended; paused too when a half-sent file waits
    // from an earlier start.
    RunEnd m_runEnd = RunEnd::none;
    CRunSummary m_lastRun; // while no run is on
    // During a run: the files of its start still to send, and what a file costs
    // besides its bytes, fitted to the files the run has completed (seconds per byte
    // and per file; both 0 until a file is complete).
    int m_nFilesLeft = 0;
    int m_nFilesMeasured = 0;
    double m_dSecondsPerByte = 0;
    double m_dSecondsPerFile = 0;

    // Bytes per second over the whole run; 0 while no upload runs or no time has passed.
    [[nodiscard]] quint64 Rate() const;
    // Seconds until the run's starting total is sent, counting the second under way; 0
    // when the rate is unknown. Once files are complete, each file left counts its cost
    // too: many small files take far longer than their bytes at the run's rate.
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
    // The run is ending on an error of the server or the connection; it ends with the
    // controller's news, or at once with end.
    void NoteStoppedByError();

    // The last run that ended, until the next one begins.
    [[nodiscard]] const CRunSummary& LastRun() const { return m_lastRun; }

    [[nodiscard]] CRunFigures Snapshot() const;
    [[nodiscard]] bool IsUploading() const { return m_bUploading; }
    [[nodiscard]] quint64 ElapsedMilliseconds() const;
    // Milliseconds on a clock that never goes back; replaceable so that tests can move time on.
    void SetClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    // The run that ended finished uploaded files and failed failed ones.
    void runEnded(int uploaded, int failed);

private:
    void OnFileLeaving(const CFileDescriptor* file);
    void OnFileChanged(const CFileDescriptor* file);
    void MeasureFile(const CFileDescriptor* file);
    void FitFileCost(CRunFigures& figures) const;
    void EndRun();
    [[nodiscard]] RunEnd HowTheRunEnded() const;
    // The file a later upload continues: the current one, or a half-sent one that waits.
    [[nodiscard]] const CFileDescriptor* FileToShow() const;

    CUploadQueue& m_queue;
    std::function<qint64()> m_clock;
    qint64 m_nRunStart = 0; // on m_clock
    quint64 m_nRunStartUploaded = 0;
    quint64 m_nRunStartSize = 0;
    bool m_bUploading = false;
    // The files the run has sent to or failed, while they are queued. A file counts by
    // the state it ends the run in, since a block refused at the end takes a file that
    // looked complete back.
    QSet<const CFileDescriptor*> m_touched;
    // Files that left the queue during the run (completed ones, when they are removed
    // at once), counted as they left.
    int m_nLeftUploaded = 0;
    int m_nLeftFailed = 0;
    QString m_strFirstFailed;
    bool m_bStoppedByError = false;
    // The files of the run's start left to send, and the durations and bytes of the
    // files it completed, summed for a fit of time = bytes x a + b.
    int m_nFilesLeft = 0;
    QSet<const CFileDescriptor*> m_done;
    qint64 m_nLastDoneAt = 0;     // on m_clock
    quint64 m_nLastDoneBytes = 0; // the queue's run count then
    struct Sums
    {
        double n = 0, bytes = 0, seconds = 0, bytesSquared = 0, bytesSeconds = 0;
    } m_sums;
    CRunSummary m_lastRun;
};
