#include "transport/CNetworkBrowser.h"

#include "transport/CHtmlSpanReader.h"
#include "transport/CBodyDevice.h"
#include "transport/TcpLowDelay.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>
#include <utility>

CNetworkBrowser::CNetworkBrowser(CredentialsPrompt askCredentials, QObject* parent)
    : QObject(parent), m_askCredentials(std::move(askCredentials)), m_manager(new QNetworkAccessManager(this))
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(m_manager, &QNetworkAccessManager::authenticationRequired, this,
            &CNetworkBrowser::OnAuthenticationRequired);
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(DefaultStallTimeoutMs);
    connect(&m_stallTimer, &QTimer::timeout, this, &CNetworkBrowser::OnStalled);
}

CNetworkBrowser::~CNetworkBrowser()
{
    Stop();
}

void CNetworkBrowser::Navigate(const QString& url, const CRequestBody& postData, const QByteArray& headers)
{
    Stop();
    m_postData = postData;
    m_headers = headers;
    m_nRedirects = 0;
    m_bPosting = true;
    Send(QUrl(url));
}

void CNetworkBrowser::Send(const QUrl& url)
{
    const bool withBody = m_bPosting;
    QNetworkRequest request{url};
    for (const QByteArray& line : m_headers.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        if (!withBody && name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            continue; // describes the body that a GET leaves behind
        request.setRawHeader(name, line.mid(colon + 1).trimmed());
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (withBody) {
        request.setHeader(QNetworkRequest::ContentLengthHeader, m_postData.Size());
        auto* body = new CBodyDevice(m_postData);
        m_reply = m_manager->post(request, body);
        body->setParent(m_reply); // lives as long as the reply that reads it
        m_body = body;
    } else {
        m_reply = m_manager->get(request);
    }
    // A new connection gets the option while it is being set up, which costs the
    // transfer nothing; when its socket did not exist yet then (a host name still being
    // looked up), or the request went out on a kept connection, once the first bytes are
    // on their way. A connection keeps the option for the requests that follow.
    auto pending = std::make_shared<bool>(true);
    connect(m_reply, &QNetworkReply::socketStartedConnecting, this,
            [pending] { *pending = EnableTcpLowDelayForProcess() == 0; });
    connect(m_reply, &QNetworkReply::requestSent, this, [pending] {
        if (std::exchange(*pending, false))
            EnableTcpLowDelayForProcess();
    });
    // Any sign of life restarts the clock; only a silent request times out.
    connect(m_reply, &QNetworkReply::uploadProgress, &m_stallTimer, qOverload<>(&QTimer::start));
    connect(m_reply, &QNetworkReply::downloadProgress, &m_stallTimer, qOverload<>(&QTimer::start));
    connect(m_reply, &QNetworkReply::downloadProgress, this, &CNetworkBrowser::OnDownloadProgress);
    connect(m_reply, &QNetworkReply::finished, this, &CNetworkBrowser::OnFinished);
    m_stallTimer.start();
}

void CNetworkBrowser::Stop()
{
    if (m_reply) {
        m_reply->disconnect(this); // an aborted reply reports nothing
        m_reply->abort();
    }
    Release();
}

void CNetworkBrowser::Release()
{
    m_stallTimer.stop();
    DropReply();
    m_postData = CRequestBody();
    m_headers.clear();
}

void CNetworkBrowser::DropReply()
{
    // The body's memory goes back now, not when the reply is deleted: the block it
    // shares is read again for the next request.
    if (m_body)
        m_body->Release();
    m_body = nullptr;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->disconnect(&m_stallTimer);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}

void CNetworkBrowser::OnFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString url = reply->url().toString();
    IWebBrowserEvents* sink = m_sink;
    if (error == QNetworkReply::NoError && status >= 300 && status < 400) {
        const QUrl target = RedirectTarget(*reply);
        if (target.isValid()) {
            // 307 and 308 keep the method they were given; the others turn it into a GET.
            m_bPosting = m_bPosting && (status == 307 || status == 308);
            DropReply(); // only this reply goes; the navigation and its body stay
            ++m_nRedirects;
            Send(target);
            return;
        }
    }
    if (status >= 400) {
        Release();
        if (sink)
            sink->OnNavigateError(url, status);
    } else if (error != QNetworkReply::NoError) {
        Release();
        if (sink)
            sink->OnNavigateError(url, FailureCodeFor(error));
    } else if (status < 200 || status >= 300) {
        // A redirect that was not followed (it would have lowered security, led nowhere
        // or gone on too long) or an answer that is no page at all.
        Release();
        if (sink)
            sink->OnNavigateError(url, status >= 300 && status < 400 ? failureRedirect : failureProtocol);
    } else {
        CLoadedPage page;
        page.m_strUrl = url;
        page.m_spans = CHtmlSpanReader::ReadSpans(reply->readAll(), reply->rawHeader("Content-Type"));
        Release();
        if (sink)
            sink->OnDocumentComplete(page);
    }
}

QUrl CNetworkBrowser::RedirectTarget(const QNetworkReply& reply) const
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return {};
    if (m_nRedirects >= MaximumRedirects)
        return {};
    const QByteArray location = reply.rawHeader("Location");
    if (location.isEmpty())
        return {};
    const QUrl from = reply.url();
    const QUrl target = from.resolved(QUrl::fromEncoded(location));
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && scheme == QLatin1String("http"))
        return {}; // from TLS to plain text: never
    return target;
}

void CNetworkBrowser::OnStalled()
{
    Fail(failureTimeout);
}

void CNetworkBrowser::OnDownloadProgress(qint64 received, qint64 total)
{
    // total is the announced length, when there is one: no need to wait for the bytes.
    if (received > MaximumAnswerBytes || total > MaximumAnswerBytes)
        Fail(failureAnswerTooLarge);
}

void CNetworkBrowser::Fail(qint32 code)
{
    if (!m_reply)
        return;
    const QString url = m_reply->url().toString();
    Stop();
    if (m_sink)
        m_sink->OnNavigateError(url, code);
}

void CNetworkBrowser::OnAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator)
{
    m_stallTimer.stop(); // the user may take a while to answer
    QString user;
    QString password;
    if (m_askCredentials && m_askCredentials(reply->url().host(), authenticator->realm(), user, password)) {
        authenticator->setUser(user);
        authenticator->setPassword(password);
    }
    // Left empty, the request ends with the server's 401, a navigation error.
    if (m_reply == reply)
        m_stallTimer.start();
}

qint32 CNetworkBrowser::FailureCodeFor(int networkError)
{
    switch (QNetworkReply::NetworkError(networkError)) {
    case QNetworkReply::ConnectionRefusedError: return failureConnectionRefused;
    case QNetworkReply::RemoteHostClosedError: return failureConnectionClosed;
    case QNetworkReply::HostNotFoundError: return failureHostNotFound;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: return failureTimeout;
    case QNetworkReply::SslHandshakeFailedError: return failureTls;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError: return failureTemporaryNetwork;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError: return failureProxy;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError: return failureRedirect;
    case QNetworkReply::AuthenticationRequiredError: return failureAuthentication;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::UnknownServerError: return failureProtocol;
    default: return failureGeneric;
    }
}
