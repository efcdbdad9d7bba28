#pragma once

#include "strings/CText.h"

#include <QString>
#include <QtGlobal>

class CResponse;

// What hears how each request through an IRequestChannel ended.
class IResponseSink
{
public:
    // Navigation errors the controller acts on: the server refused the request as too
    // large, and the browser could not read the whole body (its file became shorter).
    static constexpr qint32 StatusRequestTooLarge = 413;
    static constexpr qint32 StatusBodyShortened = -14;

    virtual ~IResponseSink() = default;
    virtual void OnResponse(const CResponse& response) = 0;
    // The request never got an answer page: an HTTP status of 400 or more, or one of the
    // browser's own negative failure codes; reason says why in plain words.
    virtual void OnNavigateError(const QString& url, qint32 statusCode, const CText& reason) = 0;
};
