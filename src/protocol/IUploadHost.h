#pragma once

#include <QString>
#include <QtGlobal>

class CResponse;

// The controller's partner for the run as a whole: the application object, which
// turns the controller's reports into message boxes. What happens to each file goes
// to the queue (IUploadFiles).
class IUploadHost
{
public:
    virtual ~IUploadHost() = default;
    // News of the controller's state: a run began or ended. Told once per change.
    virtual void SetUploading(bool uploading) = 0;
    virtual void QuitIfAutoClose() = 0;
    virtual void OnServerInfo(const CResponse& response) = 0;
    virtual void OnServerError(const CResponse& response) = 0;
    // reason: what went wrong in plain words, when the browser knows.
    virtual void OnNavigationError(const QString& url, qint32 statusCode, const QString& reason) = 0;
    // "Automatically adjust block size" is exactly 1.
    [[nodiscard]] virtual bool IsAutoAdjustBlockSize() const = 0;
    // The most bytes a second the upload may send, 0 for no limit.
    [[nodiscard]] virtual quint64 SendRateLimit() const { return 0; }
};
