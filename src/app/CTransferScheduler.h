#pragma once

#include "app/CTransfer.h"
#include "protocol/CRetryPolicy.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class CFileDescriptor;
class CInternetLayer;
class CResponse;
class CUploadQueue;
class IUploadHost;
class IWebBrowser;

// Moves up to N files of the queue at once, each on a transfer of its own (CTransfer: a
// controller on its own connection), and owns what they share: the queue's files (each
// transfer takes the first file to send that no other transfer holds, so files start in
// queue order), the send rate limit (split among the transfers in a run, never
// multiplied) and the run's news, which the host hears once for the run:
//
//   news of a transfer                       what the host hears
//   ---------------------------------------  ------------------------------------------------
//   a run began (the first transfer's)       SetUploading(true)
//   a run ended (the last transfer's)        SetUploading(false); none while another runs
//   the run's end, nothing left to send      QuitIfAutoClose, once no transfer runs
//   a server error or a navigation error     told once per run; the other transfers pause (their
//                                            blocks in flight are confirmed or taken back)
//   a wait to try again, and its end         every wait; its end once no transfer waits
//
// With one transfer every call passes straight through: the run is the controller's as
// it always was, request for request.
class CTransferScheduler final
{
public:
    static constexpr int MaximumTransfers = 8;
    using BrowserFactory = std::function<std::unique_ptr<IWebBrowser>()>;

    // firstChannel: the application's connection, the first transfer's; newBrowser gives
    // each further transfer a browser of its own.
    CTransferScheduler(IUploadHost& host, CUploadQueue& queue, CInternetLayer& firstChannel,
                       BrowserFactory newBrowser);
    ~CTransferScheduler();
    CTransferScheduler(const CTransferScheduler&) = delete;
    CTransferScheduler& operator=(const CTransferScheduler&) = delete;

    // How many files move at once from the next start on, 1..MaximumTransfers. Transfers
    // beyond it let go of their files (their unconfirmed bytes taken back) while no run is on.
    void SetTransferCount(int count);
    [[nodiscard]] int TransferCount() const { return m_nCount; }
    [[nodiscard]] CControllerLayer& First() { return m_transfers.front()->Controller(); }
    [[nodiscard]] CInternetLayer& FirstChannel() { return m_transfers.front()->Channel(); }
    [[nodiscard]] IUploadHost& Host() { return m_host; }

    void StartUpload(const QString& serverUrl, const QString& scriptPath);
    // Files joined the queue, or a wait to try again is over: while the run sends,
    // transfers whose part of it ended take the files no other holds.
    void TakeNewFiles();
    void RequestServerInfo(const QString& serverUrl, const QString& scriptPath);
    void Stop();
    void Shutdown();
    void SetRetryPolicy(const CRetryPolicy& policy);
    [[nodiscard]] const CRetryPolicy& RetryPolicy() const
    {
        return m_transfers.front()->Controller().RetryPolicy();
    }
    void SetOnline(bool online);
    void HoldForSleep();
    void ResumeAfterSleep();
    void ForgetFile(const CFileDescriptor* file);
    // The queue was replaced by another.
    void LetGoOfFiles();
    // The host's limit changed: every transfer gets its part at once.
    void ApplySendRateLimit();
    void SendRateLimitLowered();

    // A run is on: some transfer sends, or waits to try again.
    [[nodiscard]] bool IsInRun() const;
    // The files the transfers are at, first transfer first; after a pause, the files they
    // continue.
    [[nodiscard]] std::vector<const CFileDescriptor*> FilesInFlight() const;
    // Each transfer's part of the send rate limit, first transfer first; 0 for none.
    [[nodiscard]] std::vector<quint64> RateShares() const;
    // Of every block in flight: bytes taken from the files that have not gone out yet.
    [[nodiscard]] quint64 UnsentBytes() const;
    // The file of the transfer whose failure the host was told last.
    [[nodiscard]] const CFileDescriptor* FileOfTheFailure() const { return m_failedFile; }

    // ---- What the transfers ask and tell
    [[nodiscard]] bool IsHeldByAnother(const CTransfer& asking, const CFileDescriptor* file) const;
    // A transfer's run began or ended.
    void OnUploading();
    void OnQuitIfAutoClose();
    void OnServerError(CTransfer& transfer, const CResponse& response);
    void OnNavigationError(CTransfer& transfer, const QString& url, qint32 statusCode, const QString& reason);
    void OnRetryOver();

private:
    // A failure of one transfer is the run's: false when the run's failure was told already.
    [[nodiscard]] bool TakeFailure(CTransfer& failed);
    void PauseAllBut(const CTransfer& failed);
    [[nodiscard]] bool HasSomethingToDo(const CTransfer& transfer) const;
    [[nodiscard]] int TransfersInRun() const;
    [[nodiscard]] bool AnyTransferIn(CControllerLayer::State state) const;
    void ShareRateLimit(bool always);
    void AddTransfer();
    void RemoveLastTransfer();

    IUploadHost& m_host;
    CUploadQueue& m_queue;
    BrowserFactory m_newBrowser;
    std::vector<std::unique_ptr<CTransfer>> m_transfers;
    int m_nCount = 1;
    QString m_strServerUrl; // of the run
    QString m_strScriptPath;
    bool m_bInRun = false;
    bool m_bFailureTold = false; // in this run, or since the last question to the server
    const CFileDescriptor* m_failedFile = nullptr;
};
