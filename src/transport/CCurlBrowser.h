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
// proxy, keeps session cookies in memory, asks the user for HTTP credentials, verifies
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

    // Asks the user for a user name and password for host, which asked for them for
    // realm; false when the user refuses. It may run a modal dialog.
    using CredentialsPrompt =
        std::function<bool(const QString& host, const QString& realm, QString& user, QString& password)>;

    // A request with less than 1 byte a second of progress over this long ends as failureTimeout.
    static constexpr int DefaultStallTimeoutMs = CStallClock::DefaultTimeoutMs;
    // Redirects followed for one navigation before it ends as failureRedirect.
    static constexpr int MaximumRedirects = CRedirectRule::MaximumRedirects;
    // Bytes of one answer read at most; more ends the navigation as failureAnswerTooLarge.
    static constexpr qint64 MaximumAnswerBytes = CCurlTransfer::MaximumAnswerBytes;

    explicit CCurlBrowser(CredentialsPrompt askCredentials = {}, QObject* parent = nullptr);
    ~CCurlBrowser() override;
    Q_DISABLE_COPY_MOVE(CCurlBrowser)

    void SetEventSink(IWebBrowserEvents* sink) override { m_sink = sink; }
    void Navigate(const QString& url, const CRequestBody& postData, const QByteArray& headers) override;
    void Stop() override;
    void SetSendRateLimit(quint64 bytesPerSecond) override { m_transfer.SetSendRateLimit(bytesPerSecond); }
    [[nodiscard]] CBodyProgress BodyProgress() const override;

    void SetStallTimeout(int milliseconds) { m_stallClock.SetTimeout(milliseconds); }

private:
    // A question for credentials, put to the user from the event loop.
    struct CQuestion
    {
        quint64 navigation = 0;
        int status = 0; // 401 or 407, which the navigation ends with when it goes unanswered
        CSessionCredentials::Party party = CSessionCredentials::Party::Server;
        long methods = 0;
        QString key; // what the credentials are kept under
        QString host;
        QString realm;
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
    void OnCredentialsAnswer(const CQuestion& question);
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

    CredentialsPrompt m_askCredentials;
    IWebBrowserEvents* m_sink = nullptr;
    // The driver goes after the transfer: closing the kept connections comes last.
    CCurlMultiDriver m_driver;
    CCurlTransfer m_transfer;

    // The navigation in progress: kept for a redirect or a demand for credentials that
    // sends it again.
    quint64 m_navigation = 0; // counts navigations, so that a late callback knows its own
    bool m_active = false;
    CRequestBody m_postData;
    QByteArray m_headers;
    QUrl m_url; // the address of the request in flight
    int m_nRedirects = 0;
    bool m_bPosting = false; // still a POST: no 301, 302 or 303 on the way so far
    CProxyRoutes m_proxyRoutes;
    CProxyRoutes::Route m_route; // of the request in flight

    CSessionCredentials m_credentials;

    // The stall clock, sampled every tenth of the stall time while a transfer runs.
    CStallClock m_stallClock;
    QTimer m_stallTimer;
};
