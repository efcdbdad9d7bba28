#pragma once

#include <QString>

class CFileDescriptor;

// What the upload controller asks of the queue: the next file to send, and where the
// files it sends have got to.
class IUploadFiles
{
public:
    virtual ~IUploadFiles() = default;
    // The first entry that is new, or partly sent with bytes left; null when there is
    // none. It becomes the current file.
    [[nodiscard]] virtual CFileDescriptor* NextFileToUpload() = 0;
    // The file a run is at, until it is removed or the next one is asked for.
    [[nodiscard]] virtual CFileDescriptor* CurrentFile() const = 0;
    // The counts of file changed: its state follows them.
    virtual void UpdateFileState(CFileDescriptor* file) = 0;
    // The file cannot be sent; text says why.
    virtual void OnFileError(CFileDescriptor* file, const QString& text) = 0;
};
