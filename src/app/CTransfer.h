#pragma once

#include "protocol/CControllerLayer.h"
#include "protocol/IUploadHost.h"
#include "queue/IUploadFiles.h"

#include <QtGlobal>

#include <memory>

class CFileDescriptor;
class CInternetLayer;
class CTransferScheduler;
class CUploadQueue;

// One of the transfers that move files at once: an upload controller with a connection
// of its own, the file it is at, and its news, which go to the scheduler to be told once
// for the whole run. The first transfer's file is the queue's current file, so that a run
// of one transfer is the queue's and the controller's as they always were.
class CTransfer final : public IUploadFiles, public IUploadHost
{
public:
    // The first transfer: on the application's own connection.
    CTransfer(CTransferScheduler& scheduler, CUploadQueue& queue, CInternetLayer& channel);
    // Every further one: on a connection it owns.
    CTransfer(CTransferScheduler& scheduler, CUploadQueue& queue, std::unique_ptr<CInternetLayer> channel);
    ~CTransfer() override;
    CTransfer(const CTransfer&) = delete;
    CTransfer& operator=(const CTransfer&) = delete;

    [[nodiscard]] CControllerLayer& Controller() { return m_controller; }
    [[nodiscard]] const CControllerLayer& Controller() const { return m_controller; }
    [[nodiscard]] CInternetLayer& Channel() { return m_channel; }
    [[nodiscard]] bool IsInRun() const { return m_controller.IsInRun(); }
    // Bytes of the block in flight taken from its file that have not gone out yet.
    [[nodiscard]] quint64 UnsentBytes() const;
    // Its part of the send rate limit, 0 for none; at once, also for the block under way.
    void SetRateShare(quint64 bytesPerSecond);
    [[nodiscard]] quint64 RateShare() const { return m_rateShare; }
    // The queue is about to delete this descriptor.
    void ForgetFile(const CFileDescriptor* file);
    // The queue was replaced: no file of it is this transfer's.
    void LetGoOfFile();

    // ---- IUploadFiles
    [[nodiscard]] CFileDescriptor* NextFileToUpload() override;
    [[nodiscard]] CFileDescriptor* CurrentFile() const override;
    void UpdateFileState(CFileDescriptor* file) override;
    void OnFileError(CFileDescriptor* file, const QString& text) override;

    // ---- IUploadHost
    void SetUploading(bool uploading) override;
    void QuitIfAutoClose() override;
    void OnServerInfo(const CResponse& response) override;
    void OnServerError(const CResponse& response) override;
    void OnNavigationError(const QString& url, qint32 statusCode, const QString& reason) override;
    void OnRetryWaiting(const CRetryWait& wait) override;
    void OnRetryOver() override;
    [[nodiscard]] bool IsAutoAdjustBlockSize() const override;
    [[nodiscard]] quint64 SendRateLimit() const override { return m_rateShare; }

private:
    CTransferScheduler& m_scheduler;
    CUploadQueue& m_queue;
    std::unique_ptr<CInternetLayer> m_ownChannel; // before the controller, which sends through it
    CInternetLayer& m_channel;
    const bool m_bFirst;
    CFileDescriptor* m_current = nullptr; // of a further transfer; the first's is the queue's
    quint64 m_rateShare = 0;
    CControllerLayer m_controller;
};
