// The HTTP browser against PHP's built-in web server on 127.0.0.1: bodies arrive byte for
// byte (also after redirects and a demand for credentials), redirects lead on as their kind
// asks or end as failures, failures come back as status codes, and the memory a body
// shares with its caller is let go by the time the caller hears about the request.
#include "common/CPhpRouterServer.h"
#include "protocol/CRequestBody.h"
#include "transport/CNetworkBrowser.h"
#include "transport/TcpLowDelay.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr int kEventTimeoutMs = 60000;
constexpr int kPostsPerBody = 3;
const QByteArray kHeaders = "Content-Type: application/octet-stream\nX-Test: two words\n";

// Every path ending in /echo describes the raw request it got. /hop/<code>/<code>/...
// answers with the first code and leads on to the hop for the other codes, the last one to
// the query's "to" (/echo when there is none; no Location at all when it is empty).
// /loop/<code> leads back to itself and counts its requests. /auth wants Basic
// credentials before it echoes. /slow holds its answer until the test releases it.
constexpr char kRouter[] = R"php(<?php
function page(array $spans) {
    header('Content-Type: text/html; charset=utf-8');
    echo '<!DOCTYPE html><html><body>';
    foreach ($spans as $id => $text)
        echo '<span id="', $id, '">', htmlspecialchars((string)$text), '</span>';
    echo '</body></html>';
}
function echoPage() {
    $body = file_get_contents('php://input');
    page(['method' => $_SERVER['REQUEST_METHOD'], 'length' => strlen($body), 'md5' => md5($body),
          'type' => $_SERVER['CONTENT_TYPE'] ?? '', 'extra' => $_SERVER['HTTP_X_TEST'] ?? '']);
}
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
if (substr($path, -5) === '/echo') {
    echoPage();
    exit;
}
if (preg_match('#/hop/([0-9]{3}(?:/[0-9]{3})*)$#', $path, $match)) {
    $codes = explode('/', $match[1]);
    http_response_code((int)array_shift($codes));
    $query = $_SERVER['QUERY_STRING'] ?? '';
    if ($codes)
        $location = '/hop/' . implode('/', $codes) . ($query === '' ? '' : "?$query");
    else
        $location = $_GET['to'] ?? '/echo';
    if ($location !== '')
        header("Location: $location");
    exit;
}
if (preg_match('#^/loop/([0-9]{3})$#', $path, $match)) {
    file_put_contents(__DIR__ . '/loop-' . basename($_GET['id'] ?? '0'), 'x', FILE_APPEND);
    http_response_code((int)$match[1]);
    header('Location: ' . $_SERVER['REQUEST_URI']);
    exit;
}
switch ($path) {
case '/redirect307':
case '/redirect308':
    http_response_code((int)substr($path, strlen('/redirect')));
    header('Location: /echo');
    break;
case '/auth':
    $user = $_SERVER['PHP_AUTH_USER'] ?? null;
    if ($user === 'qbex user' && ($_SERVER['PHP_AUTH_PW'] ?? null) === 's3cret word') {
        echoPage();
    } else {
        http_response_code(401);
        header('WWW-Authenticate: Basic realm="qbex test"');
        page(['error' => 'unauthorized']);
    }
    break;
case '/status500':
    http_response_code(500);
    page(['error' => 'failed']);
    break;
case '/slow':
    $id = basename($_GET['id'] ?? '0');
    touch(__DIR__ . "/started-$id");
    for ($i = 0; $i < 300 && !file_exists(__DIR__ . "/release-$id"); ++$i)
        usleep(100000);
    page(['slow' => 'done']);
    break;
default:
    http_response_code(404);
    page(['error' => 'not found']);
}
)php";

// PHP's built-in server with the router above, for the life of the object. It answers one
// request at a time, so a held /slow request delays the next one until it is released.
class CPhpRouter final
{
public:
    bool Start(const QString& folder)
    {
        m_strFolder = folder;
        return m_server.Start(folder, kRouter, {QStringLiteral("post_max_size=64M")});
    }

    [[nodiscard]] QString Url(const QString& path) const { return m_server.Url(path); }

    // A /slow address of its own; the server holds its answer until ReleaseSlow.
    [[nodiscard]] QString NewSlowUrl()
    {
        ++m_nSlow;
        return Url(QStringLiteral("/slow?id=%1").arg(m_nSlow));
    }
    // Whether the server has the whole of the last /slow request and is holding it.
    [[nodiscard]] bool SlowStarted() const
    {
        return QFile::exists(m_strFolder + QStringLiteral("/started-%1").arg(m_nSlow));
    }
    // How many requests /loop/<code>?id=<id> has had.
    [[nodiscard]] qint64 LoopRequests(int id) const
    {
        return QFileInfo(m_strFolder + QStringLiteral("/loop-%1").arg(id)).size();
    }
    // Lets every /slow request handed out so far answer.
    void ReleaseSlow()
    {
        for (int id = 1; id <= m_nSlow; ++id) {
            QFile release(m_strFolder + QStringLiteral("/release-%1").arg(id));
            if (!release.exists() && release.open(QIODevice::WriteOnly))
                release.close();
        }
    }

private:
    CPhpRouterServer m_server;
    QString m_strFolder;
    int m_nSlow = 0;
};

// Records the browser's events, and whether the watched block was the caller's alone
// again at the moment each event arrived.
class CEventSink final : public IWebBrowserEvents
{
public:
    struct Event
    {
        bool complete = false;
        QString url;
        qint32 status = 0;
        QList<CSpanElement> spans;
        bool blockDetached = false;
    };

    void OnDocumentComplete(const CLoadedPage& page) override
    {
        m_events.append(Event{true, page.m_strUrl, 0, page.m_spans, BlockDetached()});
    }
    void OnNavigateError(const QString& url, qint32 statusCode) override
    {
        m_events.append(Event{false, url, statusCode, {}, BlockDetached()});
    }

    [[nodiscard]] QString Span(int event, const QString& id) const
    {
        for (const CSpanElement& span : m_events.at(event).spans) {
            if (span.m_strId == id)
                return span.m_strText;
        }
        return QString();
    }

    const QByteArray* m_pWatched = nullptr;
    QList<Event> m_events;

private:
    [[nodiscard]] bool BlockDetached() const { return m_pWatched && m_pWatched->isDetached(); }
};

// Answers the browser's question for credentials as a user would, and records the questions.
class CCredentialsUi final
{
public:
    struct Question
    {
        QString host;
        QString realm;
    };

    bool AskCredentials(const QString& host, const QString& realm, QString& user, QString& password)
    {
        m_questions.append({host, realm});
        if (m_strUser.isNull())
            return false;
        user = m_strUser;
        password = m_strPassword;
        return true;
    }

    QString m_strUser; // null: the user refuses
    QString m_strPassword;
    QList<Question> m_questions;
};

// Runs the event loop until `done` holds or timeoutMs have passed; returns `done`. Not
// QTRY: its waits sleep between rounds of events, and Qt's HTTP thread asks this thread for
// every piece of a body it uploads, so a large body would crawl.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = kEventTimeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.hasExpired(timeoutMs))
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    return done();
}

QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(generator.generate());
    return bytes;
}

QString Md5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The /hop path for the given codes ("307/302"); a null `to` leads to /echo in the end,
// an empty one to no Location at all.
QString HopPath(const QString& codes, const QString& to = QString())
{
    QString path = QStringLiteral("/hop/") + codes;
    if (!to.isNull())
        path += QStringLiteral("?to=") + QString::fromLatin1(QUrl::toPercentEncoding(to));
    return path;
}

// `count` redirects in a row, of the given codes in turn.
QString HopCodes(int count, const QStringList& codes)
{
    QStringList hops;
    for (int i = 0; i < count; ++i)
        hops << codes.at(i % codes.size());
    return hops.join(QLatin1Char('/'));
}

// Posts head + block + tail, the block handed in as data, the body dropped at once as
// the application does, so that only the browser still shares the block.
void Post(CNetworkBrowser& browser, const QString& url, const QByteArray& head, const QByteArray& block,
          const QByteArray& tail)
{
    CRequestBody body;
    body.Append(head);
    body.AppendData(block);
    body.Append(tail);
    browser.Navigate(url, body, kHeaders);
}

} // namespace

class TestBrowser final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Every request goes straight to 127.0.0.1, whatever the environment says.
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        if (QByteArray(QBEX_PHP).isEmpty())
            QSKIP("php is not installed");
        QVERIFY(m_folder.isValid());
        QVERIFY2(m_php.Start(m_folder.path()), "PHP's built-in server did not start");
    }

    void cleanup() { m_php.ReleaseSlow(); }

    // Runs first, while the process has no sockets left over from the browser.
    void lowDelayIsSwitchedOnForEveryTcpSocketOnce()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QUdpSocket udp;
        QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(10000));
        QVERIFY(server.waitForNewConnection(10000));
        const std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
        QVERIFY(accepted);
        QCOMPARE(client.socketOption(QAbstractSocket::LowDelayOption).toInt(), 0);
        QCOMPARE(accepted->socketOption(QAbstractSocket::LowDelayOption).toInt(), 0);

        QVERIFY(EnableTcpLowDelayForProcess() >= 2);
        QCOMPARE(client.socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
        QCOMPARE(accepted->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
        QCOMPARE(EnableTcpLowDelayForProcess(), 0);

        // The connection and the UDP socket still work as before.
        client.write("ping");
        QVERIFY(client.waitForBytesWritten(10000));
        QTRY_COMPARE_WITH_TIMEOUT(accepted->bytesAvailable(), qint64(4), 10000);
        QCOMPARE(accepted->readAll(), QByteArray("ping"));
        QCOMPARE(udp.writeDatagram("datagram", QHostAddress::LocalHost, udp.localPort()), qint64(8));
        QTRY_VERIFY_WITH_TIMEOUT(udp.hasPendingDatagrams(), 10000);
        QCOMPARE(udp.receiveDatagram().data(), QByteArray("datagram"));
    }

    // blockSize bytes are handed in as data between head and tail; paths lead to /echo
    // directly or through a redirect, which must send the whole body once more.
    void bodyArrivesByteForByte_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qsizetype>("blockSize");
        QTest::addColumn<QByteArray>("tail");

        constexpr qsizetype k = CRequestBody::ShareThreshold;
        const QByteArray framing = "--boundary\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\n";
        struct Body
        {
            const char* name;
            QByteArray head;
            qsizetype blockSize;
            QByteArray tail;
        };
        const QList<Body> bodies = {
            {"empty", {}, 0, {}},
            {"a few bytes", "ab", 3, "c"},
            {"block of 64 KiB - 1", framing, k - 1, "\r\n--boundary--"},
            {"block of 64 KiB", framing, k, "\r\n--boundary--"},
            {"block of 64 KiB + 1", framing, k + 1, "\r\n--boundary--"},
            {"block of 64 KiB alone", {}, k, {}},
            {"block of about 3 MB", framing, 3 * 1000 * 1000 + 17, "\r\n--boundary--"},
        };
        for (const QString& path :
             {QStringLiteral("/echo"), QStringLiteral("/redirect307"), QStringLiteral("/redirect308")}) {
            for (const Body& body : bodies) {
                QTest::addRow("%s, %s", qPrintable(path), body.name)
                    << path << body.head << body.blockSize << body.tail;
            }
        }
    }

    void bodyArrivesByteForByte()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, head);
        QFETCH(qsizetype, blockSize);
        QFETCH(QByteArray, tail);

        const QByteArray block = RandomBytes(blockSize, quint32(blockSize));
        const QByteArray expected = head + block + tail;
        CNetworkBrowser browser;
        CEventSink sink;
        browser.SetEventSink(&sink);
        // The application posts every request through the one browser; a few posts in a
        // row also catch a body that goes wrong only now and then.
        for (int post = 0; post < kPostsPerBody; ++post) {
            Post(browser, m_php.Url(path), head, block, tail);
            QVERIFY(RunUntil([&] { return sink.m_events.size() > post; }));
            QCOMPARE(sink.m_events.size(), post + 1);

            const CEventSink::Event& event = sink.m_events.at(post);
            QVERIFY2(event.complete, qPrintable(QStringLiteral("navigation error %1").arg(event.status)));
            QCOMPARE(event.url, m_php.Url(QStringLiteral("/echo")));
            QCOMPARE(sink.Span(post, QStringLiteral("method")), QStringLiteral("POST"));
            QCOMPARE(sink.Span(post, QStringLiteral("type")), QStringLiteral("application/octet-stream"));
            QCOMPARE(sink.Span(post, QStringLiteral("extra")), QStringLiteral("two words"));
            QCOMPARE(sink.Span(post, QStringLiteral("length")), QString::number(expected.size()));
            QCOMPARE(sink.Span(post, QStringLiteral("md5")), Md5(expected));
        }
    }

    // The caller's block is shared while the request runs and its own again when the
    // event arrives, whichever way the request ends.
    void blockIsTheCallersAgainWhenTheEventArrives_data()
    {
        QTest::addColumn<QString>("path"); // empty: a port nobody listens on
        QTest::addColumn<int>("stallTimeoutMs");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<qint32>("status");

        const int stall = CNetworkBrowser::DefaultStallTimeoutMs;
        QTest::newRow("page loaded") << QStringLiteral("/echo") << stall << true << 0;
        QTest::newRow("page loaded after a 307") << QStringLiteral("/redirect307") << stall << true << 0;
        QTest::newRow("HTTP 500") << QStringLiteral("/status500") << stall << false << 500;
        QTest::newRow("HTTP 404") << QStringLiteral("/missing") << stall << false << 404;
        QTest::newRow("connection refused")
            << QString() << stall << false << qint32(CNetworkBrowser::failureConnectionRefused);
        QTest::newRow("stalled") << QStringLiteral("/slow") << 300 << false
                                 << qint32(CNetworkBrowser::failureTimeout);
    }

    void blockIsTheCallersAgainWhenTheEventArrives()
    {
        QFETCH(QString, path);
        QFETCH(int, stallTimeoutMs);
        QFETCH(bool, complete);
        QFETCH(qint32, status);

        QString url;
        if (path.isEmpty())
            url = QStringLiteral("http://127.0.0.1:%1/echo").arg(CPhpRouterServer::FreePort());
        else
            url = path == QLatin1String("/slow") ? m_php.NewSlowUrl() : m_php.Url(path);
        const QByteArray block = RandomBytes(1024 * 1024, 7);
        CNetworkBrowser browser;
        browser.SetStallTimeout(stallTimeoutMs);
        CEventSink sink;
        sink.m_pWatched = &block;
        browser.SetEventSink(&sink);
        Post(browser, url, "head", block, "tail");
        QVERIFY2(!block.isDetached(), "the browser copied the block instead of sharing it");
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        QCOMPARE(sink.m_events.size(), 1);

        const CEventSink::Event& event = sink.m_events.first();
        QCOMPARE(event.complete, complete);
        QCOMPARE(event.status, status);
        // A page names the address it came from in the end, an error the one asked for.
        QCOMPARE(event.url, complete ? m_php.Url(QStringLiteral("/echo")) : url);
        QVERIFY(event.blockDetached);
    }

    // Each redirect leads on with the request its kind asks for: 301, 302 and 303 with a
    // GET that leaves the body and its Content-Type behind, 307 and 308 with the same body
    // posted again. A relative address resolves against the address that gave it, and the
    // page names the address it came from in the end.
    void redirectLeadsOnWithTheRequestItsKindAsksFor_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("finalPath");
        QTest::addColumn<bool>("posted"); // false: a GET without body

        const QString origin = m_php.Url(QString());
        const QString noScheme = origin.mid(origin.indexOf(QLatin1String("//")));
        QTest::newRow("301") << HopPath("301") << "/echo" << false;
        QTest::newRow("302") << HopPath("302") << "/echo" << false;
        QTest::newRow("303") << HopPath("303") << "/echo" << false;
        QTest::newRow("307") << HopPath("307") << "/echo" << true;
        QTest::newRow("308") << HopPath("308") << "/echo" << true;
        QTest::newRow("absolute address") << HopPath("303", origin + "/y/echo") << "/y/echo" << false;
        QTest::newRow("address without scheme") << HopPath("302", noScheme + "/y/echo") << "/y/echo" << false;
        QTest::newRow("same folder") << HopPath("307", "echo") << "/hop/echo" << true;
        QTest::newRow("parent folder") << "/a" + HopPath("308", "../x/echo") << "/a/x/echo" << true;
        // The first hop leads to /hop/303, whose "echo" is /hop/echo, not /first/hop/echo.
        QTest::newRow("relative to the hop that gave it")
            << "/first" + HopPath("307/303", "echo") << "/hop/echo" << false;
        QTest::newRow("307, 302") << HopPath("307/302") << "/echo" << false;
        QTest::newRow("308, 307") << HopPath("308/307") << "/echo" << true;
        // Once the server has turned the post into a GET, a 307 or 308 repeats that GET.
        QTest::newRow("302, 307") << HopPath("302/307") << "/echo" << false;
        QTest::newRow("303, 308, 307") << HopPath("303/308/307") << "/echo" << false;
        QTest::newRow("as many as allowed")
            << HopPath(HopCodes(CNetworkBrowser::MaximumRedirects, {"307", "308"})) << "/echo" << true;
    }

    void redirectLeadsOnWithTheRequestItsKindAsksFor()
    {
        QFETCH(QString, path);
        QFETCH(QString, finalPath);
        QFETCH(bool, posted);

        const QByteArray block = RandomBytes(200 * 1000, 21);
        const QByteArray expected = "head" + block + "tail";
        CNetworkBrowser browser;
        CEventSink sink;
        sink.m_pWatched = &block;
        browser.SetEventSink(&sink);
        Post(browser, m_php.Url(path), "head", block, "tail");
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        QCOMPARE(sink.m_events.size(), 1);

        const CEventSink::Event& event = sink.m_events.first();
        QVERIFY2(event.complete, qPrintable(QStringLiteral("navigation error %1").arg(event.status)));
        QCOMPARE(event.url, m_php.Url(finalPath));
        QCOMPARE(sink.Span(0, QStringLiteral("method")),
                 posted ? QStringLiteral("POST") : QStringLiteral("GET"));
        QCOMPARE(sink.Span(0, QStringLiteral("type")),
                 posted ? QStringLiteral("application/octet-stream") : QString());
        QCOMPARE(sink.Span(0, QStringLiteral("length")), QString::number(posted ? expected.size() : 0));
        if (posted)
            QCOMPARE(sink.Span(0, QStringLiteral("md5")), Md5(expected));
        QCOMPARE(sink.Span(0, QStringLiteral("extra")), QStringLiteral("two words"));
        QVERIFY(event.blockDetached);
    }

    // A redirect that leads nowhere, away from the web or round in circles is not followed
    // (or not for ever): the navigation ends as a redirect failure.
    void redirectThatIsNotFollowedEndsAsFailure_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("namesTheAddressAskedFor");
        QTest::addColumn<int>("loopId"); // the /loop whose requests are counted; 0: none
        QTest::addColumn<bool>("loopPosts");

        const QString origin = m_php.Url(QString());
        const QString authority = origin.mid(origin.indexOf(QLatin1String("//")));
        QTest::newRow("302 without Location") << HopPath("302", "") << true << 0 << false;
        QTest::newRow("307 without Location") << HopPath("307", "") << true << 0 << false;
        QTest::newRow("ftp address") << HopPath("308", "ftp:" + authority + "/echo") << true << 0 << false;
        QTest::newRow("file address") << HopPath("303", "file:///echo") << true << 0 << false;
        QTest::newRow("address that does not parse")
            << HopPath("302", "http://[oops/echo") << true << 0 << false;
        QTest::newRow("302 to itself") << QStringLiteral("/loop/302?id=1") << true << 1 << false;
        QTest::newRow("307 to itself") << QStringLiteral("/loop/307?id=2") << true << 2 << true;
        QTest::newRow("one more than allowed")
            << HopPath(HopCodes(CNetworkBrowser::MaximumRedirects + 1, {"302"})) << false << 0 << false;
    }

    void redirectThatIsNotFollowedEndsAsFailure()
    {
        QFETCH(QString, path);
        QFETCH(bool, namesTheAddressAskedFor);
        QFETCH(int, loopId);
        QFETCH(bool, loopPosts);

        const QByteArray block = RandomBytes(100 * 1000, 31);
        CNetworkBrowser browser;
        CEventSink sink;
        sink.m_pWatched = &block;
        browser.SetEventSink(&sink);
        Post(browser, m_php.Url(path), "head", block, "tail");
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        QCOMPARE(sink.m_events.size(), 1);

        const CEventSink::Event& event = sink.m_events.first();
        QVERIFY2(!event.complete, qPrintable(QStringLiteral("page loaded from %1").arg(event.url)));
        QCOMPARE(event.status, qint32(CNetworkBrowser::failureRedirect));
        if (namesTheAddressAskedFor)
            QCOMPARE(event.url, m_php.Url(path));
        if (loopId != 0) {
            // The request and one for each redirect allowed. Qt sends some GETs twice to
            // this server, which closes every connection after its answer, so only posts
            // give an exact count.
            const qint64 requests = m_php.LoopRequests(loopId);
            QVERIFY2(requests >= CNetworkBrowser::MaximumRedirects + 1,
                     qPrintable(QString::number(requests)));
            if (loopPosts)
                QCOMPARE(requests, qint64(CNetworkBrowser::MaximumRedirects + 1));
        }
        QVERIFY(event.blockDetached);
    }

    // A server that wants Basic credentials gets the ones the user gives, and the body
    // arrives whole with them; when the user gives none, or the wrong ones, the navigation
    // ends with the server's 401. Either way the block is the caller's again at the event.
    void credentialsTheUserGivesAreSent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user"); // null: the user refuses
        QTest::addColumn<QString>("password");
        QTest::addColumn<qsizetype>("blockSize");
        QTest::addColumn<qint32>("status");  // 0: the page loads
        QTest::addColumn<bool>("askedOnce"); // false: at least once

        const qsizetype large = 3 * 1000 * 1000 + 17;
        const QString user = QStringLiteral("qbex user");
        const QString password = QStringLiteral("s3cret word");
        QTest::newRow("given") << QStringLiteral("/auth") << user << password << large << 0 << true;
        QTest::newRow("given after a 307")
            << HopPath("307", "/auth") << user << password << large << 0 << true;
        QTest::newRow("refused") << QStringLiteral("/auth") << QString() << QString() << qsizetype(200 * 1000)
                                 << 401 << true;
        QTest::newRow("wrong password") << QStringLiteral("/auth") << user << QStringLiteral("wrong")
                                        << qsizetype(200 * 1000) << 401 << false;
    }

    void credentialsTheUserGivesAreSent()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(qsizetype, blockSize);
        QFETCH(qint32, status);
        QFETCH(bool, askedOnce);

        const QByteArray head = "--boundary\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\n";
        const QByteArray tail = "\r\n--boundary--";
        const QByteArray block = RandomBytes(blockSize, 41);
        const QByteArray expected = head + block + tail;
        CCredentialsUi ui;
        ui.m_strUser = user;
        ui.m_strPassword = password;
        CNetworkBrowser browser([&ui](const QString& host, const QString& realm, QString& user, QString& password) {
            return ui.AskCredentials(host, realm, user, password);
        });
        CEventSink sink;
        sink.m_pWatched = &block;
        browser.SetEventSink(&sink);
        // Credentials once given serve the requests that follow through the same browser.
        const int posts = status == 0 ? kPostsPerBody : 1;
        for (int post = 0; post < posts; ++post) {
            Post(browser, m_php.Url(path), head, block, tail);
            QVERIFY(RunUntil([&] { return sink.m_events.size() > post; }));
            QCOMPARE(sink.m_events.size(), post + 1);

            const CEventSink::Event& event = sink.m_events.at(post);
            if (status == 0) {
                QVERIFY2(event.complete, qPrintable(QStringLiteral("navigation error %1").arg(event.status)));
                QCOMPARE(event.url, m_php.Url(QStringLiteral("/auth")));
                QCOMPARE(sink.Span(post, QStringLiteral("method")), QStringLiteral("POST"));
                QCOMPARE(sink.Span(post, QStringLiteral("length")), QString::number(expected.size()));
                QCOMPARE(sink.Span(post, QStringLiteral("md5")), Md5(expected));
            } else {
                QVERIFY2(!event.complete, "the page loaded");
                QCOMPARE(event.status, status);
                QCOMPARE(event.url, m_php.Url(path));
            }
            QVERIFY(event.blockDetached);
        }
        QVERIFY(!ui.m_questions.isEmpty());
        if (askedOnce)
            QCOMPARE(ui.m_questions.size(), 1);
        for (const CCredentialsUi::Question& question : ui.m_questions) {
            QCOMPARE(question.host, QStringLiteral("127.0.0.1"));
            QCOMPARE(question.realm, QStringLiteral("qbex test"));
        }
    }

    // Stop lets go of the block at once, and nothing is reported for the stopped
    // request: the next request's event is the only one.
    void stopLetsGoOfTheBlockAndReportsNothing_data()
    {
        QTest::addColumn<bool>("waitForServer");

        QTest::newRow("stopped at once") << false;
        QTest::newRow("stopped while the server holds the request") << true;
    }

    void stopLetsGoOfTheBlockAndReportsNothing()
    {
        QFETCH(bool, waitForServer);

        const QByteArray block = RandomBytes(3 * 1000 * 1000, 11);
        CNetworkBrowser browser;
        CEventSink sink;
        browser.SetEventSink(&sink);
        Post(browser, m_php.NewSlowUrl(), "head", block, "tail");
        QVERIFY(!block.isDetached());
        if (waitForServer)
            QVERIFY(RunUntil([&] { return m_php.SlowStarted(); }));
        browser.Stop();
        QVERIFY(block.isDetached());

        // Whatever the stopped request still had coming would arrive meanwhile.
        QTest::qWait(500);
        QVERIFY(sink.m_events.isEmpty());
        m_php.ReleaseSlow();
        const QByteArray next = RandomBytes(100 * 1000, 12);
        Post(browser, m_php.Url(QStringLiteral("/echo")), {}, next, {});
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        QCOMPARE(sink.m_events.size(), 1);
        QTest::qWait(200);
        QCOMPARE(sink.m_events.size(), 1);
        QVERIFY(sink.m_events.first().complete);
        QCOMPARE(sink.Span(0, QStringLiteral("md5")), Md5(next));
    }

private:
    QTemporaryDir m_folder;
    CPhpRouter m_php;
};

QTEST_GUILESS_MAIN(TestBrowser)
#include "tst_browser.moc"
