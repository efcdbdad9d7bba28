#pragma once

#include <QString>
#include <QtGlobal>

class CResponse;

// What hears how each request through an IRequestChannel ended.
class IResponseSink
{
public:
    virtual ~IResponseSink() = default;
    virtual void OnResponse(const CResponse& response) = 0;
    // The request never got an answer page: an HTTP status of 400 or more, or one of the
    // browser's own negative failure codes; reason says why in plain words.
    virtual void OnNavigateError(const QString& url, qint32 statusCode, const QString& reason) = 0;
};
