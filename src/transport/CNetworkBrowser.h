#pragma once

#include "transport/IWebBrowser.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class CBodyDevice;
class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

// The browser component on Qt Network: posts the body with its header line, follows
// redirects that do not lower security, uses the system proxy, keeps session cookies
// in memory, asks the user for HTTP credentials, verifies TLS certificates, and
// reads the span elements of the answer page.
//
// Redirects are followed here rather than by Qt: Qt 6.4 sends a body read from a
// device again without its first 16 KiB after a 307 or 308. As browsers do, a 307 or
// 308 repeats the request as it is (a POST with the same body); 301, 302 and 303
// continue with a GET, and so does every redirect after them.
class CNetworkBrowser final : public QObject, public IWebBrowser
{
    Q_OBJECT

public:
    // Status codes of navigation errors that are not HTTP errors, one per failure class.
    enum FailureCode : qint32 {
        failureGeneric = -1,
        failureConnectionRefused = -2,
        failureConnectionClosed = -3,
        failureHostNotFound = -4,
        failureTimeout = -5,
        failureTls = -6,
        failureTemporaryNetwork = -7,
        failureProxy = -8,
        failureProtocol = -9,
        failureRedirect = -10,
        failureAuthentication = -11,
        failureAnswerTooLarge = -12,
    };

    // A request that shows no progress for this long ends as failureTimeout.
    static constexpr int DefaultStallTimeoutMs = 60000;
    // Answers are a few hundred bytes; anything beyond this is not read but ends the
    // navigation as failureAnswerTooLarge, so that a runaway server cannot fill memory.
    static constexpr qint64 MaximumAnswerBytes = 4 * 1024 * 1024;
    // Redirects followed for one navigation before it ends as failureRedirect.
    static constexpr int MaximumRedirects = 20;

    // askCredentials may be empty: a server that demands a login then refuses the request.
    explicit CNetworkBrowser(CredentialsPrompt askCredentials = {}, QObject* parent = nullptr);
    ~CNetworkBrowser() override;
    Q_DISABLE_COPY_MOVE(CNetworkBrowser)

    void SetEventSink(IWebBrowserEvents* sink) override { m_sink = sink; }
    void Navigate(const QString& url, const CRequestBody& postData, const QByteArray& headers) override;
    void Stop() override;

    void SetStallTimeout(int milliseconds) { m_stallTimer.setInterval(milliseconds); }
    [[nodiscard]] static qint32 FailureCodeFor(int networkError);

private:
    // Posts the navigation's body to url, or asks for url with a GET once a redirect
    // has turned the navigation into one.
    void Send(const QUrl& url);
    // The address a redirect answer leads to, or an empty one when it must not be followed.
    [[nodiscard]] QUrl RedirectTarget(const QNetworkReply& reply) const;
    void OnFinished();
    void OnStalled();
    void OnDownloadProgress(qint64 received, qint64 total);
    // Ends the navigation in flight with a failure of this browser's own.
    void Fail(qint32 code);
    void OnAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    // Lets go of the reply in flight and of everything the navigation holds.
    void Release();
    void DropReply();

    CredentialsPrompt m_askCredentials;
    IWebBrowserEvents* m_sink = nullptr;
    QNetworkAccessManager* m_manager;
    QPointer<QNetworkReply> m_reply;
    QPointer<CBodyDevice> m_body; // the reply's upload, a child of the reply
    // The navigation in progress: kept for a redirect that posts it again.
    CRequestBody m_postData;
    QByteArray m_headers;
    int m_nRedirects = 0;
    bool m_bPosting = false; // still a POST: no 301, 302 or 303 on the way so far
    QTimer m_stallTimer;
};
