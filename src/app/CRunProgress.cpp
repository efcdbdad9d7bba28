#include "app/CRunProgress.h"

#include "log/CLogger.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"
#include "strings/StringIds.h"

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

quint64 CRunFigures::Rate() const
{
    const double elapsed = double(m_nElapsedMilliseconds) / 1000.0;
    if (!(elapsed > 0) || !m_bUploading)
        return 0;
    return quint64(double(SaturatingDifference(m_nRunUploaded, m_nRunStartUploaded)) / elapsed);
}

quint64 CRunFigures::RemainingSeconds() const
{
    const quint64 rate = Rate();
    // Empty files give no rate, but they do give a cost per file.
    if (rate == 0 && (m_nFilesMeasured == 0 || !m_bUploading))
        return 0;
    // Files dropped in during the run are not part of its starting total; once the run
    // has sent more than that, what the queue still holds is what is left.
    const quint64 left = m_nRunUploaded <= m_nRunStartSize
                             ? m_nRunStartSize - m_nRunUploaded
                             : SaturatingDifference(m_nTotalSize, m_nTotalUploaded);
    if (m_nFilesMeasured == 0)
        return left / rate + 1;
    const double seconds = double(left) * m_dSecondsPerByte + double(m_nFilesLeft) * m_dSecondsPerFile;
    // A whole number of seconds that the fit's rounding must not cost.
    return quint64(std::max(0.0, seconds + 1e-6)) + 1;
}

quint64 CRunSummary::Rate() const
{
    return m_nElapsedMilliseconds == 0 ? 0 : m_nBytes * 1000 / m_nElapsedMilliseconds;
}

CRunProgress::CRunProgress(CUploadQueue& queue, QObject* parent)
    : QObject(parent), m_queue(queue), m_clock(&MonotonicMilliseconds)
{
    connect(&queue, &CUploadQueue::fileChanged, this, &CRunProgress::OnFileChanged);
    connect(&queue, &CUploadQueue::fileAboutToBeRemoved, this, &CRunProgress::OnFileLeaving);
}

void CRunProgress::OnFileChanged(const CFileDescriptor* file)
{
    if (!m_bUploading)
        return;
    m_touched.insert(file);
    if (file->m_nState == stateError && m_strFirstFailed.isEmpty())
        m_strFirstFailed = file->m_strName;
    if ((file->m_nState == stateComplete || file->m_nState == stateError) && !m_done.contains(file))
        MeasureFile(file);
}

// A file is done: the time since the last one was done and the bytes sent since are
// one measurement of what a file costs.
void CRunProgress::MeasureFile(const CFileDescriptor* file)
{
    m_done.insert(file);
    m_nFilesLeft = std::max(0, m_nFilesLeft - 1);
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
    figures.m_nFilesLeft = m_nFilesLeft;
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
    m_nRunStartUploaded = m_queue.TotalUploaded();
    m_nRunStartSize = m_queue.TotalSize();
    m_queue.SetRunUploaded(m_nRunStartUploaded);
    const auto& files = m_queue.Files();
    m_nFilesLeft = int(std::count_if(files.cbegin(), files.cend(), [](const auto& file) {
        return file->m_nState == stateNew ||
               (file->m_nState == statePartial && file->m_nUploaded < file->m_nSize);
    }));
    m_done.clear();
    m_sums = Sums();
    m_nLastDoneAt = m_nRunStart;
    m_nLastDoneBytes = m_nRunStartUploaded;
}

quint64 CRunProgress::ElapsedMilliseconds() const
{
    return quint64(std::max<qint64>(0, m_clock() - m_nRunStart));
}

CRunFigures CRunProgress::Snapshot() const
{
    CRunFigures figures;
    figures.m_pCurrentFile = FileToShow();
    figures.m_nTotalUploaded = m_queue.TotalUploaded();
    figures.m_nTotalSize = m_queue.TotalSize();
    figures.m_bUploading = m_bUploading;
    figures.m_nRunStartUploaded = m_nRunStartUploaded;
    figures.m_nRunStartSize = m_nRunStartSize;
    figures.m_nRunUploaded = m_queue.RunUploaded();
    figures.m_nElapsedMilliseconds = ElapsedMilliseconds();
    figures.m_nFailedFiles = m_queue.FailedCount();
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

// After a restart the queue has no current file, but the next upload continues the
// half-sent one: the window names it, as it does after a pause.
const CFileDescriptor* CRunProgress::FileToShow() const
{
    if (const CFileDescriptor* current = m_queue.CurrentFile(); current || m_bUploading)
        return current;
    const auto& files = m_queue.Files();
    const auto waiting = std::find_if(files.cbegin(), files.cend(), [](const auto& file) {
        return file->m_nState == statePartial && file->m_nUploaded < file->m_nSize;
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

void CRunProgress::SetUploading(bool uploading)
{
    if (uploading == m_bUploading)
        return;
    m_bUploading = uploading;
    if (uploading) {
        m_touched.clear();
        m_nLeftUploaded = 0;
        m_nLeftFailed = 0;
        m_strFirstFailed.clear();
        m_bStoppedByError = false;
        m_lastRun = CRunSummary();
        return;
    }
    EndRun();
}

void CRunProgress::OnFileLeaving(const CFileDescriptor* file)
{
    if (!m_touched.remove(file))
        return;
    m_nLeftUploaded += file->m_nState == stateComplete ? 1 : 0;
    m_nLeftFailed += file->m_nState == stateError ? 1 : 0;
}

void CRunProgress::EndRun()
{
    m_lastRun.m_end = HowTheRunEnded();
    m_lastRun.m_nElapsedMilliseconds = ElapsedMilliseconds();
    m_lastRun.m_nBytes = SaturatingDifference(m_queue.RunUploaded(), m_nRunStartUploaded);
    if (m_touched.isEmpty() && m_nLeftUploaded == 0 && m_nLeftFailed == 0)
        return;
    int uploaded = m_nLeftUploaded;
    int failed = m_nLeftFailed;
    for (const CFileDescriptor* file : std::as_const(m_touched)) {
        uploaded += file->m_nState == stateComplete ? 1 : 0;
        failed += file->m_nState == stateError ? 1 : 0;
    }
    m_touched.clear();
    m_lastRun.m_nUploaded = uploaded;
    m_lastRun.m_nFailed = failed;
    m_lastRun.m_strFirstFailed = failed > 0 ? m_strFirstFailed : QString();
    theLogger.Log(levelInfo, IDS_LOG_RUN_ENDED, uploaded, failed);
    Q_EMIT runEnded(uploaded, failed);
}
