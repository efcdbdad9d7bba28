#pragma once

#include "transport/CCurlMultiDriver.h"
#include "transport/CCurlTransfer.h"
#include "transport/CFailureTable.h"
#include "transport/CProxyRoutes.h"
#include "transport/CRedirectRule.h"
#include "transport/CSessionCredentials.h"
#include "transport/CStallClock.h"
#include "transport/IWebBrowser.h"

#include "strings/CText.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

// The browser component on libcurl: posts the body with its header line, follows
// redirects that do not lower security, uses the environment's or else the desktop's
// proxy, keeps session cookies in memory, asks for HTTP credentials (CredentialsSource), verifies
// TLS certificates, ends a request that makes no progress, and reads the span elements
// of the answer page.
//
// It runs on the thread that owns it, inside that thread's event loop, through a driver
// of libcurl's multi interface; every event reaches the caller from the event loop. One
// transfer handle and one multi handle serve every request, so that a connection the
// server keeps open is used again.
//
// What it keeps itself is the navigation: one request after the other for the same
// Navigate, as redirects (CRedirectRule) and demands for credentials (CSessionCredentials)
// ask, until it finishes or fails with a code of the failure table (CFailureTable).
class CCurlBrowser final : public QObject, public IWebBrowser
{
    Q_OBJECT

public:
    // The status codes of navigation errors that are not HTTP errors, one per failure
    // class; HTTP errors carry the HTTP status (400 and up) instead. The one table of
    // them is CFailureTable, with the libcurl results each stands for.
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

    // A demand for credentials, put to whoever gives them: the user, or what the program
    // keeps for the user.
    struct CCredentialsQuestion
    {
        QString key;   // what they are kept under: a server's origin, or a proxy's address
        QString host;  // the server's or the proxy's host name
        QString realm; // as the server names what it protects
        bool proxy = false;
        // The credentials sent with the request met this demand: they are wrong, and
        // giving the same ones again ends the navigation.
        bool refused = false;
    };
    // To be called once: answered false when there are none to give.
    using CredentialsAnswer = std::function<void(bool answered, CSessionCredentials::CCredentials&& given)>;
    // Answers the question now or later (it may run a modal dialog or wait for a keyring).
    using CredentialsSource =
        std::function<void(const CCredentialsQuestion& question, CredentialsAnswer answer)>;

    // A request with less than 1 byte a second of progress over this long ends as failureTimeout.
    static constexpr int DefaultStallTimeoutMs = CStallClock::DefaultTimeoutMs;
    // Redirects followed for one navigation before it ends as failureRedirect.
    static constexpr int MaximumRedirects = CRedirectRule::MaximumRedirects;
    // Bytes of one answer read at most; more ends the navigation as failureAnswerTooLarge.
    static constexpr qint64 MaximumAnswerBytes = CCurlTransfer::MaximumAnswerBytes;

    explicit CCurlBrowser(CredentialsSource credentials = {}, QObject* parent = nullptr);
    ~CCurlBrowser() override;
    Q_DISABLE_COPY_MOVE(CCurlBrowser)

    void SetEventSink(IWebBrowserEvents* sink) override { m_sink = sink; }
    void Navigate(const QString& url, const CRequestBody& postData, const QByteArray& headers) override;
    void Stop() override;
    [[nodiscard]] qint64 BytesSent() const override { return m_active ? m_transfer.BytesSent() : -1; }
    [[nodiscard]] qint64 RetryAfterMs() const override { return m_retryAfterMs; }
    void SetSendRateLimit(quint64 bytesPerSecond) override { m_transfer.SetSendRateLimit(bytesPerSecond); }
    [[nodiscard]] CBodyProgress BodyProgress() const override;

    void SetStallTimeout(int milliseconds) { m_stallClock.SetTimeout(milliseconds); }

private:
    // A question for credentials, put from the event loop.
    struct CQuestion
    {
        CCredentialsQuestion asked;
        quint64 navigation = 0;
        int status = 0; // 401 or 407, which the navigation ends with when it goes unanswered
        CSessionCredentials::Party party = CSessionCredentials::Party::Server;
        long methods = 0;
        CText reason;
    };

    // Sends the navigation's request to m_url: posts the body, or asks with a GET once a
    // redirect has turned the navigation into one.
    void Send();
    void SetCredentials();

    void OnTransferDone(int result);
    void OnAnswer(const CCurlTransfer::CInfo& info);
    void FollowRedirect(int status);
    void OnFailure(int result, const CCurlTransfer::CInfo& info);
    [[nodiscard]] CFailureTable::Situation SituationOf(int result, const CCurlTransfer::CInfo& info) const;
    // Asks for credentials after a 401 or 407 that demands them; false when the
    // navigation ends with that status instead.
    bool AskForCredentials(int status, long offeredMethods);
    [[nodiscard]] CQuestion QuestionFor(int status, long offeredMethods) const;
    void PutQuestion(const CQuestion& question);
    void OnCredentialsAnswer(const CQuestion& question, bool answered,
                             CSessionCredentials::CCredentials&& given);
    void StartStallClock();
    void CheckProgress();

    // End the navigation: let go of the transfer and the body, then deliver the event
    // from the event loop.
    void Finish(const CLoadedPage& page);
    void Fail(qint32 statusCode, const CText& reason);
    void Deliver(quint64 navigation, std::function<void(IWebBrowserEvents&)> event);
    // Lets go of the transfer in flight and of everything the navigation holds.
    void Release();
    void DetachTransfer();

    CredentialsSource m_credentialsSource;
    IWebBrowserEvents* m_sink = nullptr;
    // The driver goes after the transfer: closing the kept connections comes last.
    CCurlMultiDriver m_driver;
    CCurlTransfer m_transfer;

    // The navigation in progress: kept for a redirect or a demand for credentials that
    // sends it again.
    quint64 m_navigation = 0; // counts navigations, so that a late callback knows its own
    bool m_active = false;
    bool m_asking = false; // a question for credentials waits for its answer
    CRequestBody m_postData;
    QByteArray m_headers;
    QUrl m_url; // the address of the request in flight
    int m_nRedirects = 0;
    bool m_bPosting = false; // still a POST: no 301, 302 or 303 on the way so far
    CProxyRoutes m_proxyRoutes;
    CProxyRoutes::Route m_route; // of the request in flight

    CSessionCredentials m_credentials;
    qint64 m_retryAfterMs = -1; // of the last navigation that failed with an HTTP status

    // The stall clock, sampled every tenth of the stall time while a transfer runs.
    CStallClock m_stallClock;
    QTimer m_stallTimer;
};
