#include "app/CTransferScheduler.h"

#include "log/CLogger.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"
#include "strings/StringIds.h"
#include "transport/CInternetLayer.h"
#include "transport/IWebBrowser.h"

#include <algorithm>

CTransferScheduler::CTransferScheduler(IUploadHost& host, CUploadQueue& queue, CInternetLayer& firstChannel,
                                       BrowserFactory newBrowser)
    : m_host(host), m_queue(queue), m_newBrowser(std::move(newBrowser))
{
    m_transfers.push_back(std::make_unique<CTransfer>(*this, m_queue, firstChannel));
}

CTransferScheduler::~CTransferScheduler() = default;

void CTransferScheduler::SetTransferCount(int count)
{
    m_nCount = std::clamp(count, 1, MaximumTransfers);
    while (int(m_transfers.size()) < m_nCount)
        AddTransfer();
    // A transfer in a run keeps its file until the run is over.
    while (!IsInRun() && int(m_transfers.size()) > m_nCount)
        RemoveLastTransfer();
    ShareRateLimit(false);
}

void CTransferScheduler::AddTransfer()
{
    auto transfer =
        std::make_unique<CTransfer>(*this, m_queue, std::make_unique<CInternetLayer>(m_newBrowser()));
    transfer->Controller().SetRetryPolicy(RetryPolicy());
    transfer->Controller().SetOnline(First().IsOnline());
    transfer->SetRateShare(m_transfers.front()->RateShare());
    m_transfers.push_back(std::move(transfer));
}

// Its file goes back to the queue as far as the server confirmed it.
void CTransferScheduler::RemoveLastTransfer()
{
    m_transfers.back()->Controller().Shutdown();
    m_transfers.pop_back();
}

// Every transfer with something to do starts, in order, so that files start in queue
// order. When none has, the first starts all the same, as a single transfer always has: it
// logs a start during a run, and with nothing to send the host hears of a run that ends at
// once.
void CTransferScheduler::StartUpload(const QString& serverUrl, const QString& scriptPath)
{
    if (m_nCount > 1 && !IsInRun())
        theLogger.Log(levelInfo, IDS_LOG_FILES_AT_ONCE, m_nCount);
    m_strServerUrl = serverUrl;
    m_strScriptPath = scriptPath;
    bool started = false;
    for (int i = 0; i < m_nCount && i < int(m_transfers.size()); ++i) {
        CTransfer& transfer = *m_transfers[size_t(i)];
        if (transfer.Controller().GetState() == CControllerLayer::stateUploading ||
            !(transfer.IsInRun() || HasSomethingToDo(transfer)))
            continue;
        transfer.Controller().StartUpload(serverUrl, scriptPath);
        started = true;
    }
    if (!started)
        First().StartUpload(serverUrl, scriptPath);
}

// A transfer that found nothing more to send left the run; the others keep going. New
// files are the run's too: each idle transfer takes one while there are, as it would
// have had they been there. A run that waits to try again, or has stopped, wakes none.
void CTransferScheduler::TakeNewFiles()
{
    if (!AnyTransferIn(CControllerLayer::stateUploading))
        return;
    for (int i = 0; i < m_nCount && i < int(m_transfers.size()); ++i) {
        CTransfer& transfer = *m_transfers[size_t(i)];
        if (transfer.Controller().GetState() == CControllerLayer::stateIdle && HasSomethingToDo(transfer))
            transfer.Controller().StartUpload(m_strServerUrl, m_strScriptPath);
    }
}

// An answer still due for its open file, or a file to send that no other transfer holds.
bool CTransferScheduler::HasSomethingToDo(const CTransfer& transfer) const
{
    if (const CFileDescriptor* current = transfer.CurrentFile(); current && current->IsOpen())
        return true;
    const auto& files = m_queue.Files();
    return std::any_of(files.cbegin(), files.cend(), [&](const auto& file) {
        return file->HasBytesToSend() && !IsHeldByAnother(transfer, file.get());
    });
}

void CTransferScheduler::RequestServerInfo(const QString& serverUrl, const QString& scriptPath)
{
    m_bFailureTold = false; // the user asked: the answer is told, whatever the run told before
    First().RequestServerInfo(serverUrl, scriptPath);
}

void CTransferScheduler::Stop()
{
    for (const auto& transfer : m_transfers)
        transfer->Controller().Stop();
}

void CTransferScheduler::Shutdown()
{
    for (const auto& transfer : m_transfers)
        transfer->Controller().Shutdown();
}

void CTransferScheduler::SetRetryPolicy(const CRetryPolicy& policy)
{
    for (const auto& transfer : m_transfers)
        transfer->Controller().SetRetryPolicy(policy);
}

void CTransferScheduler::SetOnline(bool online)
{
    for (const auto& transfer : m_transfers)
        transfer->Controller().SetOnline(online);
}

void CTransferScheduler::HoldForSleep()
{
    for (const auto& transfer : m_transfers)
        transfer->Controller().HoldForSleep();
}

void CTransferScheduler::ResumeAfterSleep()
{
    for (const auto& transfer : m_transfers)
        transfer->Controller().ResumeAfterSleep();
}

void CTransferScheduler::ForgetFile(const CFileDescriptor* file)
{
    if (file == m_failedFile)
        m_failedFile = nullptr;
    for (const auto& transfer : m_transfers)
        transfer->ForgetFile(file);
}

void CTransferScheduler::LetGoOfFiles()
{
    for (const auto& transfer : m_transfers)
        transfer->LetGoOfFile();
}

void CTransferScheduler::ApplySendRateLimit()
{
    ShareRateLimit(true);
}

void CTransferScheduler::SendRateLimitLowered()
{
    for (const auto& transfer : m_transfers)
        transfer->Controller().SendRateLimitLowered();
}

// Each transfer of the run sends its part of the limit, so that together they keep to
// it. A new part holds at once, also for the block under way (libcurl reads the limit
// before every piece it sends); a block sized for a larger part takes at most a few times
// longer, far from the stall limit, so it is not withdrawn.
void CTransferScheduler::ShareRateLimit(bool always)
{
    const quint64 limit = m_host.SendRateLimit();
    const int sharing = std::max(1, TransfersInRun());
    const quint64 share = limit == 0 ? 0 : std::max<quint64>(1, limit / quint64(sharing));
    for (const auto& transfer : m_transfers) {
        if (always || share != transfer->RateShare())
            transfer->SetRateShare(share);
    }
}

bool CTransferScheduler::AnyTransferIn(CControllerLayer::State state) const
{
    return std::any_of(m_transfers.cbegin(), m_transfers.cend(),
                       [state](const auto& transfer) { return transfer->Controller().GetState() == state; });
}

bool CTransferScheduler::IsInRun() const
{
    return TransfersInRun() > 0;
}

int CTransferScheduler::TransfersInRun() const
{
    return int(std::count_if(m_transfers.cbegin(), m_transfers.cend(),
                             [](const auto& transfer) { return transfer->IsInRun(); }));
}

std::vector<const CFileDescriptor*> CTransferScheduler::FilesInFlight() const
{
    std::vector<const CFileDescriptor*> files;
    for (const auto& transfer : m_transfers) {
        if (const CFileDescriptor* file = transfer->CurrentFile())
            files.push_back(file);
    }
    return files;
}

std::vector<quint64> CTransferScheduler::RateShares() const
{
    std::vector<quint64> shares;
    for (const auto& transfer : m_transfers)
        shares.push_back(transfer->RateShare());
    return shares;
}

quint64 CTransferScheduler::UnsentBytes() const
{
    quint64 unsent = 0;
    for (const auto& transfer : m_transfers)
        unsent += transfer->UnsentBytes();
    return unsent;
}

bool CTransferScheduler::IsHeldByAnother(const CTransfer& asking, const CFileDescriptor* file) const
{
    return std::any_of(m_transfers.cbegin(), m_transfers.cend(), [&](const auto& transfer) {
        return transfer.get() != &asking && transfer->CurrentFile() == file;
    });
}

// ---- The run's news, told once ----

void CTransferScheduler::OnUploading()
{
    ShareRateLimit(false);
    const bool inRun = IsInRun();
    if (inRun == m_bInRun)
        return;
    m_bInRun = inRun;
    if (inRun)
        m_bFailureTold = false; // a new run tells its own failure
    m_host.SetUploading(inRun);
}

void CTransferScheduler::OnQuitIfAutoClose()
{
    if (!IsInRun())
        m_host.QuitIfAutoClose();
}

void CTransferScheduler::OnServerError(CTransfer& transfer, const CResponse& response)
{
    if (!TakeFailure(transfer))
        return;
    m_host.OnServerError(response);
    m_failedFile = nullptr;
}

void CTransferScheduler::OnNavigationError(CTransfer& transfer, const QString& url, qint32 statusCode,
                                           const QString& reason)
{
    if (!TakeFailure(transfer))
        return;
    m_host.OnNavigationError(url, statusCode, reason);
    m_failedFile = nullptr;
}

// The transfer's failure ends its run: the others pause, so that the run stops as one,
// every block in flight confirmed or taken back. Their failures meanwhile are only logged
// (by their controllers).
bool CTransferScheduler::TakeFailure(CTransfer& failed)
{
    if (m_bFailureTold)
        return false;
    m_failedFile = failed.CurrentFile();
    const CControllerLayer::State state = failed.Controller().GetState();
    if (state == CControllerLayer::stateWaiting)
        return true; // the user's question failed while the run waits: the run's failure is yet to come
    m_bFailureTold = true;
    if (state == CControllerLayer::stateUploading)
        PauseAllBut(failed);
    return true;
}

void CTransferScheduler::PauseAllBut(const CTransfer& failed)
{
    for (const auto& transfer : m_transfers) {
        if (transfer.get() != &failed)
            transfer->Controller().Stop();
    }
}

void CTransferScheduler::OnRetryOver()
{
    if (!AnyTransferIn(CControllerLayer::stateWaiting))
        m_host.OnRetryOver();
}
