/*
 * Carries one navigation at a time through libcurl: a POST first, then whatever redirects and
 * requests for credentials lead to, until a page or a failure goes to the sink. Send() starts each
 * transfer and OnTransferDone() receives its result, which either leads to another Send() or ends
 * in Finish() or Fail(). m_navigation numbers the navigations; queued events and questions carry
 * the number they were made under and are dropped when it has changed. Release() ends the work but
 * keeps the number, so the final event still arrives, while Stop() also raises it.
 */
#include "transport/CCurlBrowser.h"

#include "strings/StringIds.h"
#include "transport/CHtmlSpanReader.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

// The realm of the first challenge that names one.
QString RealmOf(const QList<QByteArray>& challenges)
{
    static const QRegularExpression realm(QStringLiteral("realm=\"([^\"]*)\""),
                                          QRegularExpression::CaseInsensitiveOption);
    for (const QByteArray& challenge : challenges) {
        const QRegularExpressionMatch match = realm.match(QString::fromLatin1(challenge));
        if (match.hasMatch())
            return match.captured(1);
    }
    return QString();
}

} // namespace

CCurlBrowser::CCurlBrowser(CredentialsSource credentials, QObject* parent)
    : QObject(parent), m_credentialsSource(std::move(credentials)),
      m_stallClock([this] { return m_transfer.BytesMoved(); })
{
    // The timer runs just while a transfer does: Send() starts it and DetachTransfer() stops it,
    // so no stall is found while a question is open.
    connect(&m_stallTimer, &QTimer::timeout, this, &CCurlBrowser::CheckProgress);
}

CCurlBrowser::~CCurlBrowser()
{
    Stop();
}

void CCurlBrowser::Navigate(const QString& url, const CRequestBody& postData, const QByteArray& headers)
{
    // Also raises m_navigation, which gives this navigation its own number.
    Stop();
    m_active = true;
    m_retryAfterMs = -1;
    m_postData = postData;
    m_headers = headers;
    m_nRedirects = 0;
    m_bPosting = true;
    m_url = QUrl(url);
    Send();
}

void CCurlBrowser::Stop()
{
    Release();
    ++m_navigation; // whatever is still queued for the abandoned navigation is dropped
}

CBodyProgress CCurlBrowser::BodyProgress() const
{
    CBodyProgress progress;
    // Empty figures unless the body is on its way now: not after a redirect turned the request
    // into a GET, nor while credentials are asked for.
    if (!m_active || !m_bPosting || !m_driver.Holds(m_transfer.Handle()))
        return progress;
    progress.m_nSize = m_transfer.BodySize();
    // Keeps the count within the size, so a caller never sees more than the whole body sent.
    progress.m_nSent = std::min(m_transfer.BodyBytesSent(), progress.m_nSize);
    return progress;
}

void CCurlBrowser::Send()
{
    // Looked up for each request, since a redirect may lead to a URL with another proxy.
    m_route = m_proxyRoutes.For(m_url);
    if (m_bPosting)
        m_transfer.PreparePost(m_url, m_route.systemProxy, m_headers, m_postData);
    else
        m_transfer.PrepareGet(m_url, m_route.systemProxy, m_headers);
    // DetachTransfer() clears the credentials after every transfer, so each request needs them set
    // again.
    SetCredentials();
    m_driver.Add(m_transfer.Handle(), [this](int result) { OnTransferDone(result); });
    StartStallClock();
}

void CCurlBrowser::SetCredentials()
{
    using Party = CSessionCredentials::Party;
    // Looked up by the origin of the present URL, so after a redirect to another origin the key is
    // a different one.
    if (const auto* server = m_credentials.ForRequest(Party::Server, CSessionCredentials::OriginOf(m_url)))
        m_transfer.SetCredentials(Party::Server, *server);
    if (const auto* proxy = m_credentials.ForRequest(Party::Proxy, m_route.key))
        m_transfer.SetCredentials(Party::Proxy, *proxy);
}

void CCurlBrowser::StartStallClock()
{
    // A new start for each transfer, so the time spent on an earlier one or on a question does not
    // count as a stall.
    m_stallClock.Start();
    m_stallTimer.start(m_stallClock.IntervalMs());
}

void CCurlBrowser::CheckProgress()
{
    if (m_stallClock.Sample())
        Fail(failureTimeout, m_stallClock.Reason());
}

void CCurlBrowser::OnTransferDone(int result)
{
    const CCurlTransfer::CInfo info = m_transfer.ReadInfo();
    // Takes the handle off the driver but does not release m_transfer, whose answer and error text
    // the handlers below still read.
    DetachTransfer();
    if (result == 0) // CURLE_OK: an answer came, whatever its status
        OnAnswer(info);
    else
        OnFailure(result, info);
}

void CCurlBrowser::OnAnswer(const CCurlTransfer::CInfo& info)
{
    const int status = int(info.status);
    // When the question cannot be put, a 401 or 407 goes on to the branch for 400 and above and
    // fails like any other status.
    if ((status == 401 || status == 407) &&
        AskForCredentials(status, status == 407 ? info.proxyMethods : info.serverMethods))
        return;
    const QByteArray& statusLine = m_transfer.Answer().statusLine;
    if (status >= 300 && status < 400) {
        FollowRedirect(status);
    } else if (status >= 400) {
        // Set before Fail() and left alone by Release(), so the sink can still find it; the next
        // Navigate() sets it back to -1.
        m_retryAfterMs =
            CFailureTable::RetryAfterMs(m_transfer.Answer().retryAfter, QDateTime::currentDateTimeUtc());
        Fail(status, CText::Plain(CFailureTable::HttpReason(statusLine, status)));
    } else if (status < 200) {
        // Covers statuses below 200, such as the 0 libcurl gives when it received no response
        // code.
        Fail(failureProtocol,
             CText(IDS_REASON_UNEXPECTED, {m_url.host(), CFailureTable::HttpReason(statusLine, status)}));
    } else {
        CLoadedPage page;
        page.m_strUrl = m_url.toString();
        // The answer's body must be read here, before Finish() releases the transfer.
        page.m_spans = CHtmlSpanReader::ReadSpans(m_transfer.Answer().body, info.contentType);
        Finish(page);
    }
}

void CCurlBrowser::FollowRedirect(int status)
{
    const CCurlTransfer::CAnswer& answer = m_transfer.Answer();
    // Decided on the count before this redirect: the first one is judged with 0 already followed.
    const CRedirectRule::Decision decision =
        CRedirectRule::Decide({status, answer.statusLine, answer.location}, m_url, m_bPosting, m_nRedirects);
    if (decision.verdict == CRedirectRule::Verdict::Refuse) {
        Fail(failureRedirect, decision.reason);
        return;
    }
    // Decides the kind of the next request, and is passed to the rule again if that one is
    // redirected too.
    m_bPosting = decision.verdict == CRedirectRule::Verdict::FollowAsPost;
    ++m_nRedirects;
    m_url = decision.target;
    Send();
}

void CCurlBrowser::OnFailure(int result, const CCurlTransfer::CInfo& info)
{
    const CFailureTable::Situation situation = SituationOf(result, info);
    // A proxy's demand can also end the transfer with an error, before any answer from the server,
    // so it is treated here as a 407.
    if (CFailureTable::ProxyDemandsCredentials(situation) && AskForCredentials(407, info.proxyMethods))
        return;
    const CFailureTable::Failure failure = CFailureTable::Classify(situation);
    Fail(failure.code, failure.reason);
}

CFailureTable::Situation CCurlBrowser::SituationOf(int result, const CCurlTransfer::CInfo& info) const
{
    CFailureTable::Situation situation;
    situation.result = result;
    situation.detail = m_transfer.ErrorText();
    situation.connectStatus = info.connectStatus;
    situation.statusLine = m_transfer.Answer().statusLine;
    situation.serverHost = m_url.host();
    situation.proxyHost = m_route.host;
    return situation;
}

bool CCurlBrowser::AskForCredentials(int status, long offeredMethods)
{
    CQuestion question = QuestionFor(status, offeredMethods);
    // With nobody to ask, no usable method or no key to file the answer under, the caller goes on
    // to report the failure.
    if (!m_credentialsSource || question.methods == 0 || question.asked.key.isEmpty())
        return false;
    // Comes before HasRefused(), so that the question's refused flag takes this demand into
    // account.
    m_credentials.Demanded(question.party, question.asked.key);
    question.asked.refused = m_credentials.HasRefused();
    // Holds until the first answer or Release(); an answer that finds it false is dropped.
    m_asking = true;
    // Asked from the event loop, outside libcurl's handling of the socket, since the
    // question may be a modal dialog. No transfer runs meanwhile, so the stall clock rests.
    QMetaObject::invokeMethod(
        this, [this, question] { PutQuestion(question); }, Qt::QueuedConnection);
    return true;
}

CCurlBrowser::CQuestion CCurlBrowser::QuestionFor(int status, long offeredMethods) const
{
    const bool proxy = status == 407;
    CQuestion question;
    // The number lets PutQuestion() and OnCredentialsAnswer() tell a question of an abandoned
    // navigation from a current one.
    question.navigation = m_navigation;
    question.status = status;
    question.party = proxy ? CSessionCredentials::Party::Proxy : CSessionCredentials::Party::Server;
    question.methods = offeredMethods;
    question.asked.key = proxy ? m_route.key : CSessionCredentials::OriginOf(m_url);
    question.asked.host = proxy ? m_route.host : m_url.host();
    question.asked.realm = RealmOf(m_transfer.Answer().challenges);
    question.asked.proxy = proxy;
    // Kept with the question, so that a refusal to answer can still be reported with the server's
    // own reason.
    question.reason = CText::Plain(CFailureTable::HttpReason(m_transfer.Answer().statusLine, status));
    return question;
}

void CCurlBrowser::PutQuestion(const CQuestion& question)
{
    // Stop() or another Navigate() may have run while the question waited in the event queue.
    if (question.navigation != m_navigation || !m_active)
        return;
    const CredentialsSource source = m_credentialsSource; // a dialog may outlive this browser
    const QPointer<CCurlBrowser> alive(this);
    // The answer may come after this browser is destroyed. The callback then finds the pointer
    // null and wipes the credentials itself.
    source(question.asked, [alive, question](bool answered, CSessionCredentials::CCredentials&& given) {
        if (alive)
            alive->OnCredentialsAnswer(question, answered, std::move(given));
        else
            CSessionCredentials::Wipe(given);
    });
}

void CCurlBrowser::OnCredentialsAnswer(const CQuestion& question, bool answered,
                                       CSessionCredentials::CCredentials&& given)
{
    // An answer for a navigation that has ended or moved on, or a second answer, is dropped.
    if (!m_asking || question.navigation != m_navigation || !m_active) {
        CSessionCredentials::Wipe(given);
        return;
    }
    // Cleared before the answer is used, so a second call of the same callback is dropped above.
    m_asking = false;
    // The methods come from the challenge, not from whoever answered, and must be set before the
    // credentials are moved away.
    given.methods = question.methods;
    if (!m_credentials.TakeAnswer(question.party, question.asked.key, answered, std::move(given))) {
        // Without usable credentials the navigation fails with the status that led to the
        // question, 401 or 407.
        Fail(question.status, question.reason);
        return;
    }
    // Repeats the same URL as the same kind of request; the body and headers are still held
    // because Release() has not run.
    Send();
}

void CCurlBrowser::Finish(const CLoadedPage& page)
{
    const quint64 navigation = m_navigation;
    Release();
    Deliver(navigation, [page](IWebBrowserEvents& sink) { sink.OnDocumentComplete(page); });
}

void CCurlBrowser::Fail(qint32 statusCode, const CText& reason)
{
    // The URL and the number are copied for the event, which runs later, when another navigation
    // may have replaced them.
    const QString url = m_url.toString();
    const quint64 navigation = m_navigation;
    Release();
    Deliver(navigation, [url, statusCode, reason](IWebBrowserEvents& sink) {
        sink.OnNavigateError(url, statusCode, reason);
    });
}

void CCurlBrowser::Deliver(quint64 navigation, std::function<void(IWebBrowserEvents&)> event)
{
    // From the event loop, so that the caller may navigate again or stop from inside its
    // handler while libcurl is not in the middle of anything.
    QMetaObject::invokeMethod(
        this,
        [this, navigation, event = std::move(event)] {
            // Tested when the event runs, not when it is queued: an event made under number 5 is
            // dropped once Navigate() or Stop() has made it 6.
            if (navigation == m_navigation && m_sink)
                event(*m_sink);
        },
        Qt::QueuedConnection);
}

void CCurlBrowser::Release()
{
    DetachTransfer();
    m_active = false;
    m_asking = false;
    // The body's memory goes back now: the block it shares is read again for the next request.
    m_postData = CRequestBody();
    m_headers.clear();
    // The answer goes with it, so whatever an event needs has to be copied out before Release().
    m_transfer.Release();
    m_credentials.ForgetRefused();
}

void CCurlBrowser::DetachTransfer()
{
    // Runs twice for a finished transfer, from OnTransferDone() and again from Release(), so each
    // step here has to bear repeating.
    m_stallTimer.stop();
    m_driver.Remove(m_transfer.Handle());
    m_transfer.ClearCredentials();
}
