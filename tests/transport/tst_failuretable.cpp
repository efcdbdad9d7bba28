// The failure table: every libcurl result a user may meet, and the situations around
// them (a proxy on the way, a tunnel the proxy would not open), ends as its failure code
// with a reason in words that names the host and what libcurl said.
#include "transport/CCurlBrowser.h"
#include "transport/CFailureTable.h"

#include <QtTest>

#include <curl/curl.h>

namespace {

// Checks CFailureTable's static functions on hand-filled input: no server is started and no
// transfer runs, so a row can pair a curl result with any proxy answer. Each test is a pair of
// slots, in which the _data slot fills a table and its partner runs once per row, fetching the
// columns by name. Classify and ProxyDemandsCredentials receive a Situation, while HttpReason and
// RetryAfterMs take plain values. The tests share only the two host names below, which the
// expected sentences repeat literally, so a host renamed here must be renamed in those rows too.
const QString kHost = QStringLiteral("intranet.example");
const QString kProxy = QStringLiteral("proxy.example");

} // namespace

class TestFailureTable final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds this slot by its name, the test's name plus _data. Renaming one of the two
    // without the other leaves the test without rows, and its QFETCH calls then fail.
    void resultEndsAsItsFailureClass_data()
    {
        // Values are streamed into a row in the order of these columns, and their types must match
        // exactly. That is why enum values are cast with int() or qint32() below.
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("detail"); // libcurl's error buffer
        // The HTTP status with which the proxy answered the request for a tunnel; 0 when there was
        // no such answer.
        QTest::addColumn<int>("connectStatus");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QString>("proxyHost");
        // Either one of CCurlBrowser's failure constants or a plain HTTP status, as in the 407 row
        // below.
        QTest::addColumn<qint32>("code");
        QTest::addColumn<QString>("reason");

        const QString said = QStringLiteral("what libcurl said");
        // Fills a row for a direct connection: no tunnel status, no status line, no proxy. The
        // curl result alone then decides the outcome, and the detail is the same text throughout,
        // so a reason shows whether it quotes libcurl.
        auto row = [&](const char* name, CURLcode result, qint32 code, const QString& reason) {
            QTest::newRow(name) << int(result) << said << 0 << QByteArray() << QString() << code << reason;
        };
        row("connection refused", CURLE_COULDNT_CONNECT, CCurlBrowser::failureConnectionRefused,
            "connection refused by intranet.example");
        const QString closed = "the connection to intranet.example was closed before the answer was complete";
        row("empty reply", CURLE_GOT_NOTHING, CCurlBrowser::failureConnectionClosed, closed);
        row("broken while receiving", CURLE_RECV_ERROR, CCurlBrowser::failureConnectionClosed, closed);
        row("broken while sending", CURLE_SEND_ERROR, CCurlBrowser::failureConnectionClosed, closed);
        row("answer shorter than announced", CURLE_PARTIAL_FILE, CCurlBrowser::failureConnectionClosed,
            closed);
        row("host not found", CURLE_COULDNT_RESOLVE_HOST, CCurlBrowser::failureHostNotFound,
            "host not found: intranet.example");
        row("libcurl's own time-out", CURLE_OPERATION_TIMEDOUT, CCurlBrowser::failureTimeout,
            "timed out: " + said);
        row("TLS handshake", CURLE_SSL_CONNECT_ERROR, CCurlBrowser::failureTls,
            "the secure connection to intranet.example could not be set up: " + said);
        row("client certificate", CURLE_SSL_CLIENTCERT, CCurlBrowser::failureTls,
            "the secure connection to intranet.example could not be set up: " + said);
        row("network interface", CURLE_INTERFACE_FAILED, CCurlBrowser::failureTemporaryNetwork,
            "the network is not available: " + said);
        row("proxy name", CURLE_COULDNT_RESOLVE_PROXY, CCurlBrowser::failureProxy, "proxy refused: " + said);
        row("proxy handshake", CURLE_PROXY, CCurlBrowser::failureProxy, "proxy refused: " + said);
        row("not http", CURLE_UNSUPPORTED_PROTOCOL, CCurlBrowser::failureProtocol,
            "no valid answer from intranet.example: " + said);
        row("weird reply", CURLE_WEIRD_SERVER_REPLY, CCurlBrowser::failureProtocol,
            "no valid answer from intranet.example: " + said);
        row("bad compression", CURLE_BAD_CONTENT_ENCODING, CCurlBrowser::failureProtocol,
            "no valid answer from intranet.example: " + said);
        row("libcurl's redirects", CURLE_TOO_MANY_REDIRECTS, CCurlBrowser::failureRedirect,
            "too many redirects");
        row("login denied", CURLE_LOGIN_DENIED, CCurlBrowser::failureAuthentication,
            "authentication with intranet.example failed: " + said);
        // libcurl reports a write error when the receiving callback takes fewer bytes than it was
        // offered. The expected reason speaks of the answer's size and leaves out libcurl's text.
        row("answer too large", CURLE_WRITE_ERROR, CCurlBrowser::failureAnswerTooLarge,
            "the server's answer was too large");
        row("certificate not trusted", CURLE_PEER_FAILED_VERIFICATION, CCurlBrowser::failureCertificate,
            "certificate not trusted for intranet.example");
        row("authority file unreadable", CURLE_SSL_CACERT_BADFILE, CCurlBrowser::failureCertificate,
            "certificate not trusted for intranet.example");
        const QString shortened = "the file being sent became shorter while it was sent";
        // Two results share this outcome: a callback that asked for the abort, and a body that
        // could not be read.
        row("body aborted", CURLE_ABORTED_BY_CALLBACK, CCurlBrowser::failureBodyShortened, shortened);
        row("body unreadable", CURLE_READ_ERROR, CCurlBrowser::failureBodyShortened, shortened);
        // A result with no class of its own must still yield a code and a sentence with the host
        // and libcurl's words.
        row("anything else", CURLE_REMOTE_DISK_FULL, CCurlBrowser::failureGeneric,
            "the request to intranet.example failed: " + said);

        // Same curl result as "connection refused" above; only the proxy host differs. With a
        // proxy on the way, the refusal is the proxy's, so both code and reason name it instead of
        // the server.
        QTest::newRow("refused by the proxy")
            << int(CURLE_COULDNT_CONNECT) << said << 0 << QByteArray() << kProxy
            << qint32(CCurlBrowser::failureProxy) << "the proxy proxy.example refused the connection";
        QTest::newRow("libcurl's words trimmed")
            << int(CURLE_REMOTE_DISK_FULL) << " Disk full \n"
            << 0 << QByteArray() << QString() << qint32(CCurlBrowser::failureGeneric)
            << QStringLiteral("the request to intranet.example failed: Disk full");
        // The expected text is asked of libcurl itself, so the row holds whatever wording the
        // installed library uses.
        QTest::newRow("no words from libcurl: its text for the result")
            << int(CURLE_WEIRD_SERVER_REPLY) << QString() << 0 << QByteArray() << QString()
            << qint32(CCurlBrowser::failureProtocol)
            << QStringLiteral("no valid answer from intranet.example: ") +
                   QString::fromLatin1(curl_easy_strerror(CURLE_WEIRD_SERVER_REPLY));
        // The result equals that of "broken while receiving"; the 403 is what turns it into a
        // proxy failure. The phrase in brackets comes from the proxy's status line.
        QTest::newRow("tunnel refused")
            << int(CURLE_RECV_ERROR) << said << 403 << QByteArray("HTTP/1.1 403 Forbidden") << kProxy
            << qint32(CCurlBrowser::failureProxy)
            << "the proxy proxy.example refused the connection to intranet.example (HTTP 403 Forbidden)";
        QTest::newRow("tunnel refused in the proxy's words")
            << int(CURLE_RECV_ERROR) << said << 502 << QByteArray("HTTP/1.1 502 No route there") << kProxy
            << qint32(CCurlBrowser::failureProxy)
            << "the proxy proxy.example refused the connection to intranet.example (HTTP 502 No route there)";
        // Here the code is the HTTP status itself, not a failure constant, and the reason names no
        // host.
        QTest::newRow("tunnel wants credentials nobody gave")
            << int(CURLE_RECV_ERROR) << said << 407
            << QByteArray("HTTP/1.1 407 Proxy Authentication Required") << kProxy << qint32(407)
            << QStringLiteral("HTTP 407 Proxy Authentication Required");
        // A 200 means the tunnel stood, so the later break counts as the server's connection
        // closing, although a proxy host is set.
        QTest::newRow("broken after the tunnel opened")
            << int(CURLE_RECV_ERROR) << said << 200 << QByteArray("HTTP/1.1 200 OK") << kProxy
            << qint32(CCurlBrowser::failureConnectionClosed) << closed;
    }

    void resultEndsAsItsFailureClass()
    {
        QFETCH(int, result);
        QFETCH(QString, detail);
        QFETCH(int, connectStatus);
        QFETCH(QByteArray, statusLine);
        QFETCH(QString, proxyHost);
        QFETCH(qint32, code);
        QFETCH(QString, reason);

        CFailureTable::Situation situation;
        situation.result = result;
        situation.detail = detail;
        situation.connectStatus = connectStatus;
        situation.statusLine = statusLine;
        situation.serverHost = kHost;
        situation.proxyHost = proxyHost;
        const CFailureTable::Failure failure = CFailureTable::Classify(situation);
        // Compared before the reason because QCOMPARE leaves the function at the first mismatch: a
        // wrong class is reported as such, not as differing text.
        QCOMPARE(failure.code, code);
        QCOMPARE(failure.reason.English(), reason);
    }

    // Only a tunnel the proxy refused with 407 is a question for the user; a 407 of the
    // server itself comes as an answer, not as a failure.
    void proxyDemandsCredentialsOnlyForATunnelRefusedWith407_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("connectStatus");
        QTest::addColumn<bool>("demands");

        QTest::newRow("tunnel refused with 407") << int(CURLE_RECV_ERROR) << 407 << true;
        QTest::newRow("tunnel refused with 403") << int(CURLE_RECV_ERROR) << 403 << false;
        QTest::newRow("no tunnel") << int(CURLE_RECV_ERROR) << 0 << false;
        // The status alone is not enough: with 407 present but another curl result, the answer is
        // no.
        QTest::newRow("other failure after a 407") << int(CURLE_COULDNT_CONNECT) << 407 << false;
    }

    void proxyDemandsCredentialsOnlyForATunnelRefusedWith407()
    {
        QFETCH(int, result);
        QFETCH(int, connectStatus);
        QFETCH(bool, demands);

        CFailureTable::Situation situation;
        situation.result = result;
        situation.connectStatus = connectStatus;
        // Set for every row, "no tunnel" included, so having a proxy does not by itself amount to
        // a demand.
        situation.proxyHost = kProxy;
        QCOMPARE(CFailureTable::ProxyDemandsCredentials(situation), demands);
    }

    // HTTP/2 answers carry no phrase, and a server's own phrase may say more than the
    // standard one.
    void httpReasonTakesTheServersPhraseOrTheStandardOne_data()
    {
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");

        QTest::newRow("standard phrase")
            << QByteArray("HTTP/1.1 404 Not Found") << 404 << "HTTP 404 Not Found";
        QTest::newRow("server's own phrase")
            << QByteArray("HTTP/1.1 404 Nicht gefunden") << 404 << "HTTP 404 Nicht gefunden";
        QTest::newRow("phrase of several words")
            << QByteArray("HTTP/1.0 503 Down for maintenance") << 503 << "HTTP 503 Down for maintenance";
        // With no phrase in the line, the standard one for 413 is filled in.
        QTest::newRow("HTTP/2 without phrase")
            << QByteArray("HTTP/2 413") << 413 << "HTTP 413 Content Too Large";
        // Without a phrase from either source the reason ends after the number, with no trailing
        // blank.
        QTest::newRow("no phrase known") << QByteArray("HTTP/2 418") << 418 << "HTTP 418";
        // The line's 200 does not match the status 500, so its phrase is passed over; otherwise
        // the result would read "HTTP 500 OK".
        QTest::newRow("status line of another answer")
            << QByteArray("HTTP/1.1 200 OK") << 500 << "HTTP 500 Internal Server Error";
        QTest::newRow("no status line") << QByteArray() << 401 << "HTTP 401 Unauthorized";
    }

    void httpReasonTakesTheServersPhraseOrTheStandardOne()
    {
        QFETCH(QByteArray, statusLine);
        QFETCH(int, status);
        QFETCH(QString, reason);

        QCOMPARE(CFailureTable::HttpReason(statusLine, status), reason);
    }

    // Retry-After in seconds or as an HTTP date, seen at 2026-12-15 23:00:00 UTC.
    void retryAfterIsReadAsSecondsOrADate_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("milliseconds");
        // -1 stands for no usable value and must stay distinct from 0, which is a valid wait of no
        // length.
        QTest::newRow("none") << QByteArray() << qint64(-1);
        QTest::newRow("seconds") << QByteArray("120") << qint64(120000);
        QTest::newRow("seconds with blanks") << QByteArray(" 3 ") << qint64(3000);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        // 999999 seconds would be 999,999,000 ms, more than eleven days; the result is capped at
        // 86,400,000 ms.
        QTest::newRow("a day at most") << QByteArray("999999") << qint64(24 * 3600 * 1000);
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        // 23:01:30 less the fixed 23:00:00 is 90 seconds, hence 90000 ms.
        QTest::newRow("date") << QByteArray("Tue, 15 Dec 2026 23:01:30 GMT") << qint64(90000);
        // An hour ago gives 0, not -3,600,000: a moment already past means no wait, and a negative
        // number could be mistaken for the -1 above.
        QTest::newRow("date in the past") << QByteArray("Tue, 15 Dec 2026 22:00:00 GMT") << qint64(0);
        QTest::newRow("nonsense") << QByteArray("soon") << qint64(-1);
    }

    void retryAfterIsReadAsSecondsOrADate()
    {
        QFETCH(QByteArray, value);
        // The present moment is handed in, so the date rows give the same result on any day. It is
        // in UTC because the dates in the rows are in GMT; local time would shift the differences
        // by the zone's offset.
        const QDateTime now(QDate(2026, 12, 15), QTime(23, 0), Qt::UTC);
        // QTEST fetches the expected value from the named column itself and compares, so that
        // column needs no QFETCH.
        QTEST(CFailureTable::RetryAfterMs(value, now), "milliseconds");
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestFailureTable)
#include "tst_failuretable.moc"
