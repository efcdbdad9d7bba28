#pragma once

#include <QtGlobal>

// Hears the bytes of a file range as a request body reads them for sending, so that
// they can be hashed on their way out instead of being read a second time. A range may
// be read more than once (libcurl rewinds a body to send it again after a redirect or a
// demand for credentials): a read at the range's first byte starts it over.
class IFileRangeObserver
{
public:
    virtual ~IFileRangeObserver() = default;
    // count bytes of the file from fileOffset on, exactly as they go out.
    virtual void OnFileRead(qint64 fileOffset, const char* bytes, qint64 count) = 0;
};
