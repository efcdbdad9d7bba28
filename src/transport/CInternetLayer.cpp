#include "transport/CInternetLayer.h"

#include "app/StringIds.h"
#include "log/CLogger.h"
#include "protocol/CControllerLayer.h"
#include "protocol/CRequest.h"
#include "protocol/CResponse.h"
#include "protocol/ParseResponse.h"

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
    theLogger.LogRequest(levelDebug, *request);
    QByteArray headers;
    QByteArray& body = BodyBuffer(request->GetLength());
    request->Encode(body.data(), headers);
    const QString url = request->m_serverUrl + request->m_scriptPath;
    request.reset(); // the block it held is in the body now; free it before posting
    m_busy = true;
    m_browser->Navigate(url, body, headers);
}

// A buffer of exactly length bytes that nobody else holds. Only a buffer whose sole
// owner is this layer is written again: the browser keeps its own reference for as
// long as it might still read the body it was given.
QByteArray& CInternetLayer::BodyBuffer(quint32 length)
{
    const auto size = qsizetype(length);
    for (QByteArray& body : m_bodies) {
        if (body.isDetached() && body.capacity() >= size) {
            body.resize(size);
            return body;
        }
    }
    for (QByteArray& body : m_bodies) {
        if (body.isNull() || body.isDetached()) {
            // While the rate of a run rises, every block is larger than the last; room
            // to double costs nothing until it is written.
            body = QByteArray();
            body.reserve(2 * size);
            body.resize(size);
            return body;
        }
    }
    // Both still with the browser: this one goes out of the pool.
    m_bodies.back() = QByteArray(size, Qt::Uninitialized);
    return m_bodies.back();
}

void CInternetLayer::ReleaseBodies()
{
    for (QByteArray& body : m_bodies)
        body = QByteArray();
}

void CInternetLayer::Reset()
{
    m_busy = false;
    m_browser->Stop();
    m_pendingRequests.clear();
    ReleaseBodies();
}

void CInternetLayer::OnDocumentComplete(const CLoadedPage& page)
{
    CResponse response;
    ParseResponse(page, response);
    theLogger.LogResponse(levelDebug, response);
    // Still busy here: whatever the controller sends from inside OnResponse waits in
    // the queue and goes out right after.
    if (m_controller)
        m_controller->OnResponse(response);
    m_busy = false;
    if (m_pendingRequests.empty()) {
        ReleaseBodies(); // between runs the memory goes back
        return;
    }
    std::unique_ptr<CRequest> next = std::move(m_pendingRequests.front());
    m_pendingRequests.pop_front();
    Navigate(std::move(next));
}

void CInternetLayer::OnNavigateError(const QString& url, qint32 statusCode)
{
    theLogger.Log(levelError, IDS_LOG_NAVIGATE_ERROR, statusCode);
    if (m_controller)
        m_controller->OnNavigateError(url, statusCode);
}
