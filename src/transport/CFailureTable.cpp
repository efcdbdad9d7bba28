#include "transport/CFailureTable.h"

#include "protocol/IResponseSink.h"
#include "strings/StringIds.h"
#include "transport/CCurlBrowser.h"

#include <QHash>
#include <QList>

#include <curl/curl.h>

#include <algorithm>
#include <initializer_list>

namespace {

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

// The proxy would not open the tunnel that a request over TLS needs.
bool IsTunnelRefusal(const CFailureTable::Situation& situation)
{
    return situation.result == CURLE_RECV_ERROR && situation.connectStatus >= 300;
}

} // namespace

CFailureTable::Failure CFailureTable::Classify(const Situation& situation)
{
    if (IsTunnelRefusal(situation))
        return TunnelFailure(situation);
    if (situation.result == CURLE_COULDNT_CONNECT && !situation.proxyHost.isEmpty())
        return {CCurlBrowser::failureProxy, CText(IDS_REASON_PROXY_REFUSED, {situation.proxyHost})};
    const QString detail = situation.detail.trimmed();
    const QString text =
        detail.isEmpty() ? QString::fromLatin1(curl_easy_strerror(CURLcode(situation.result))) : detail;
    const CFailureRow* row = FailureRowFor(CURLcode(situation.result));
    if (!row)
        return {CCurlBrowser::failureGeneric, CText(IDS_REASON_GENERIC, {situation.serverHost, text})};
    return {row->code, CText(row->reason, {situation.serverHost, text})};
}

bool CFailureTable::ProxyDemandsCredentials(const Situation& situation)
{
    return IsTunnelRefusal(situation) && situation.connectStatus == 407;
}

CFailureTable::Failure CFailureTable::TunnelFailure(const Situation& situation)
{
    const int proxyStatus = int(situation.connectStatus);
    const QString reason = HttpReason(situation.statusLine, proxyStatus);
    if (proxyStatus == 407)
        return {407, CText::Plain(reason)};
    return {CCurlBrowser::failureProxy,
            CText(IDS_REASON_TUNNEL_REFUSED, {situation.proxyHost, situation.serverHost, reason})};
}

QString CFailureTable::HttpReason(const QByteArray& statusLine, int status)
{
    // "HTTP/1.1 404 Not Found": the phrase after the code, when the server gave one.
    QString phrase;
    const QList<QByteArray> parts = statusLine.split(' ');
    if (parts.size() > 2 && parts.at(1).toInt() == status)
        phrase = QString::fromLatin1(statusLine.mid(parts.at(0).size() + parts.at(1).size() + 2)).trimmed();
    if (phrase.isEmpty())
        phrase = StandardPhrase(status);
    return phrase.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                            : QStringLiteral("HTTP %1 %2").arg(status).arg(phrase);
}

qint64 CFailureTable::RetryAfterMs(const QByteArray& value, const QDateTime& now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return -1;
    bool number = false;
    const qint64 seconds = text.toLongLong(&number);
    if (number)
        return seconds < 0 ? -1 : std::min<qint64>(seconds, 24 * 3600) * 1000;
    // HTTP dates end in "GMT", which not every Qt reads as a zone.
    QString date = QString::fromLatin1(text);
    if (date.endsWith(QLatin1String(" GMT")))
        date = date.chopped(4) + QLatin1String(" +0000");
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid())
        return -1;
    return std::max<qint64>(0, now.msecsTo(at));
}

QString CFailureTable::StandardPhrase(int status)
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
