#include "transport/CCurlBrowser.h"

#include "protocol/IResponseSink.h"

#include "strings/CText.h"
#include "strings/StringIds.h"
#include "transport/CHtmlSpanReader.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <curl/curl.h>

#include <climits>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <utility>

namespace {

// The schemes we answer a demand for credentials with; none that sends a password to
// a party we did not choose.
constexpr long kAuthMethods = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE;
// libcurl reads the body through the read callback in pieces of this size; each piece is
// one round through the event loop, so larger pieces cost fewer rounds per block.
constexpr long kUploadBufferBytes = 512 * 1024;
// The stall clock samples the byte count this many times per stall time.
constexpr int kStallSamples = 10;

// One row per failure class: the libcurl results it stands for and the reason shown to
// the user. %1 is the server's host, %2 libcurl's own description of what went wrong.
struct CFailureRow
{
    qint32 code;
    std::initializer_list<CURLcode> results;
    int reason; // a text of the string table
};

// clang-format off
const CFailureRow FailureTable[] = {
    {CCurlBrowser::failureConnectionRefused, {CURLE_COULDNT_CONNECT}, IDS_REASON_REFUSED},
    {CCurlBrowser::failureConnectionClosed,
     {CURLE_GOT_NOTHING, CURLE_RECV_ERROR, CURLE_SEND_ERROR, CURLE_PARTIAL_FILE},
     IDS_REASON_CLOSED},
    {CCurlBrowser::failureHostNotFound, {CURLE_COULDNT_RESOLVE_HOST}, IDS_REASON_HOST_NOT_FOUND},
    {CCurlBrowser::failureTimeout, {CURLE_OPERATION_TIMEDOUT}, IDS_REASON_TIMED_OUT},
    {CCurlBrowser::failureTls,
     {CURLE_SSL_CONNECT_ERROR, CURLE_SSL_ENGINE_NOTFOUND, CURLE_SSL_ENGINE_SETFAILED, CURLE_SSL_CERTPROBLEM,
      CURLE_SSL_CIPHER, CURLE_USE_SSL_FAILED, CURLE_SSL_ENGINE_INITFAILED, CURLE_SSL_SHUTDOWN_FAILED,
      CURLE_SSL_CRL_BADFILE, CURLE_SSL_ISSUER_ERROR, CURLE_SSL_CLIENTCERT},
     IDS_REASON_TLS},
    {CCurlBrowser::failureTemporaryNetwork, {CURLE_INTERFACE_FAILED}, IDS_REASON_NO_NETWORK},
    {CCurlBrowser::failureProxy, {CURLE_COULDNT_RESOLVE_PROXY, CURLE_PROXY}, IDS_REASON_PROXY},
    {CCurlBrowser::failureProtocol,
     {CURLE_UNSUPPORTED_PROTOCOL, CURLE_URL_MALFORMAT, CURLE_WEIRD_SERVER_REPLY, CURLE_HTTP2,
      CURLE_HTTP2_STREAM, CURLE_BAD_CONTENT_ENCODING, CURLE_HTTP3, CURLE_QUIC_CONNECT_ERROR},
     IDS_REASON_PROTOCOL},
    {CCurlBrowser::failureRedirect, {CURLE_TOO_MANY_REDIRECTS}, IDS_REASON_REDIRECTS},
    {CCurlBrowser::failureAuthentication, {CURLE_AUTH_ERROR, CURLE_LOGIN_DENIED},
     IDS_REASON_AUTHENTICATION},
    // Only the write callback ends a transfer with a write error: the answer was too long.
    {CCurlBrowser::failureAnswerTooLarge, {CURLE_WRITE_ERROR, CURLE_FILESIZE_EXCEEDED},
     IDS_REASON_ANSWER_TOO_LARGE},
    {CCurlBrowser::failureCertificate,
     {CURLE_PEER_FAILED_VERIFICATION, CURLE_SSL_CACERT_BADFILE, CURLE_SSL_PINNEDPUBKEYNOTMATCH,
      CURLE_SSL_INVALIDCERTSTATUS},
     IDS_REASON_CERTIFICATE},
    // Only the read callback aborts a transfer: a file range of the body came up short.
    {CCurlBrowser::failureBodyShortened, {CURLE_ABORTED_BY_CALLBACK, CURLE_READ_ERROR},
     IDS_REASON_BODY_SHORTENED},
};
// clang-format on

// The upload controller acts on these two; both sides must mean the same.
static_assert(CCurlBrowser::failureBodyShortened == IResponseSink::StatusBodyShortened);

const CFailureRow* FailureRowFor(CURLcode result)
{
    for (const CFailureRow& row : FailureTable) {
        for (const CURLcode listed : row.results) {
            if (listed == result)
                return &row;
        }
    }
    return nullptr;
}

void InitialiseCurlOnce()
{
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK)
        throw std::bad_alloc();
}

// Overwrites a secret where this object alone holds it, then empties it.
void Wipe(QString& text)
{
    if (text.isDetached())
        text.fill(QChar(u'\0'));
    text.clear();
}

void Wipe(QByteArray& bytes)
{
    if (bytes.isDetached())
        bytes.fill('\0');
    bytes.clear();
}

void SetSecret(CURL* easy, CURLoption option, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    curl_easy_setopt(easy, option, bytes.constData()); // libcurl keeps a copy of its own
    Wipe(bytes);
}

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

QString SecondsText(int milliseconds)
{
    return QString::number(milliseconds / 1000.0) + QStringLiteral(" s");
}

void RetireNotifier(QSocketNotifier* notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->disconnect();
    notifier->deleteLater(); // it may be the one whose signal is being handled
}

CCurlBrowser& Browser(void* pointer)
{
    return *static_cast<CCurlBrowser*>(pointer);
}

} // namespace

// The trampolines from libcurl's C callbacks to the browser's members.
struct CCurlCallbacks
{
    static int Socket(CURL*, curl_socket_t socket, int what, void* browser, void*)
    {
        return Browser(browser).OnSocket(qintptr(socket), what);
    }
    static int Timer(CURLM*, long timeoutMs, void* browser)
    {
        Browser(browser).OnCurlTimer(timeoutMs);
        return 0;
    }
    static size_t Header(char* data, size_t size, size_t count, void* browser)
    {
        return Browser(browser).OnHeader(data, size * count);
    }
    static size_t Write(char* data, size_t size, size_t count, void* browser)
    {
        return Browser(browser).OnWrite(data, size * count);
    }
    static size_t Read(char* out, size_t size, size_t count, void* browser)
    {
        return Browser(browser).OnRead(out, size * count);
    }
    static int Seek(void* browser, curl_off_t offset, int origin)
    {
        return Browser(browser).OnSeek(qint64(offset), origin);
    }
};

CCurlBrowser::CCurlBrowser(CredentialsPrompt askCredentials, QObject* parent)
    : QObject(parent), m_askCredentials(std::move(askCredentials))
{
    InitialiseCurlOnce();
    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    if (!m_multi || !m_easy) {
        curl_easy_cleanup(m_easy);
        curl_multi_cleanup(m_multi);
        throw std::bad_alloc();
    }
    m_errorText.reset(new char[CURL_ERROR_SIZE]());
    SetUpHandles();
    m_curlTimer.setSingleShot(true);
    connect(&m_curlTimer, &QTimer::timeout, this, &CCurlBrowser::OnCurlTimeout);
    connect(&m_progressTimer, &QTimer::timeout, this, &CCurlBrowser::CheckProgress);
}

CCurlBrowser::~CCurlBrowser()
{
    Stop();
    curl_easy_cleanup(m_easy);
    curl_multi_cleanup(m_multi); // closes the kept connections; may still call OnSocket
    curl_slist_free_all(m_headerList);
    for (QHash<QString, CCredentials>* store : {&m_serverCredentials, &m_proxyCredentials}) {
        for (CCredentials& credentials : *store) {
            Wipe(credentials.user);
            Wipe(credentials.password);
        }
    }
    Wipe(m_refused.user);
    Wipe(m_refused.password);
}

void CCurlBrowser::SetUpHandles()
{
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CCurlCallbacks::Socket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CCurlCallbacks::Timer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);

    CURL* easy = m_easy;
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorText.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Small requests go out at once instead of waiting for the server's acknowledgement.
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    // An empty file name switches the cookie engine on without reading or writing a file.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    // What Qt's client sent, so that servers see the same kind of client as before.
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/5.0");
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, kAuthMethods);
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, kAuthMethods);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl on OpenSSL uses its built-in store and ignores OpenSSL's variables.
    const QByteArray certificateFile = qgetenv("SSL_CERT_FILE");
    if (!certificateFile.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, certificateFile.constData());
    const QByteArray certificateFolder = qgetenv("SSL_CERT_DIR");
    if (!certificateFolder.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAPATH, certificateFolder.constData());

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CCurlCallbacks::Header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CCurlCallbacks::Write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CCurlCallbacks::Read);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &CCurlCallbacks::Seek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
}

void CCurlBrowser::SetStallTimeout(int milliseconds)
{
    m_stallTimeoutMs = qMax(1, milliseconds);
}

void CCurlBrowser::Navigate(const QString& url, const CRequestBody& postData, const QByteArray& headers)
{
    Stop();
    m_active = true;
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

void CCurlBrowser::Send()
{
    m_answer = CAnswer();
    m_readOffset = 0;
    m_errorText[0] = '\0';
    m_route = m_proxyRoutes.For(m_url);
    curl_easy_setopt(m_easy, CURLOPT_URL, m_url.toEncoded().constData());
    // Unset, libcurl takes the proxy from the environment itself.
    curl_easy_setopt(m_easy, CURLOPT_PROXY,
                     m_route.systemProxy.isEmpty() ? static_cast<const char*>(nullptr)
                                                   : m_route.systemProxy.constData());
    if (m_bPosting) {
        curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_postData.Size()));
    } else {
        curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
    }
    SetRequestHeaders();
    SetCredentials();
    // libcurl only arms its timer here; the request goes out from the event loop.
    curl_multi_add_handle(m_multi, m_easy);
    m_attached = true;
    StartStallClock();
}

void CCurlBrowser::SetRequestHeaders()
{
    curl_slist* list = nullptr;
    for (const QByteArray& line : m_headers.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        if (!m_bPosting && name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            continue; // describes the body that a GET leaves behind
        list = curl_slist_append(list, QByteArray(name + ": " + line.mid(colon + 1).trimmed()).constData());
    }
    // No wait for a "100 Continue" that many servers never send.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, list);
    curl_slist_free_all(m_headerList);
    m_headerList = list;
}

void CCurlBrowser::SetCredentials()
{
    const auto server = m_serverCredentials.constFind(OriginOf(m_url));
    m_serverCredentialsSent = server != m_serverCredentials.cend();
    if (m_serverCredentialsSent) {
        SetSecret(m_easy, CURLOPT_USERNAME, server->user);
        SetSecret(m_easy, CURLOPT_PASSWORD, server->password);
        curl_easy_setopt(m_easy, CURLOPT_HTTPAUTH, server->methods);
    }
    const auto proxy =
        m_route.key.isEmpty() ? m_proxyCredentials.cend() : m_proxyCredentials.constFind(m_route.key);
    m_proxyCredentialsSent = proxy != m_proxyCredentials.cend();
    if (m_proxyCredentialsSent) {
        SetSecret(m_easy, CURLOPT_PROXYUSERNAME, proxy->user);
        SetSecret(m_easy, CURLOPT_PROXYPASSWORD, proxy->password);
        curl_easy_setopt(m_easy, CURLOPT_PROXYAUTH, proxy->methods);
    }
}

// libcurl's copies of the credentials live only as long as the transfer that uses them.
void CCurlBrowser::ClearCredentials()
{
    for (const CURLoption option :
         {CURLOPT_USERNAME, CURLOPT_PASSWORD, CURLOPT_PROXYUSERNAME, CURLOPT_PROXYPASSWORD})
        curl_easy_setopt(m_easy, option, static_cast<const char*>(nullptr));
    curl_easy_setopt(m_easy, CURLOPT_HTTPAUTH, kAuthMethods);
    curl_easy_setopt(m_easy, CURLOPT_PROXYAUTH, kAuthMethods);
}

int CCurlBrowser::OnSocket(qintptr socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        const auto found = m_sockets.find(socket);
        if (found != m_sockets.end()) {
            RetireNotifier(found->second.read);
            RetireNotifier(found->second.write);
            m_sockets.erase(found);
        }
        return 0;
    }
    CSocketWatch& watch = m_sockets[socket];
    Watch(watch.read, socket, QSocketNotifier::Read, (what & CURL_POLL_IN) != 0);
    Watch(watch.write, socket, QSocketNotifier::Write, (what & CURL_POLL_OUT) != 0);
    return 0;
}

void CCurlBrowser::Watch(QSocketNotifier*& notifier, qintptr socket, int type, bool enabled)
{
    if (!notifier) {
        if (!enabled)
            return;
        const auto notifierType = QSocketNotifier::Type(type);
        notifier = new QSocketNotifier(socket, notifierType, this);
        const int direction = notifierType == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
        connect(notifier, &QSocketNotifier::activated, this,
                [this, socket, direction] { DriveCurl(socket, direction); });
    }
    notifier->setEnabled(enabled);
}

void CCurlBrowser::OnCurlTimer(long timeoutMs)
{
    if (timeoutMs < 0)
        m_curlTimer.stop();
    else
        m_curlTimer.start(int(qMin(timeoutMs, long(INT_MAX))));
}

void CCurlBrowser::DriveCurl(qintptr socket, int direction)
{
    int running = 0;
    curl_multi_socket_action(m_multi, curl_socket_t(socket), direction, &running);
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy) {
            OnTransferDone(message->data.result);
            return;
        }
    }
}

std::size_t CCurlBrowser::OnHeader(const char* data, std::size_t size)
{
    const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer: an interim one, the proxy's, or one libcurl asks again after.
        m_answer = CAnswer();
        m_answer.statusLine = line;
        return size;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return size;
    const QByteArray name = line.left(colon).trimmed().toLower();
    if (name == "location")
        m_answer.location = line.mid(colon + 1).trimmed();
    else if (name == "www-authenticate" || name == "proxy-authenticate")
        m_answer.challenges.append(line.mid(colon + 1).trimmed());
    return size;
}

std::size_t CCurlBrowser::OnWrite(const char* data, std::size_t size)
{
    if (m_answer.body.size() + qint64(size) > MaximumAnswerBytes)
        return 0; // ends the transfer with a write error
    m_answer.body.append(data, qsizetype(size));
    return size;
}

std::size_t CCurlBrowser::OnRead(char* out, std::size_t size)
{
    const qint64 count = m_postData.Read(m_readOffset, out, qint64(size));
    if (count < 0)
        return CURL_READFUNC_ABORT;
    m_readOffset += count;
    return std::size_t(count);
}

int CCurlBrowser::OnSeek(qint64 offset, int origin)
{
    // libcurl rewinds to send the body again, after a demand for credentials.
    if (origin != SEEK_SET || offset < 0 || offset > m_postData.Size())
        return CURL_SEEKFUNC_FAIL;
    m_readOffset = offset;
    return CURL_SEEKFUNC_OK;
}

void CCurlBrowser::StartStallClock()
{
    m_progressSamples.clear();
    m_progressSamples.append(0);
    m_progressTimer.start(qMax(1, m_stallTimeoutMs / kStallSamples));
}

// Any window of the stall time must show at least 1 byte a second (and 1 byte at all),
// sent or received; a server that trickles slower than that counts as stalled too.
void CCurlBrowser::CheckProgress()
{
    curl_off_t sent = 0;
    curl_off_t received = 0;
    curl_easy_getinfo(m_easy, CURLINFO_SIZE_UPLOAD_T, &sent);
    curl_easy_getinfo(m_easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
    m_progressSamples.append(qint64(sent + received));
    if (m_progressSamples.size() <= kStallSamples)
        return;
    if (m_progressSamples.size() > kStallSamples + 1)
        m_progressSamples.removeFirst();
    const qint64 needed = qMax(1, m_stallTimeoutMs / 1000);
    if (m_progressSamples.last() - m_progressSamples.first() >= needed)
        return;
    Fail(failureTimeout,
         CText(IDS_REASON_STALLED, {SecondsText(m_stallTimeoutMs)}));
}

// What the transfer said about itself when it ended, read before the handle is reused.
struct CCurlBrowser::CTransferInfo
{
    long status = 0;
    long connectStatus = 0; // the proxy's answer to CONNECT, for https through a proxy
    long serverMethods = 0;
    long proxyMethods = 0;
    QByteArray contentType;
};

CCurlBrowser::CTransferInfo CCurlBrowser::ReadTransferInfo() const
{
    CURL* easy = m_easy;
    CTransferInfo info;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &info.status);
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &info.connectStatus);
    curl_easy_getinfo(easy, CURLINFO_HTTPAUTH_AVAIL, &info.serverMethods);
    curl_easy_getinfo(easy, CURLINFO_PROXYAUTH_AVAIL, &info.proxyMethods);
    const char* type = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        info.contentType = type;
    return info;
}

void CCurlBrowser::OnTransferDone(int result)
{
    const CTransferInfo info = ReadTransferInfo();
    DetachTransfer();
    if (result == CURLE_OK)
        OnAnswer(info);
    else
        OnFailure(result, info);
}

void CCurlBrowser::OnAnswer(const CTransferInfo& info)
{
    const int status = int(info.status);
    if ((status == 401 || status == 407) &&
        AskForCredentials(status, status == 407 ? info.proxyMethods : info.serverMethods))
        return;
    if (status >= 300 && status < 400) {
        FollowRedirect(status);
    } else if (status >= 400) {
        Fail(status, CText::Plain(HttpReason(status)));
    } else if (status < 200) {
        Fail(failureProtocol,
             CText(IDS_REASON_UNEXPECTED, {m_url.host(), HttpReason(status)}));
    } else {
        CLoadedPage page;
        page.m_strUrl = m_url.toString();
        page.m_spans = CHtmlSpanReader::ReadSpans(m_answer.body, info.contentType);
        Finish(page);
    }
}

void CCurlBrowser::FollowRedirect(int status)
{
    const QUrl target = RedirectTarget(status);
    if (!target.isValid()) {
        Fail(failureRedirect, RedirectFailureReason());
        return;
    }
    // 307 and 308 keep the method they were given; the others turn it into a GET.
    m_bPosting = m_bPosting && (status == 307 || status == 308);
    ++m_nRedirects;
    m_url = target;
    Send();
}

void CCurlBrowser::OnFailure(int result, const CTransferInfo& info)
{
    if (result == CURLE_RECV_ERROR && info.connectStatus >= 300) {
        OnTunnelRefused(int(info.connectStatus), info.proxyMethods);
        return;
    }
    if (result == CURLE_COULDNT_CONNECT && !m_route.host.isEmpty()) {
        Fail(failureProxy, CText(IDS_REASON_PROXY_REFUSED, {m_route.host}));
        return;
    }
    const QString detail = QString::fromLocal8Bit(m_errorText.get()).trimmed();
    const QString text =
        detail.isEmpty() ? QString::fromLatin1(curl_easy_strerror(CURLcode(result))) : detail;
    const CFailureRow* row = FailureRowFor(CURLcode(result));
    if (!row) {
        Fail(failureGeneric, CText(IDS_REASON_GENERIC, {m_url.host(), text}));
        return;
    }
    Fail(row->code, CText(row->reason, {m_url.host(), text}));
}

// The proxy would not open the tunnel that a request over TLS needs.
void CCurlBrowser::OnTunnelRefused(int proxyStatus, long proxyMethods)
{
    if (proxyStatus == 407 && AskForCredentials(407, proxyMethods))
        return;
    if (proxyStatus == 407)
        Fail(407, CText::Plain(HttpReason(407)));
    else
        Fail(failureProxy, CText(IDS_REASON_TUNNEL_REFUSED,
                                     {m_route.host, m_url.host(), HttpReason(proxyStatus)}));
}

QUrl CCurlBrowser::RedirectTarget(int status) const
{
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return {};
    if (m_nRedirects >= MaximumRedirects || m_answer.location.isEmpty())
        return {};
    const QUrl target = m_url.resolved(QUrl::fromEncoded(m_answer.location));
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    if (m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        scheme == QLatin1String("http"))
        return {}; // from TLS to plain text: never
    return target;
}

CText CCurlBrowser::RedirectFailureReason() const
{
    if (m_nRedirects >= MaximumRedirects)
        return CText(IDS_REASON_TOO_MANY_REDIRECTS, {QString::number(MaximumRedirects)});
    if (m_answer.location.isEmpty())
        return CText(IDS_REASON_NO_LOCATION, {QString::fromLatin1(m_answer.statusLine)});
    return CText(IDS_REASON_REDIRECT_REFUSED, {QString::fromUtf8(m_answer.location)});
}

bool CCurlBrowser::AskForCredentials(int status, long offeredMethods)
{
    const bool proxy = status == 407;
    const long methods = offeredMethods & kAuthMethods;
    const QString key = proxy ? m_route.key : OriginOf(m_url);
    if (!m_askCredentials || methods == 0 || key.isEmpty())
        return false;
    // Credentials that were sent and still met this answer are wrong: forget them, and
    // do not send them again even when the user gives them once more.
    QHash<QString, CCredentials>& store = proxy ? m_proxyCredentials : m_serverCredentials;
    m_hasRefused = proxy ? m_proxyCredentialsSent : m_serverCredentialsSent;
    if (m_hasRefused)
        m_refused = store.take(key);
    const QString host = proxy ? m_route.host : m_url.host();
    const QString realm = RealmOf(m_answer.challenges);
    const CText reason = CText::Plain(HttpReason(status));
    // Asked from the event loop, outside libcurl's handling of the socket, since the
    // question may be a modal dialog. No transfer runs meanwhile, so the stall clock rests.
    QMetaObject::invokeMethod(
        this,
        [this, navigation = m_navigation, status, methods, key, host, realm, reason] {
            OnCredentialsAnswer(navigation, status, methods, key, host, realm, reason);
        },
        Qt::QueuedConnection);
    return true;
}

void CCurlBrowser::OnCredentialsAnswer(quint64 navigation, int status, long methods, const QString& key,
                                       const QString& host, const QString& realm, const CText& reason)
{
    if (navigation != m_navigation || !m_active)
        return;
    const CredentialsPrompt ask = m_askCredentials; // the dialog may outlive this browser
    const QPointer<CCurlBrowser> alive(this);
    CCredentials given;
    given.methods = methods;
    const bool answered = ask(host, realm, given.user, given.password);
    if (!alive || navigation != m_navigation || !m_active) {
        Wipe(given.user);
        Wipe(given.password);
        return;
    }
    const bool again = m_hasRefused && given.user == m_refused.user && given.password == m_refused.password;
    Wipe(m_refused.user);
    Wipe(m_refused.password);
    m_hasRefused = false;
    if (!answered || again) {
        Wipe(given.user);
        Wipe(given.password);
        Fail(status, reason);
        return;
    }
    (status == 407 ? m_proxyCredentials : m_serverCredentials).insert(key, std::move(given));
    Send();
}

QString CCurlBrowser::OriginOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

QString CCurlBrowser::HttpReason(int status) const
{
    // "HTTP/1.1 404 Not Found": the phrase after the code, when the server gave one.
    QString phrase;
    const QList<QByteArray> parts = m_answer.statusLine.split(' ');
    if (parts.size() > 2 && parts.at(1).toInt() == status)
        phrase = QString::fromLatin1(m_answer.statusLine.mid(parts.at(0).size() + parts.at(1).size() + 2))
                     .trimmed();
    if (phrase.isEmpty())
        phrase = StandardPhrase(status);
    return phrase.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                            : QStringLiteral("HTTP %1 %2").arg(status).arg(phrase);
}

QString CCurlBrowser::StandardPhrase(int status)
{
    // HTTP/2 answers carry no phrase; these are the ones a user may meet.
    static const QHash<int, QString> phrases = {
        {400, QStringLiteral("Bad Request")},        {401, QStringLiteral("Unauthorized")},
        {403, QStringLiteral("Forbidden")},          {404, QStringLiteral("Not Found")},
        {405, QStringLiteral("Method Not Allowed")}, {407, QStringLiteral("Proxy Authentication Required")},
        {408, QStringLiteral("Request Timeout")},    {413, QStringLiteral("Content Too Large")},
        {429, QStringLiteral("Too Many Requests")},  {500, QStringLiteral("Internal Server Error")},
        {502, QStringLiteral("Bad Gateway")},        {503, QStringLiteral("Service Unavailable")},
        {504, QStringLiteral("Gateway Timeout")},
    };
    return phrases.value(status);
}

void CCurlBrowser::Finish(const CLoadedPage& page)
{
    const quint64 navigation = m_navigation;
    Release();
    Deliver(navigation, [page](IWebBrowserEvents& sink) { sink.OnDocumentComplete(page); });
}

void CCurlBrowser::Fail(qint32 statusCode, const CText& reason)
{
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
            if (navigation == m_navigation && m_sink)
                event(*m_sink);
        },
        Qt::QueuedConnection);
}

void CCurlBrowser::Release()
{
    DetachTransfer();
    m_active = false;
    // The body's memory goes back now: the block it shares is read again for the next request.
    m_postData = CRequestBody();
    m_headers.clear();
    m_answer = CAnswer();
    Wipe(m_refused.user);
    Wipe(m_refused.password);
    m_hasRefused = false;
}

void CCurlBrowser::DetachTransfer()
{
    m_progressTimer.stop();
    if (m_attached) {
        curl_multi_remove_handle(m_multi, m_easy);
        m_attached = false;
    }
    ClearCredentials();
}
