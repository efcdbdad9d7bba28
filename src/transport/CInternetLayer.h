#pragma once

#include "protocol/IRequestChannel.h"
#include "transport/IWebBrowser.h"

#include <QByteArray>

#include <deque>
#include <memory>

class CRequest;
class IResponseSink;

// Carries the requests to the server through the browser component, one at a
// time: requests that arrive while one is in flight wait, oldest first. Turns each
// loaded page into an answer for the sink.
class CInternetLayer final : public IRequestChannel, public IWebBrowserEvents
{
public:
    explicit CInternetLayer(std::unique_ptr<IWebBrowser> browser);
    ~CInternetLayer() override;
    CInternetLayer(const CInternetLayer&) = delete;
    CInternetLayer& operator=(const CInternetLayer&) = delete;

    void SetSink(IResponseSink* sink) { m_sink = sink; }

    void SendRequest(std::unique_ptr<CRequest> request) override;
    // Also stops the browser.
    void Reset() override;
    [[nodiscard]] qint64 BytesSentInFlight() const override { return m_busy ? m_browser->BytesSent() : -1; }
    [[nodiscard]] qint64 RetryAfterMs() const override { return m_browser->RetryAfterMs(); }

    [[nodiscard]] bool IsBusy() const { return m_busy; }
    // The most bytes a second request bodies go out at, 0 for no limit; at once.
    void SetSendRateLimit(quint64 bytesPerSecond) { m_browser->SetSendRateLimit(bytesPerSecond); }
    // Bytes of the body of the request in flight that have not gone out yet.
    [[nodiscard]] quint64 UnsentBodyBytes() const;
    [[nodiscard]] std::size_t PendingCount() const { return m_pendingRequests.size(); }

    void OnDocumentComplete(const CLoadedPage& page) override;
    void OnNavigateError(const QString& url, qint32 statusCode, const CText& reason) override;

private:
    void Navigate(std::unique_ptr<CRequest> request);
    void SendNextWaiting();

    std::unique_ptr<IWebBrowser> m_browser;
    IResponseSink* m_sink = nullptr;
    // Everything runs on the one GUI thread, and the browser reports only through the
    // event loop, so a flag is enough to keep a single request in flight.
    bool m_busy = false;
    std::deque<std::unique_ptr<CRequest>> m_pendingRequests; // oldest at the front
};
