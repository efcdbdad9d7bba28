#pragma once

#include "strings/CText.h"

#include "protocol/CRequestBody.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One span element of a loaded page: its id attribute and its rendered text.
struct CSpanElement
{
    QString m_strId;
    QString m_strText;

    [[nodiscard]] bool operator==(const CSpanElement& other) const
    {
        return m_strId == other.m_strId && m_strText == other.m_strText;
    }
    [[nodiscard]] bool operator!=(const CSpanElement& other) const { return !(*this == other); }
};

// How far the body of the request in flight has gone out.
struct CBodyProgress
{
    qint64 m_nSent = 0;
    qint64 m_nSize = 0; // 0 when no request is in flight
};

// A page that has loaded: its final address and its span elements in document order.
struct CLoadedPage
{
    QString m_strUrl;
    QList<CSpanElement> m_spans;
};

// What the browser reports back. Exactly one of the two calls follows each Navigate,
// unless Stop abandons the navigation first.
class IWebBrowserEvents
{
public:
    virtual ~IWebBrowserEvents() = default;
    virtual void OnDocumentComplete(const CLoadedPage& page) = 0;
    // statusCode is the HTTP status (400 and up) or a negative code of the browser's
    // failure table; reason says what went wrong in plain words, for the user.
    virtual void OnNavigateError(const QString& url, qint32 statusCode, const CText& reason) = 0;
};

// The browser component: posts a body with a header line to an address and reports
// the loaded page or an error. Events are delivered later through the event loop,
// never from inside Navigate.
class IWebBrowser
{
public:
    virtual ~IWebBrowser() = default;
    virtual void SetEventSink(IWebBrowserEvents* sink) = 0;
    // headers holds header lines, each ending in a line feed. The browser may keep
    // the body's pieces (and so the memory they share) until its event for this
    // navigation has been delivered or Stop has been called, not longer.
    virtual void Navigate(const QString& url, const CRequestBody& postData, const QByteArray& headers) = 0;
    // Abandons the navigation in flight; no event follows for it.
    virtual void Stop() = 0;
    // Bytes of the navigation's request that have left so far; -1 when none runs or
    // the browser cannot tell.
    [[nodiscard]] virtual qint64 BytesSent() const { return -1; }
    // What the answer of the last navigation that failed asked for in Retry-After, in
    // milliseconds; -1 when it said nothing.
    [[nodiscard]] virtual qint64 RetryAfterMs() const { return -1; }
    // The most bytes a second a request body goes out at, 0 for no limit: at once for the
    // request in flight, and for every one after it.
    virtual void SetSendRateLimit(quint64 bytesPerSecond) = 0;
    // What of the body of the request in flight has gone out so far.
    [[nodiscard]] virtual CBodyProgress BodyProgress() const = 0;
};
