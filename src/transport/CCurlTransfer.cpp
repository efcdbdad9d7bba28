#include "transport/CCurlTransfer.h"

#include "transport/CCurlLibrary.h"

#include <curl/curl.h>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <new>

namespace {

// The schemes we answer a demand for credentials with; none that sends a password to
// a party we did not choose.
constexpr long kAuthMethods = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE;
// libcurl reads the body through the read callback in pieces of this size; each piece is
// one round through the event loop, so larger pieces cost fewer rounds per block.
constexpr long kUploadBufferBytes = 512 * 1024;
// The smallest piece libcurl takes.
constexpr long kSmallestUploadBuffer = 16 * 1024;
// Under a send-speed limit libcurl sends a whole piece, then waits until the average is
// back under the limit; after a request's last piece nothing waits, so each request gets
// one piece for free. Pieces of a thirtieth of a second's worth keep that within a few
// per cent of a block sized for two seconds, and the pauses short.
constexpr quint64 kPiecesPerSecond = 32;

void SetSecret(CURL* easy, CURLoption option, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    curl_easy_setopt(easy, option, bytes.constData()); // libcurl keeps a copy of its own
    CSessionCredentials::Wipe(bytes);
}

CCurlTransfer& Transfer(void* pointer)
{
    return *static_cast<CCurlTransfer*>(pointer);
}

} // namespace

// The trampolines from libcurl's C callbacks to the transfer's members.
struct CCurlTransferCallbacks
{
    static size_t Header(char* data, size_t size, size_t count, void* transfer)
    {
        return Transfer(transfer).OnHeader(data, size * count);
    }
    static size_t Write(char* data, size_t size, size_t count, void* transfer)
    {
        return Transfer(transfer).OnWrite(data, size * count);
    }
    static size_t Read(char* out, size_t size, size_t count, void* transfer)
    {
        return Transfer(transfer).OnRead(out, size * count);
    }
    static int Seek(void* transfer, curl_off_t offset, int origin)
    {
        return Transfer(transfer).OnSeek(qint64(offset), origin);
    }
    // libcurl tells the socket of a transfer only after it, so the transfer notes each
    // socket as libcurl opens it (one connection at a time: the latest is in use).
    static int SocketOpened(void* transfer, curl_socket_t socket, curlsocktype)
    {
        Transfer(transfer).m_socket = qint64(socket);
        return CURL_SOCKOPT_OK;
    }
    static int CloseSocket(void* transfer, curl_socket_t socket)
    {
        if (Transfer(transfer).m_socket == qint64(socket))
            Transfer(transfer).m_socket = -1;
        return ::close(socket);
    }
};

CCurlTransfer::CCurlTransfer()
{
    CCurlLibrary::InitialiseOnce();
    m_easy = curl_easy_init();
    if (!m_easy)
        throw std::bad_alloc();
    m_errorText.reset(new char[CURL_ERROR_SIZE]());
    SetUpHandle();
    SetUpCallbacks();
}

CCurlTransfer::~CCurlTransfer()
{
    curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_headerList);
}

void CCurlTransfer::SetUpHandle()
{
    CURL* easy = m_easy;
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorText.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are the navigation's to follow, by rules libcurl does not offer.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Small requests go out at once instead of waiting for the server's acknowledgement.
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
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
}

void CCurlTransfer::SetUpCallbacks()
{
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CCurlTransferCallbacks::Header);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CCurlTransferCallbacks::Write);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_READFUNCTION, &CCurlTransferCallbacks::Read);
    curl_easy_setopt(m_easy, CURLOPT_READDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_SEEKFUNCTION, &CCurlTransferCallbacks::Seek);
    curl_easy_setopt(m_easy, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_SOCKOPTFUNCTION, &CCurlTransferCallbacks::SocketOpened);
    curl_easy_setopt(m_easy, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETFUNCTION, &CCurlTransferCallbacks::CloseSocket);
    curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETDATA, this);
}

void CCurlTransfer::PreparePost(const QUrl& url, const QByteArray& proxy, const QByteArray& headers,
                                const CRequestBody& body)
{
    Prepare(url, proxy);
    m_body = body;
    // Between transfers only: libcurl reallocates the buffer it reads the body into.
    curl_easy_setopt(m_easy, CURLOPT_UPLOAD_BUFFERSIZE, UploadPieceBytes(m_sendRateLimit));
    curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body.Size()));
    SetRequestHeaders(headers, true);
}

void CCurlTransfer::PrepareGet(const QUrl& url, const QByteArray& proxy, const QByteArray& headers)
{
    Prepare(url, proxy);
    m_body = CRequestBody();
    curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
    SetRequestHeaders(headers, false);
}

void CCurlTransfer::Prepare(const QUrl& url, const QByteArray& proxy)
{
    m_answer = CAnswer();
    m_readOffset = 0;
    m_errorText[0] = '\0';
    curl_easy_setopt(m_easy, CURLOPT_URL, url.toEncoded().constData());
    // Unset, libcurl takes the proxy from the environment itself.
    curl_easy_setopt(m_easy, CURLOPT_PROXY,
                     proxy.isEmpty() ? static_cast<const char*>(nullptr) : proxy.constData());
}

void CCurlTransfer::SetRequestHeaders(const QByteArray& headers, bool posting)
{
    curl_slist* list = nullptr;
    for (const QByteArray& line : headers.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        if (!posting && name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            continue; // describes the body that a GET leaves behind
        list = curl_slist_append(list, QByteArray(name + ": " + line.mid(colon + 1).trimmed()).constData());
    }
    // No wait for a "100 Continue" that many servers never send.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, list);
    curl_slist_free_all(m_headerList);
    m_headerList = list;
}

void CCurlTransfer::SetCredentials(CSessionCredentials::Party party,
                                   const CSessionCredentials::CCredentials& credentials)
{
    const bool proxy = party == CSessionCredentials::Party::Proxy;
    SetSecret(m_easy, proxy ? CURLOPT_PROXYUSERNAME : CURLOPT_USERNAME, credentials.user);
    SetSecret(m_easy, proxy ? CURLOPT_PROXYPASSWORD : CURLOPT_PASSWORD, credentials.password);
    curl_easy_setopt(m_easy, proxy ? CURLOPT_PROXYAUTH : CURLOPT_HTTPAUTH, credentials.methods);
}

void CCurlTransfer::ClearCredentials()
{
    for (const CURLoption option :
         {CURLOPT_USERNAME, CURLOPT_PASSWORD, CURLOPT_PROXYUSERNAME, CURLOPT_PROXYPASSWORD})
        curl_easy_setopt(m_easy, option, static_cast<const char*>(nullptr));
    curl_easy_setopt(m_easy, CURLOPT_HTTPAUTH, kAuthMethods);
    curl_easy_setopt(m_easy, CURLOPT_PROXYAUTH, kAuthMethods);
}

void CCurlTransfer::Release()
{
    // The body's memory goes back now: the block it shares is read again for the next request.
    m_body = CRequestBody();
    m_answer = CAnswer();
}

CCurlTransfer::CInfo CCurlTransfer::ReadInfo() const
{
    CInfo info;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &info.status);
    curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &info.connectStatus);
    curl_easy_getinfo(m_easy, CURLINFO_HTTPAUTH_AVAIL, &info.serverMethods);
    curl_easy_getinfo(m_easy, CURLINFO_PROXYAUTH_AVAIL, &info.proxyMethods);
    info.serverMethods &= kAuthMethods;
    info.proxyMethods &= kAuthMethods;
    const char* type = nullptr;
    if (curl_easy_getinfo(m_easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        info.contentType = type;
    return info;
}

QString CCurlTransfer::ErrorText() const
{
    return QString::fromLocal8Bit(m_errorText.get());
}

qint64 CCurlTransfer::BytesMoved() const
{
    curl_off_t sent = 0;
    curl_off_t received = 0;
    curl_easy_getinfo(m_easy, CURLINFO_SIZE_UPLOAD_T, &sent);
    curl_easy_getinfo(m_easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
    return qint64(sent + received);
}

qint64 CCurlTransfer::BytesSent() const
{
    curl_off_t sent = 0;
    curl_easy_getinfo(m_easy, CURLINFO_SIZE_UPLOAD_T, &sent);
    return std::max<qint64>(0, qint64(sent) - BytesNotYetDelivered());
}

// What the socket holds of the request: handed over by libcurl, not yet acknowledged by
// the other end. On a slow link that is most of a large block, since the system's send
// buffer takes megabytes at once; what has arrived is what the peer has acknowledged.
qint64 CCurlTransfer::BytesNotYetDelivered() const
{
#ifdef __linux__
    int queued = 0;
    if (m_socket >= 0 && ::ioctl(int(m_socket), SIOCOUTQ, &queued) == 0 && queued > 0)
        return queued;
#endif
    return 0;
}

qint64 CCurlTransfer::BodyBytesSent() const
{
    curl_off_t sent = 0;
    curl_easy_getinfo(m_easy, CURLINFO_SIZE_UPLOAD_T, &sent);
    return qint64(sent);
}

void CCurlTransfer::SetSendRateLimit(quint64 bytesPerSecond)
{
    m_sendRateLimit = bytesPerSecond;
    // A plain field libcurl reads before every piece it sends, so a change mid-transfer
    // takes effect with the next piece.
    curl_easy_setopt(m_easy, CURLOPT_MAX_SEND_SPEED_LARGE, curl_off_t(bytesPerSecond));
}

long CCurlTransfer::UploadPieceBytes(quint64 bytesPerSecond)
{
    if (bytesPerSecond == 0)
        return kUploadBufferBytes;
    return long(std::clamp<quint64>(bytesPerSecond / kPiecesPerSecond, kSmallestUploadBuffer, kUploadBufferBytes));
}

std::size_t CCurlTransfer::OnHeader(const char* data, std::size_t size)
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
    else if (name == "retry-after")
        m_answer.retryAfter = line.mid(colon + 1).trimmed();
    else if (name == "www-authenticate" || name == "proxy-authenticate")
        m_answer.challenges.append(line.mid(colon + 1).trimmed());
    return size;
}

std::size_t CCurlTransfer::OnWrite(const char* data, std::size_t size)
{
    if (m_answer.body.size() + qint64(size) > MaximumAnswerBytes)
        return 0; // ends the transfer with a write error
    m_answer.body.append(data, qsizetype(size));
    return size;
}

std::size_t CCurlTransfer::OnRead(char* out, std::size_t size)
{
    const qint64 count = m_body.Read(m_readOffset, out, qint64(size));
    if (count < 0)
        return CURL_READFUNC_ABORT;
    m_readOffset += count;
    return std::size_t(count);
}

int CCurlTransfer::OnSeek(qint64 offset, int origin)
{
    // libcurl rewinds to send the body again, after a demand for credentials.
    if (origin != SEEK_SET || offset < 0 || offset > m_body.Size())
        return CURL_SEEKFUNC_FAIL;
    m_readOffset = offset;
    return CURL_SEEKFUNC_OK;
}
