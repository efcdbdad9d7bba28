#pragma once

#include "protocol/CRequestBody.h"
#include "transport/CSessionCredentials.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <memory>

typedef void CURL;
struct curl_slist;

// One transfer's easy handle: the options every request shares, the request's own
// (address, proxy, method, header lines, credentials), and the callbacks that feed it
// the body and take in the answer; a driver of the multi handle runs it. The handle
// lives as long as this object and serves one request after the other, since libcurl
// keeps the session cookies in it (transfers that are to share cookies would need a
// share handle of libcurl).
class CCurlTransfer final
{
public:
    // Bytes of one answer read at most; more ends the transfer with a write error.
    static constexpr qint64 MaximumAnswerBytes = 4 * 1024 * 1024;

    // The answer as it arrives, reset at every status line.
    struct CAnswer
    {
        QByteArray statusLine;
        QByteArray location;
        QList<QByteArray> challenges; // WWW-Authenticate or Proxy-Authenticate values
        QByteArray retryAfter;
        QByteArray body;
    };
    // What the transfer said about itself when it ended, read before the handle is reused.
    struct CInfo
    {
        long status = 0;
        long connectStatus = 0; // the proxy's answer to CONNECT, for https through a proxy
        long serverMethods = 0; // the schemes the server offered that we accept
        long proxyMethods = 0;  // the same for the proxy
        QByteArray contentType;
    };

    CCurlTransfer();
    ~CCurlTransfer();
    CCurlTransfer(const CCurlTransfer&) = delete;
    CCurlTransfer& operator=(const CCurlTransfer&) = delete;

    [[nodiscard]] CURL* Handle() const { return m_easy; }

    // Sets up the next request: a POST of body, or a GET. proxy is the desktop's proxy;
    // empty, libcurl takes the proxy from the environment itself.
    void PreparePost(const QUrl& url, const QByteArray& proxy, const QByteArray& headers,
                     const CRequestBody& body);
    void PrepareGet(const QUrl& url, const QByteArray& proxy, const QByteArray& headers);
    void SetCredentials(CSessionCredentials::Party party,
                        const CSessionCredentials::CCredentials& credentials);
    // libcurl's copies of the credentials live only as long as the transfer that uses them.
    void ClearCredentials();
    // Lets go of the body and the answer.
    void Release();

    [[nodiscard]] const CAnswer& Answer() const { return m_answer; }
    [[nodiscard]] CInfo ReadInfo() const;
    // What went wrong in libcurl's own words, from its error buffer; may be empty.
    [[nodiscard]] QString ErrorText() const;
    // Bytes sent and received so far by the request in flight.
    [[nodiscard]] qint64 BytesMoved() const;
    // Bytes of the request in flight that have reached the other end so far.
    [[nodiscard]] qint64 BytesSent() const;
    // Bytes of the request body sent so far, and the body's size.
    [[nodiscard]] qint64 BodyBytesSent() const;
    [[nodiscard]] qint64 BodySize() const { return m_body.Size(); }
    // libcurl's send-speed limit, 0 for none: applies to the transfer under way at once.
    // The pieces the body is read in follow it from the next request on.
    void SetSendRateLimit(quint64 bytesPerSecond);
    // The size of those pieces under a limit: about a thirtieth of a second's worth.
    [[nodiscard]] static long UploadPieceBytes(quint64 bytesPerSecond);

private:
    friend struct CCurlTransferCallbacks;

    void SetUpHandle();
    void SetUpCallbacks();
    void Prepare(const QUrl& url, const QByteArray& proxy);
    void SetRequestHeaders(const QByteArray& headers, bool posting);
    [[nodiscard]] qint64 BytesNotYetDelivered() const;

    std::size_t OnHeader(const char* data, std::size_t size);
    std::size_t OnWrite(const char* data, std::size_t size);
    std::size_t OnRead(char* out, std::size_t size);
    int OnSeek(qint64 offset, int origin);

    CURL* m_easy = nullptr;
    curl_slist* m_headerList = nullptr;
    std::unique_ptr<char[]> m_errorText; // libcurl's error buffer
    CRequestBody m_body;
    qint64 m_readOffset = 0;
    quint64 m_sendRateLimit = 0;
    CAnswer m_answer;
    qint64 m_socket = -1; // the connection's socket, while libcurl has one open
};
