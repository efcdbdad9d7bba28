#pragma once

#include "transport/IWebBrowser.h"

#include <QByteArray>

#include <deque>
#include <memory>

class CControllerLayer;
class CRequest;

// Carries the requests to the server through the browser component, one at a
// time: requests that arrive while one is in flight wait, oldest first.
class CInternetLayer final : public IWebBrowserEvents
{
public:
    explicit CInternetLayer(std::unique_ptr<IWebBrowser> browser);
    ~CInternetLayer() override;
    CInternetLayer(const CInternetLayer&) = delete;
    CInternetLayer& operator=(const CInternetLayer&) = delete;

    void SetController(CControllerLayer* controller) { m_controller = controller; }

    // Takes the request over and posts it now, or after the requests before it.
    void SendRequest(std::unique_ptr<CRequest> request);
    // Forgets the request in flight, stops the browser and drops every waiting request.
    void Reset();

    [[nodiscard]] bool IsBusy() const { return m_busy; }
    [[nodiscard]] std::size_t PendingCount() const { return m_pendingRequests.size(); }

    void OnDocumentComplete(const CLoadedPage& page) override;
    void OnNavigateError(const QString& url, qint32 statusCode, const QString& reason) override;

private:
    void Navigate(std::unique_ptr<CRequest> request);

    std::unique_ptr<IWebBrowser> m_browser;
    CControllerLayer* m_controller = nullptr;
    // Everything runs on the one GUI thread, and the browser reports only through the
    // event loop, so a flag is enough to keep a single request in flight.
    bool m_busy = false;
    std::deque<std::unique_ptr<CRequest>> m_pendingRequests; // oldest at the front
};
