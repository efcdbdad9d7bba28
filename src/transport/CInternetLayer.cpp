#include "transport/CInternetLayer.h"

#include "strings/StringIds.h"
#include "log/CLogger.h"
#include "protocol/CRequest.h"
#include "protocol/CResponse.h"
#include "protocol/IResponseSink.h"
#include "transport/ParseResponse.h"

CInternetLayer::CInternetLayer(std::unique_ptr<IWebBrowser> browser) : m_browser(std::move(browser))
{
    m_browser->SetEventSink(this);
}

CInternetLayer::~CInternetLayer()
{
    m_browser->SetEventSink(nullptr);
    m_browser->Stop();
}

void CInternetLayer::SendRequest(std::unique_ptr<CRequest> request)
{
    if (m_busy)
        m_pendingRequests.push_back(std::move(request));
    else
        Navigate(std::move(request));
}

void CInternetLayer::Navigate(std::unique_ptr<CRequest> request)
{
    theLogger.LogDump(levelDebug, *request);
    QByteArray headers;
    const CRequestBody body = request->EncodeBody(headers);
    const QString url = request->m_serverUrl + request->m_scriptPath;
    request.reset(); // the body shares the block; nothing else should hold it
    m_busy = true;
    m_browser->Navigate(url, body, headers);
}

quint64 CInternetLayer::UnsentBodyBytes() const
{
    if (!m_busy)
        return 0;
    const CBodyProgress progress = m_browser->BodyProgress();
    return progress.m_nSize > progress.m_nSent ? quint64(progress.m_nSize - progress.m_nSent) : 0;
}

void CInternetLayer::Reset()
{
    m_busy = false;
    m_browser->Stop();
    m_pendingRequests.clear();
}

void CInternetLayer::OnDocumentComplete(const CLoadedPage& page)
{
    CResponse response;
    ParseResponse(page, response);
    theLogger.LogDump(levelDebug, response);
    // Still busy here: whatever the sink sends from inside OnResponse waits in
    // the queue and goes out right after.
    if (m_sink)
        m_sink->OnResponse(response);
    SendNextWaiting();
}

void CInternetLayer::SendNextWaiting()
{
    m_busy = false;
    if (m_pendingRequests.empty())
        return;
    std::unique_ptr<CRequest> next = std::move(m_pendingRequests.front());
    m_pendingRequests.pop_front();
    Navigate(std::move(next));
}

void CInternetLayer::OnNavigateError(const QString& url, qint32 statusCode, const CText& reason)
{
    theLogger.Log(levelError, IDS_LOG_NAVIGATE_ERROR, statusCode);
    if (!reason.IsEmpty())
        theLogger.Log(levelError, IDS_LOG_NAVIGATE_REASON, reason.English());
    // The sink either resets the channel (the run ends) or sends again (a block that was
    // too large goes again smaller); what waits then goes out as after an answer.
    if (m_sink)
        m_sink->OnNavigateError(url, statusCode, reason);
    SendNextWaiting();
}
