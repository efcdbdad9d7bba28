#include "app/CRunProgress.h"

#include "log/CLogger.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"
#include "strings/StringIds.h"

#include <QElapsedTimer>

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
    if (rate == 0)
        return 0;
    // Files dropped in during the run are not part of its starting total; once the run
    // has sent more than that, what the queue still holds is what is left.
    const quint64 left = m_nRunUploaded <= m_nRunStartSize
                             ? m_nRunStartSize - m_nRunUploaded
                             : SaturatingDifference(m_nTotalSize, m_nTotalUploaded);
    return left / rate + 1;
}

CRunProgress::CRunProgress(CUploadQueue& queue, QObject* parent)
    : QObject(parent), m_queue(queue), m_clock(&MonotonicMilliseconds)
{
    connect(&queue, &CUploadQueue::fileChanged, this, [this](const CFileDescriptor* file) {
        if (m_bUploading)
            m_touched.insert(file);
    });
    connect(&queue, &CUploadQueue::fileAboutToBeRemoved, this, &CRunProgress::OnFileLeaving);
}

void CRunProgress::BeginRun()
{
    m_nRunStart = m_clock();
    m_nRunStartUploaded = m_queue.TotalUploaded();
    m_nRunStartSize = m_queue.TotalSize();
    m_queue.SetRunUploaded(m_nRunStartUploaded);
}

quint64 CRunProgress::ElapsedMilliseconds() const
{
    return quint64(std::max<qint64>(0, m_clock() - m_nRunStart));
}

CRunFigures CRunProgress::Snapshot() const
{
    CRunFigures figures;
    figures.m_pCurrentFile = m_queue.CurrentFile();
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
    return figures;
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
    if (uploading) {
        m_nRetries = 0;
        m_touched.clear();
        m_nLeftUploaded = 0;
        m_nLeftFailed = 0;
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
    if (m_touched.isEmpty() && m_nLeftUploaded == 0 && m_nLeftFailed == 0)
        return;
    int uploaded = m_nLeftUploaded;
    int failed = m_nLeftFailed;
    for (const CFileDescriptor* file : std::as_const(m_touched)) {
        uploaded += file->m_nState == stateComplete ? 1 : 0;
        failed += file->m_nState == stateError ? 1 : 0;
    }
    m_touched.clear();
    theLogger.Log(levelInfo, IDS_LOG_RUN_ENDED, uploaded, failed);
    Q_EMIT runEnded(uploaded, failed);
}
