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

bool HasBytesToSend(const CFileDescriptor& file)
{
    return file.m_nState == stateNew || (file.m_nState == statePartial && file.m_nUploaded < file.m_nSize);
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
    if (rate == 0)
        return 0;
    // Files dropped in during the run are not part of its starting total; once the run
    // has sent more than that, what the queue still holds is what is left.
    const quint64 sent = SaturatingDifference(m_nRunUploaded, m_nUnsentBytes);
    const quint64 left =
        sent <= m_nRunStartSize
            ? m_nRunStartSize - sent
            : SaturatingDifference(m_nTotalSize, SaturatingDifference(m_nTotalUploaded, m_nUnsentBytes));
    return left / rate + 1;
}

CRunProgress::CRunProgress(CUploadQueue& queue, QObject* parent)
    : QObject(parent), m_queue(queue), m_clock(&MonotonicMilliseconds)
{
    connect(&queue, &CUploadQueue::fileChanged, this, &CRunProgress::OnFileChanged);
    connect(&queue, &CUploadQueue::fileAboutToBeRemoved, this, &CRunProgress::OnFileLeaving);
    connect(&queue, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { OnFilesAppended(first, last); });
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
    m_failures.clear();
    m_strStopReason.clear();
}

void CRunProgress::NoteRunStopped(const QString& reason)
{
    if (m_bUploading)
        m_strStopReason = reason;
}

int CRunProgress::FilesToSend() const
{
    return int(std::count_if(m_queue.Files().cbegin(), m_queue.Files().cend(),
                             [](const auto& file) { return HasBytesToSend(*file); }));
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
    figures.m_nUnsentBytes = m_bUploading && m_unsent ? m_unsent() : 0;
    figures.m_nRunFiles = m_nRunFiles;
    figures.m_nRunFilesUploaded = m_nRunFilesUploaded;
    figures.m_nRunFilesFailed = int(m_failures.size());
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
    m_nLeftFailed = 0;
}

// A file is started once the run sends to it; uploaded once the server has confirmed
// its last byte (its state says complete as soon as that byte is read for a block);
// failed once it is marked so. Each is told once per run.
void CRunProgress::OnFileChanged(const CFileDescriptor* file)
{
    if (!m_bUploading)
        return;
    m_touched.insert(file);
    if (file == m_queue.CurrentFile() && file->m_nState != stateError && !m_started.contains(file) &&
        !m_ended.contains(file)) {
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
        m_failures.append({file->m_strName, file->m_strPath, file->m_strInfo});
        Q_EMIT fileFailed(file, file->m_strInfo);
    }
}

// Files dropped in (or handed over) during a run are part of it.
void CRunProgress::OnFilesAppended(int first, int last)
{
    if (!m_bUploading)
        return;
    for (int row = first; row <= last && row < m_queue.Count(); ++row)
        m_nRunFiles += HasBytesToSend(*m_queue.At(row)) ? 1 : 0;
}

void CRunProgress::OnFileLeaving(const CFileDescriptor* file)
{
    m_started.remove(file);
    m_ended.remove(file);
    if (!m_touched.remove(file))
        return;
    m_nLeftUploaded += file->m_nState == stateComplete ? 1 : 0;
    m_nLeftFailed += file->m_nState == stateError ? 1 : 0;
}

void CRunProgress::EndRun()
{
    m_nRunEnd = m_clock();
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
