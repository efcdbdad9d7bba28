#pragma once

#include "transport/CProxyRoutes.h"
#include "transport/IWebBrowser.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include "strings/CText.h"

#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>

typedef void CURL;
typedef void CURLM;
struct curl_slist;
class QSocketNotifier;

// The browser component on libcurl: posts the body with its header line, follows
// redirects that do not lower security, uses the environment's or else the desktop's
// proxy, keeps session cookies in memory, asks the user for HTTP credentials, verifies
// TLS certificates, ends a request that makes no progress, and reads the span elements
// of the answer page.
//
// It runs on the thread that owns it, inside that thread's event loop: libcurl's multi
// interface tells which sockets to watch and when to wake it up, a socket notifier per
// socket and one timer do the watching, and every event reaches the caller from the
// event loop. One transfer handle and one multi handle serve every request, so that a
// connection the server keeps open is used again.
//
// Redirects are followed here rather than by libcurl: libcurl either repeats a POST
// after every kind of redirect or after none, while a browser repeats it (with the same
// body) only after 307 and 308 and continues with a GET after 301, 302 and 303. The
// rules: at most MaximumRedirects, only to http and https, never from https to http.
class CCurlBrowser final : public QObject, public IWebBrowser
{
    Q_OBJECT

public:
    // The status codes of navigation errors that are not HTTP errors, one per failure
    // class; HTTP errors carry the HTTP status (400 and up) instead. The one table of
    // them is FailureTable in the .cpp file, with the libcurl results each stands for.
    enum FailureCode : qint32
    {
        failureGeneric = -1,           // anything not listed
        failureConnectionRefused = -2, // nobody listens at the server's port
        failureConnectionClosed = -3,  // the connection broke before the answer was whole
        failureHostNotFound = -4,      // the server's name does not resolve
        failureTimeout = -5,           // less than 1 byte a second for the stall time
        failureTls = -6,               // the secure connection could not be set up
        failureTemporaryNetwork = -7,  // the local network is not usable right now
        failureProxy = -8,             // the proxy is unreachable or refused the request
        failureProtocol = -9,          // no valid HTTP answer, or no http(s) address
        failureRedirect = -10,         // a redirect not followed, or too many of them
        failureAuthentication = -11,   // an authentication method failed locally
        failureAnswerTooLarge = -12,   // the answer went past MaximumAnswerBytes
        failureCertificate = -13,      // the server's certificate is not trusted
        // A file range of the body could not be read whole: the file has become shorter
        // since the body was built (or reading it failed). The request was cut off before
        // its end, so the server got no complete request; the file is what failed.
        failureBodyShortened = -14,
    };

    // Asks the user for a user name and password for host, which asked for them for
    // realm; false when the user refuses. It may run a modal dialog.
    using CredentialsPrompt =
        std::function<bool(const QString& host, const QString& realm, QString& user, QString& password)>;

    // A request with less than 1 byte a second of progress over this long ends as failureTimeout.
    static constexpr int DefaultStallTimeoutMs = 60000;
    // Redirects followed for one navigation before it ends as failureRedirect.
    static constexpr int MaximumRedirects = 20;
    // Bytes of one answer read at most; more ends the navigation as failureAnswerTooLarge.
    static constexpr qint64 MaximumAnswerBytes = 4 * 1024 * 1024;

    explicit CCurlBrowser(CredentialsPrompt askCredentials = {}, QObject* parent = nullptr);
    ~CCurlBrowser() override;
    Q_DISABLE_COPY_MOVE(CCurlBrowser)

    void SetEventSink(IWebBrowserEvents* sink) override { m_sink = sink; }
    void Navigate(const QString& url, const CRequestBody& postData, const QByteArray& headers) override;
    void Stop() override;

    void SetStallTimeout(int milliseconds);

private:
    friend struct CCurlCallbacks;
    struct CTransferInfo; // what a transfer said about itself when it ended

    struct CCredentials
    {
        QString user;
        QString password;
        long methods = 0; // the schemes the server offered that we accept
    };
    struct CSocketWatch
    {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    // The answer as it arrives, reset at every status line.
    struct CAnswer
    {
        QByteArray statusLine;
        QByteArray location;
        QList<QByteArray> challenges; // WWW-Authenticate or Proxy-Authenticate values
        QByteArray body;
    };

    void SetUpHandles();
    // Sends the navigation's request to m_url: posts the body, or asks with a GET once a
    // redirect has turned the navigation into one.
    void Send();
    void SetRequestHeaders();
    void SetCredentials();
    void ClearCredentials();

    // libcurl's callbacks, reached through the trampolines of CCurlCallbacks.
    int OnSocket(qintptr socket, int what);
    void Watch(QSocketNotifier*& notifier, qintptr socket, int type, bool enabled);
    void OnCurlTimer(long timeoutMs);
    std::size_t OnHeader(const char* data, std::size_t size);
    std::size_t OnWrite(const char* data, std::size_t size);
    std::size_t OnRead(char* out, std::size_t size);
    int OnSeek(qint64 offset, int origin);

    void OnCurlTimeout() { DriveCurl(-1, 0); }
    // Lets libcurl work on a socket that is ready (or on its timeouts, for socket -1)
    // and takes in a transfer that has ended.
    void DriveCurl(qintptr socket, int direction);
    void OnTransferDone(int result);
    [[nodiscard]] CTransferInfo ReadTransferInfo() const;
    void OnAnswer(const CTransferInfo& info);
    void FollowRedirect(int status);
    void OnFailure(int result, const CTransferInfo& info);
    void OnTunnelRefused(int proxyStatus, long proxyMethods);
    [[nodiscard]] QUrl RedirectTarget(int status) const;
    [[nodiscard]] CText RedirectFailureReason() const;
    // Asks for credentials after a 401 or 407 that demands them; false when the
    // navigation ends with that status instead.
    bool AskForCredentials(int status, long offeredMethods);
    void OnCredentialsAnswer(quint64 navigation, int status, long methods, const QString& key,
                             const QString& host, const QString& realm, const CText& reason);
    void StartStallClock();
    void CheckProgress();

    [[nodiscard]] static QString OriginOf(const QUrl& url);
    [[nodiscard]] QString HttpReason(int status) const;
    [[nodiscard]] static QString StandardPhrase(int status);

    // End the navigation: let go of the transfer and the body, then deliver the event
    // from the event loop.
    void Finish(const CLoadedPage& page);
    void Fail(qint32 statusCode, const CText& reason);
    void Deliver(quint64 navigation, std::function<void(IWebBrowserEvents&)> event);
    // Lets go of the transfer in flight and of everything the navigation holds.
    void Release();
    void DetachTransfer();

    CredentialsPrompt m_askCredentials;
    IWebBrowserEvents* m_sink = nullptr;
    CURLM* m_multi = nullptr;
    CURL* m_easy = nullptr;
    curl_slist* m_headerList = nullptr;
    std::unique_ptr<char[]> m_errorText; // libcurl's error buffer
    std::map<qintptr, CSocketWatch> m_sockets;
    QTimer m_curlTimer;
    bool m_attached = false; // the transfer handle is in the multi handle

    // The navigation in progress: kept for a redirect or a demand for credentials that
    // sends it again.
    quint64 m_navigation = 0; // counts navigations, so that a late callback knows its own
    bool m_active = false;
    CRequestBody m_postData;
    QByteArray m_headers;
    QUrl m_url; // the address of the request in flight
    int m_nRedirects = 0;
    bool m_bPosting = false; // still a POST: no 301, 302 or 303 on the way so far
    qint64 m_readOffset = 0;
    CProxyRoutes m_proxyRoutes;
    CProxyRoutes::Route m_route; // of the request in flight
    bool m_serverCredentialsSent = false;
    bool m_proxyCredentialsSent = false;
    CAnswer m_answer;

    // Credentials the user gave, by origin (server) or proxy address, for this session
    // only; and the ones just refused, while the user is asked again.
    QHash<QString, CCredentials> m_serverCredentials;
    QHash<QString, CCredentials> m_proxyCredentials;
    CCredentials m_refused;
    bool m_hasRefused = false;

    // The stall clock: the request's byte count, sampled every tenth of the stall time.
    int m_stallTimeoutMs = DefaultStallTimeoutMs;
    QTimer m_progressTimer;
    QList<qint64> m_progressSamples;
};
