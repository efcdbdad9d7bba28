/*
 * Joins one upload controller to its connection and answers what that controller asks. Files come
 * from the shared queue, passing over those another transfer holds, and file results go back to
 * it. News of the run goes to the scheduler, which decides whether the host hears it, or straight
 * to the scheduler's host.
 */
#include "app/CTransfer.h"

#include "app/CTransferScheduler.h"
#include "queue/CUploadQueue.h"
#include "transport/CInternetLayer.h"

#include <algorithm>

CTransfer::CTransfer(CTransferScheduler& scheduler, CUploadQueue& queue, CInternetLayer& channel)
    : m_scheduler(scheduler), m_queue(queue), m_channel(channel), m_bFirst(true),
      m_controller(*this, *this, m_channel)
{
    m_channel.SetSink(&m_controller);
}

// The channel must not be null: it is dereferenced here, after m_ownChannel has taken it, an order
// set by the member declarations.
CTransfer::CTransfer(CTransferScheduler& scheduler, CUploadQueue& queue,
                     std::unique_ptr<CInternetLayer> channel)
    : m_scheduler(scheduler), m_queue(queue), m_ownChannel(std::move(channel)), m_channel(*m_ownChannel),
      m_bFirst(false), m_controller(*this, *this, m_channel)
{
    m_channel.SetSink(&m_controller);
}

CTransfer::~CTransfer()
{
    // The first transfer's channel is not owned and can outlive this object, so it must not keep a
    // pointer to the controller.
    m_channel.SetSink(nullptr);
}

quint64 CTransfer::UnsentBytes() const
{
    // With 1000 bytes in flight and 1200 unsent body bytes this gives 1000; with no block in
    // flight, 0.
    return std::min<quint64>(m_controller.BlockInFlight(), m_channel.UnsentBodyBytes());
}

void CTransfer::SetRateShare(quint64 bytesPerSecond)
{
    m_rateShare = bytesPerSecond;
    m_channel.SetSendRateLimit(bytesPerSecond);
}

void CTransfer::ForgetFile(const CFileDescriptor* file)
{
    m_controller.ForgetFile(file);
    if (file == m_current)
        m_current = nullptr;
}

void CTransfer::LetGoOfFile()
{
    m_current = nullptr;
}

// ---- IUploadFiles ----

CFileDescriptor* CTransfer::NextFileToUpload()
{
    const auto held = [this](const CFileDescriptor* file) {
        return m_scheduler.IsHeldByAnother(*this, file);
    };
    CFileDescriptor* next = m_queue.NextFileToUpload(held, m_bFirst);
    // Recorded before returning, so that IsHeldByAnother sees the claim when the next transfer
    // asks; null releases the previous file.
    if (!m_bFirst)
        m_current = next;
    return next;
}

CFileDescriptor* CTransfer::CurrentFile() const
{
    return m_bFirst ? m_queue.CurrentFile() : m_current;
}

void CTransfer::UpdateFileState(CFileDescriptor* file)
{
    m_queue.UpdateFileState(file);
}

void CTransfer::OnFileError(CFileDescriptor* file, const QString& text)
{
    m_queue.OnFileError(file, text);
}

// ---- IUploadHost: the scheduler tells the run's news once ----

void CTransfer::SetUploading(bool /*uploading*/)
{
    // The flag is dropped because the scheduler counts the transfers still in a run itself.
    m_scheduler.OnUploading();
}

void CTransfer::QuitIfAutoClose()
{
    m_scheduler.OnQuitIfAutoClose();
}

void CTransfer::OnServerInfo(const CResponse& response)
{
    m_scheduler.Host().OnServerInfo(response);
}

void CTransfer::OnServerError(const CResponse& response)
{
    m_scheduler.OnServerError(*this, response);
}

void CTransfer::OnNavigationError(const QString& url, qint32 statusCode, const QString& reason)
{
    m_scheduler.OnNavigationError(*this, url, statusCode, reason);
}

void CTransfer::OnRetryWaiting(const CRetryWait& wait)
{
    m_scheduler.Host().OnRetryWaiting(wait);
}

void CTransfer::OnRetryOver()
{
    m_scheduler.OnRetryOver();
}

bool CTransfer::IsAutoAdjustBlockSize() const
{
    return m_scheduler.Host().IsAutoAdjustBlockSize();
}
