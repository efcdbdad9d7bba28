#pragma once

#include <QString>

class CFileDescriptor;
class CResponse;

// The controller's partner: the application object, which owns the queue and
// turns the controller's reports into queue changes and message boxes.
class IUploadHost
{
public:
    virtual ~IUploadHost() = default;
    virtual void SetUploading(bool uploading) = 0;
    virtual void StopUpload() = 0;
    [[nodiscard]] virtual CFileDescriptor* NextFileToUpload() = 0;
    virtual void QuitIfAutoClose() = 0;
    virtual void UpdateFileState(CFileDescriptor* file) = 0;
    virtual void OnFileError(CFileDescriptor* file, const QString& text) = 0;
    virtual void OnServerInfo(const CResponse& response) = 0;
    virtual void OnServerError(const CResponse& response) = 0;
    // reason: what went wrong in plain words, when the browser knows.
    virtual void OnNavigationError(const QString& url, qint32 statusCode, const QString& reason) = 0;
    // "Automatically adjust block size" is exactly 1.
    [[nodiscard]] virtual bool IsAutoAdjustBlockSize() const = 0;
};
