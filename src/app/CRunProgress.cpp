#include "app/CRunProgress.h"

#include "log/CLogger.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <QElapsedTimer>

#include <algorithm>
#include <utility>

namespace {

quint64 SaturatingDifference(quint64 a, quint64 b)
{
    return a > b ? a - b : 0;
}

qint64 MonotonicMilliseconds()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

} // namespace

quint64 CRunFigures::RunSent() const
{
    return SaturatingDifference(SaturatingDifference(m_nRunUploaded, m_nUnsentBytes), m_nRunStartUploaded);
}

quint64 CRunFigures::CurrentFileSent() const
{
    return m_pCurrentFile ? SaturatingDifference(m_pCurrentFile->m_nUploaded, m_nUnsentBytes) : 0;
}

quint64 CRunFigures::Rate() const
{
    const double elapsed = double(m_nElapsedMilliseconds) / 1000.0;
    if (!(elapsed > 0) || !m_bUploading)
        return 0;
    return quint64(double(RunSent()) / elapsed);
}

QString CRunFigures::RetryText() const
{
    if (m_nRetryAttempt <= 0)
        return QString();
    const QString reason = m_strRetryReason.isEmpty() ? QString::number(m_nRetryStatus) : m_strRetryReason;
    if (m_nRetryInMilliseconds < 0)
        return QbexFormatId(IDS_RETRY_OFFLINE, reason, m_nRetryAttempt);
    // Whole seconds, rounded up: "in 0 s" would read as a try that is late.
    const qint64 seconds = (m_nRetryInMilliseconds + 999) / 1000;
    if (seconds == 0)
        return QbexFormatId(IDS_RETRY_NOW, reason, m_nRetryAttempt);
    return QbexFormatId(IDS_RETRY_STATUS, reason, seconds, m_nRetryAttempt);
}

quint64 CRunFigures::RemainingSeconds() const
{
    const quint64 rate = Rate();
    // Empty files give no rate, but they do give a cost per file.
    if (rate == 0 && (m_nFilesMeasured == 0 || !m_bUploading))
        return 0;
    // Files dropped in during the run are not part of its starting total; once the run
    // has sent more than that, what the queue still holds is what is left.
    const quint64 sent = SaturatingDifference(m_nRunUploaded, m_nUnsentBytes);
    const quint64 left =
        sent <= m_nRunStartSize
            ? m_nRunStartSize - sent
            : SaturatingDifference(m_nTotalSize, SaturatingDifference(m_nTotalUploaded, m_nUnsentBytes));
    if (m_nFilesMeasured == 0)
        return left / rate + 1;
    const double seconds = double(left) * m_dSecondsPerByte + double(m_nFilesLeft) * m_dSecondsPerFile;
    // A whole number of seconds that the fit's rounding must not cost.
    return quint64(std::max(0.0, seconds + 1e-6)) + 1;
}

quint64 CLastRun::Rate() const
{
    return m_nElapsedMilliseconds == 0 ? 0 : m_nBytes * 1000 / m_nElapsedMilliseconds;
}

CRunProgress::CRunProgress(CUploadQueue& queue, QObject* parent)
    : QObject(parent), m_queue(queue), m_clock(&MonotonicMilliseconds)
{
    connect(&queue, &CUploadQueue::fileChanged, this, &CRunProgress::OnFileChanged);
    connect(&queue, &CUploadQueue::fileAboutToBeRemoved, this, &CRunProgress::OnFileLeaving);
    connect(&queue, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { OnFilesAppended(first, last); });
}

// A file is done: the time since the last one was done and the bytes sent since are
// one measurement of what a file costs.
void CRunProgress::MeasureFile(const CFileDescriptor* file)
{
    m_done.insert(file);
    ++m_nFilesDone;
    if (file->m_nState != stateComplete)
        return;
    const qint64 now = m_clock();
    const double seconds = double(std::max<qint64>(0, now - m_nLastDoneAt)) / 1000.0;
    const double bytes = double(SaturatingDifference(m_queue.RunUploaded(), m_nLastDoneBytes));
    m_nLastDoneAt = now;
    m_nLastDoneBytes = m_queue.RunUploaded();
    m_sums.n += 1;
    m_sums.bytes += bytes;
    m_sums.seconds += seconds;
    m_sums.bytesSquared += bytes * bytes;
    m_sums.bytesSeconds += bytes * seconds;
}

// Least squares of seconds = bytes x a + b over the completed files. Where their sizes
// do not tell the two apart (one file, or all of one size), the bytes carry the time,
// as the rate does, unless there are none to carry it.
void CRunProgress::FitFileCost(CRunFigures& figures) const
{
    const Sums& s = m_sums;
    figures.m_nFilesMeasured = int(s.n);
    figures.m_nFilesLeft = std::max(0, m_nRunFiles - m_nFilesDone);
    if (s.n < 1)
        return;
    const double spread = s.n * s.bytesSquared - s.bytes * s.bytes;
    double a = s.bytes > 0 ? s.seconds / s.bytes : 0;
    double b = s.bytes > 0 ? 0 : s.seconds / s.n;
    if (s.n >= 2 && spread > 1e-9 * s.bytesSquared * s.n) {
        const double slope = (s.n * s.bytesSeconds - s.bytes * s.seconds) / spread;
        const double intercept = (s.seconds - slope * s.bytes) / s.n;
        if (slope >= 0 && intercept >= 0) {
            a = slope;
            b = intercept;
        } else if (slope < 0) {
            a = 0;
            b = s.seconds / s.n;
        }
    }
    figures.m_dSecondsPerByte = a;
    figures.m_dSecondsPerFile = b;
}

void CRunProgress::BeginRun()
{
    m_nRunStart = m_clock();
    m_nRunEnd = -1;
    m_nRunStartUploaded = m_queue.TotalUploaded();
    m_nRunStartSize = m_queue.TotalSize();
    m_queue.SetRunUploaded(m_nRunStartUploaded);
    m_nRunFiles = FilesToSend();
    m_nRunFilesUploaded = 0;
    m_started.clear();
    m_ended.clear();
    ForgetFailures();
    m_strStopReason.clear();
    m_done.clear();
    m_nFilesDone = 0;
    m_sums = Sums();
    m_nLastDoneAt = m_nRunStart;
    m_nLastDoneBytes = m_nRunStartUploaded;
}

void CRunProgress::NoteRunStopped(const QString& reason)
{
    if (m_bUploading)
        m_strStopReason = reason;
}

int CRunProgress::FilesToSend() const
{
    return int(std::count_if(m_queue.Files().cbegin(), m_queue.Files().cend(),
                             [](const auto& file) { return file->HasBytesToSend(); }));
}

quint64 CRunProgress::ElapsedMilliseconds() const
{
    return quint64(std::max<qint64>(0, m_clock() - m_nRunStart));
}

quint64 CRunProgress::RunMilliseconds() const
{
    const qint64 end = m_nRunEnd >= 0 ? m_nRunEnd : m_clock();
    return quint64(std::max<qint64>(0, end - m_nRunStart));
}

CRunFigures CRunProgress::Snapshot() const
{
    CRunFigures figures;
    figures.m_pCurrentFile = FileToShow();
    figures.m_filesInFlight = FilesInFlight();
    figures.m_nTotalUploaded = m_queue.TotalUploaded();
    figures.m_nTotalSize = m_queue.TotalSize();
    figures.m_bUploading = m_bUploading;
    figures.m_nRunStartUploaded = m_nRunStartUploaded;
    figures.m_nRunStartSize = m_nRunStartSize;
    figures.m_nRunUploaded = m_queue.RunUploaded();
    figures.m_nElapsedMilliseconds = ElapsedMilliseconds();
    figures.m_nFailedFiles = m_queue.FailedCount();
    figures.m_nRetries = m_nRetries;
    if (m_retryWait.attempt > 0) {
        figures.m_nRetryAttempt = m_retryWait.attempt;
        figures.m_nRetryInMilliseconds = m_nRetryDue < 0 ? -1 : std::max<qint64>(0, m_nRetryDue - m_clock());
        figures.m_nRetryStatus = m_retryWait.statusCode;
        figures.m_strRetryReason = m_retryWait.reason.Shown();
    }
    figures.m_nUnsentBytes = m_bUploading && m_unsent ? m_unsent() : 0;
    figures.m_nRunFiles = m_nRunFiles;
    figures.m_nRunFilesUploaded = m_nRunFilesUploaded;
    figures.m_nRunFilesFailed = int(m_failures.size());
    if (m_bUploading)
        FitFileCost(figures);
    if (!m_bUploading) {
        figures.m_runEnd = m_lastRun.m_end;
        figures.m_lastRun = m_lastRun;
        if (figures.m_runEnd == RunEnd::none && figures.m_pCurrentFile)
            figures.m_runEnd = RunEnd::paused; // a half-sent file from an earlier start
    }
    return figures;
}

bool CRunProgress::IsInFlight(const CFileDescriptor* file) const
{
    if (!m_inFlight)
        return file == m_queue.CurrentFile();
    const std::vector<const CFileDescriptor*> files = m_inFlight();
    return std::find(files.cbegin(), files.cend(), file) != files.cend();
}

std::vector<const CFileDescriptor*> CRunProgress::FilesInFlight() const
{
    if (m_inFlight)
        return m_inFlight();
    if (const CFileDescriptor* current = m_queue.CurrentFile())
        return {current};
    return {};
}

// After a restart the queue has no current file, but the next upload continues the
// half-sent one: the window names it, as it does after a pause.
const CFileDescriptor* CRunProgress::FileToShow() const
{
    const CFileDescriptor* current = m_queue.CurrentFile();
    // Several files at once: the first transfer may have finished while others send.
    if (const std::vector<const CFileDescriptor*> files = FilesInFlight(); !current && !files.empty())
        current = files.front();
    if (current || m_bUploading)
        return current;
    const auto& files = m_queue.Files();
    const auto waiting = std::find_if(files.cbegin(), files.cend(), [](const auto& file) {
        return file->HasBytesToSend() && file->m_nState == statePartial;
    });
    return waiting == files.cend() ? nullptr : waiting->get();
}

void CRunProgress::NoteStoppedByError()
{
    if (m_bUploading)
        m_bStoppedByError = true;
}

RunEnd CRunProgress::HowTheRunEnded() const
{
    if (m_bStoppedByError)
        return RunEnd::stopped;
    return m_queue.HasFilesToSend() ? RunEnd::paused : RunEnd::finished;
}

void CRunProgress::SetRetryWait(const CRetryWait& wait)
{
    if (wait.attempt != m_retryWait.attempt)
        ++m_nRetries;
    m_retryWait = wait;
    m_nRetryDue = wait.waitMs < 0 ? -1 : m_clock() + wait.waitMs;
    Q_EMIT retryChanged();
}

void CRunProgress::EndRetryWait()
{
    m_retryWait = CRetryWait();
    Q_EMIT retryChanged();
}

void CRunProgress::SetUploading(bool uploading)
{
    if (uploading == m_bUploading)
        return;
    m_bUploading = uploading;
    if (uploading)
        StartRun();
    else
        EndRun();
}

void CRunProgress::StartRun()
{
    m_nRetries = 0;
    m_touched.clear();
    m_nLeftUploaded = 0;
    ForgetFailures(); // the last run's, kept for its summary
    m_bStoppedByError = false;
    m_lastRun = CLastRun();
}

// A file is started once the run sends to it; uploaded once the server has confirmed
// its last byte (its state says complete as soon as that byte is read for a block);
// failed once it is marked so. Each is told once per run. Every failure is noted,
// told or not: a file told as sent that fails afterwards is a failure of the run.
void CRunProgress::OnFileChanged(const CFileDescriptor* file)
{
    if (!m_bUploading)
        return;
    m_touched.insert(file);
    if (file->m_nState == stateError)
        NoteFailure(file);
    if ((file->m_nState == stateComplete || file->m_nState == stateError) && !m_done.contains(file))
        MeasureFile(file);
    if (file->m_nState != stateError && !m_started.contains(file) && !m_ended.contains(file) &&
        IsInFlight(file)) {
        m_started.insert(file);
        Q_EMIT fileStarted(file);
    }
    if (m_ended.contains(file))
        return;
    if (file->m_nState == stateComplete && !file->IsTracking() && m_started.contains(file)) {
        m_ended.insert(file);
        ++m_nRunFilesUploaded;
        Q_EMIT fileUploaded(file);
    } else if (file->m_nState == stateError) {
        m_ended.insert(file);
        Q_EMIT fileFailed(file, file->m_strInfo);
    }
}

// Once per file, in the order files failed; a file that fails again keeps its place
// with its newest reason.
void CRunProgress::NoteFailure(const CFileDescriptor* file)
{
    const qsizetype noted = m_failedFiles.indexOf(file);
    if (noted >= 0) {
        m_failures[noted].m_strReason = file->m_strInfo;
        return;
    }
    m_failures.append({file->m_strName, file->m_strPath, file->m_strInfo});
    m_failedFiles.append(file);
}

// Files dropped in (or handed over) during a run are part of it.
void CRunProgress::OnFilesAppended(int first, int last)
{
    if (!m_bUploading)
        return;
    for (int row = first; row <= last && row < m_queue.Count(); ++row)
        m_nRunFiles += m_queue.At(row)->HasBytesToSend() ? 1 : 0;
}

void CRunProgress::ForgetFailures()
{
    m_failures.clear();
    m_failedFiles.clear();
}

// A file that leaves failed stays a failure of the run; one that leaves otherwise no
// longer is.
void CRunProgress::OnFileLeaving(const CFileDescriptor* file)
{
    m_started.remove(file);
    m_ended.remove(file);
    m_done.remove(file);
    const qsizetype told = m_failedFiles.indexOf(file);
    const bool failed = file->m_nState == stateError;
    if (told >= 0 && failed) {
        m_failedFiles[told] = nullptr;
    } else if (told >= 0) {
        m_failedFiles.removeAt(told);
        m_failures.removeAt(told);
    }
    if (m_touched.remove(file))
        m_nLeftUploaded += file->m_nState == stateComplete ? 1 : 0;
}

// The files that failed during the run, less those sent after all since.
QList<CFileFailure> CRunProgress::FailuresNow() const
{
    QList<CFileFailure> failures;
    for (qsizetype i = 0; i < m_failures.size(); ++i) {
        const CFileDescriptor* file = m_failedFiles.at(i);
        if (!file || file->m_nState == stateError)
            failures.append(m_failures.at(i));
    }
    return failures;
}

CLastRun CRunProgress::CountNow(const QList<CFileFailure>& failures) const
{
    CLastRun run;
    run.m_nUploaded = m_nLeftUploaded;
    for (const CFileDescriptor* file : std::as_const(m_touched))
        run.m_nUploaded += file->m_nState == stateComplete ? 1 : 0;
    run.m_nFailed = int(failures.size());
    run.m_strFirstFailed = failures.isEmpty() ? QString() : failures.first().m_strName;
    return run;
}

CLastRun CRunProgress::Outcome() const
{
    if (!m_bUploading)
        return m_lastRun;
    CLastRun run = CountNow(FailuresNow());
    run.m_nBytes = SaturatingDifference(m_queue.RunUploaded(), m_nRunStartUploaded);
    run.m_nElapsedMilliseconds = RunMilliseconds();
    return run;
}

QList<CFileFailure> CRunProgress::Failures() const
{
    return m_bUploading ? FailuresNow() : m_failures;
}

void CRunProgress::EndRun()
{
    m_nRunEnd = m_clock();
    m_lastRun.m_end = HowTheRunEnded();
    m_lastRun.m_nElapsedMilliseconds = RunMilliseconds();
    m_lastRun.m_nBytes = SaturatingDifference(m_queue.RunUploaded(), m_nRunStartUploaded);
    const QList<CFileFailure> failures = FailuresNow();
    ForgetFailures();
    m_failures = failures;
    if (m_touched.isEmpty() && m_nLeftUploaded == 0 && failures.isEmpty())
        return;
    const CLastRun count = CountNow(failures);
    m_touched.clear();
    m_lastRun.m_nUploaded = count.m_nUploaded;
    m_lastRun.m_nFailed = count.m_nFailed;
    m_lastRun.m_strFirstFailed = count.m_strFirstFailed;
    theLogger.Log(levelInfo, IDS_LOG_RUN_ENDED, count.m_nUploaded, count.m_nFailed);
    Q_EMIT runEnded(count.m_nUploaded, count.m_nFailed);
}
