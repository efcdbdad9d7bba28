#pragma once

#include "strings/CText.h"

#include <QString>
#include <QtGlobal>

class CResponse;

// A run that waits to try a failed request again: why it failed, which try comes next
// and how long until then.
struct CRetryWait
{
    qint32 statusCode = 0; // as in a navigation error; 0 for an answer without the server's fields
    CText reason;
    int attempt = 0;   // the try that comes next, from 1
    qint64 waitMs = 0; // until it starts; -1 while the network is gone or the computer sleeps
};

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
    // The run waits to try again (told at each new wait, and when the wait changes), and
    // the wait is over: a request is on its way again, or the run ended.
    virtual void OnRetryWaiting(const CRetryWait& wait) = 0;
    virtual void OnRetryOver() = 0;
    // "Automatically adjust block size" is exactly 1.
    [[nodiscard]] virtual bool IsAutoAdjustBlockSize() const = 0;
    // The most bytes a second the upload may send, 0 for no limit.
    [[nodiscard]] virtual quint64 SendRateLimit() const { return 0; }
};
