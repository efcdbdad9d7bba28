// The HTTP browser against real servers on 127.0.0.1: PHP's built-in web server, and small
// Python servers for what it cannot do (connections kept open, TLS, a trickled answer, a
// forward proxy). Bodies arrive byte for byte (also after redirects and a demand for
// credentials, and when read from a file), redirects lead on as their kind asks or end as
// failures, failures come back as status codes with a reason in words, and the memory a
// body shares with its caller is let go by the time the caller hears about the request.
#include "common/CPhpRouterServer.h"
#include "common/CPythonTestServer.h"
#include "common/CTestCertificates.h"
#include "protocol/CRequestBody.h"
#include "transport/CCurlBrowser.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

constexpr int kEventTimeoutMs = 60000;
constexpr int kPostsPerBody = 3;
const QByteArray kHeaders = "Content-Type: application/octet-stream\nX-Test: two words\n";

// Every path ending in /echo describes the raw request it got. /hop/<code>/<code>/...
// answers with the first code and leads on to the hop for the other codes, the last one to
// the query's "to" (/echo when there is none; no Location at all when it is empty).
// /loop/<code> leads back to itself and counts its requests. /auth wants Basic
// credentials before it echoes, /digest Digest ones (RFC 7616 with MD5 and qop "auth").
// /slow holds its answer until the test releases it. /large?bytes=N is a page of N bytes.
// /cookie sets a session cookie, which /echo shows when it comes back.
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
          'type' => $_SERVER['CONTENT_TYPE'] ?? '', 'extra' => $_SERVER['HTTP_X_TEST'] ?? '',
          'cookie' => $_SERVER['HTTP_COOKIE'] ?? '']);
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
case '/digest':
    $realm = 'qbex digest';
    $nonce = 'b4d2f0a1c3e5f7091a2b3c4d5e6f7081';
    $digest = $_SERVER['PHP_AUTH_DIGEST'] ?? '';
    $given = $_SERVER['HTTP_AUTHORIZATION'] ?? '';
    if ($digest === '' && strncasecmp($given, 'Digest ', 7) === 0)
        $digest = substr($given, 7);
    // \x22 is a double quote: moc, which reads this file too, loses its way in some quotes.
    preg_match_all('@(\w+)=(\x22[^\x22]*\x22|[^\s,]*)@', $digest, $matches, PREG_SET_ORDER);
    $fields = [];
    foreach ($matches as $match)
        $fields[$match[1]] = trim($match[2], "\x22");
    $valid = false;
    if (($fields['username'] ?? '') === 'qbex user' && ($fields['nonce'] ?? '') === $nonce
        && isset($fields['uri'], $fields['response'], $fields['nc'], $fields['cnonce'])) {
        $a1 = md5("qbex user:$realm:s3cret word");
        $a2 = md5($_SERVER['REQUEST_METHOD'] . ':' . $fields['uri']);
        $expected = md5("$a1:$nonce:{$fields['nc']}:{$fields['cnonce']}:auth:$a2");
        $valid = hash_equals($expected, $fields['response']);
    }
    if ($valid) {
        echoPage();
    } else {
        http_response_code(401);
        header('WWW-Authenticate: Digest realm="qbex digest", qop="auth", nonce="' . $nonce . '", opaque="0a1b"');
        page(['error' => 'unauthorized']);
    }
    break;
case '/large':
    header('Content-Type: text/html');
    echo str_repeat('a', (int)($_GET['bytes'] ?? 0));
    break;
case '/cookie':
    setcookie('qbex', 'session value');
    page(['cookie' => 'set']);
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
    [[nodiscard]] quint16 Port() const { return m_server.Port(); }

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
        QString reason;
        QList<CSpanElement> spans;
        bool blockDetached = false;
    };

    void OnDocumentComplete(const CLoadedPage& page) override
    {
        m_events.append(Event{true, page.m_strUrl, 0, QString(), page.m_spans, BlockDetached()});
    }
    void OnNavigateError(const QString& url, qint32 statusCode, const CText& reason) override
    {
        m_events.append(Event{false, url, statusCode, reason.Shown(), {}, BlockDetached()});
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

// Answers the browser's question for credentials as a user would, and records the
// questions. The answers are given in turn, the last one again and again; a null user
// name refuses.
class CCredentialsAnswerer final
{
public:
    struct Question
    {
        QString host;
        QString realm;
        bool refused = false;
    };
    struct Answer
    {
        QString user;
        QString password;
    };

    [[nodiscard]] CCurlBrowser::CredentialsSource Prompt()
    {
        return [this](const CCurlBrowser::CCredentialsQuestion& question,
                      CCurlBrowser::CredentialsAnswer answer) {
            m_questions.append({question.host, question.realm, question.refused});
            const Answer given = m_answers.isEmpty()    ? Answer{}
                                 : m_answers.size() > 1 ? m_answers.takeFirst()
                                                        : m_answers.first();
            answer(!given.user.isNull(), {given.user, given.password});
        };
    }

    QList<Answer> m_answers;
    QList<Question> m_questions;
};

// Sets environment variables for the life of the object (a null value unsets one) and
// puts back what was there before.
class CScopedEnvironment final
{
public:
    CScopedEnvironment() = default;
    ~CScopedEnvironment()
    {
        for (auto entry = m_saved.crbegin(); entry != m_saved.crend(); ++entry) {
            if (entry->second)
                qputenv(entry->first.constData(), *entry->second);
            else
                qunsetenv(entry->first.constData());
        }
    }
    Q_DISABLE_COPY_MOVE(CScopedEnvironment)

    void Set(const char* name, const QString& value)
    {
        m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                              : std::nullopt});
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }

private:
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// Runs the event loop until `done` holds or timeoutMs have passed; returns `done`. Not
// QTRY: its waits sleep between rounds of events, and the browser sends a body from this
// thread's event loop, so a large body would crawl.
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
void Post(CCurlBrowser& browser, const QString& url, const QByteArray& head, const QByteArray& block,
          const QByteArray& tail)
{
    CRequestBody body;
    body.Append(head);
    body.AppendData(block);
    body.Append(tail);
    browser.Navigate(url, body, kHeaders);
}

#if defined(__linux__)
// This process's TCP connections to port on 127.0.0.1, each with whether Nagle's algorithm
// is off on it (TCP_NODELAY), found among the process's descriptors.
QList<bool> LowDelayOfConnectionsTo(quint16 port)
{
    QList<bool> connections;
    const QStringList descriptors =
        QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : descriptors) {
        bool number = false;
        const int fd = name.toInt(&number);
        int protocol = 0;
        socklen_t length = sizeof protocol;
        if (!number || getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 ||
            protocol != IPPROTO_TCP)
            continue;
        sockaddr_in peer{};
        length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        int noDelay = 0;
        length = sizeof noDelay;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
        connections.append(noDelay != 0);
    }
    return connections;
}
#endif

} // namespace

class TestBrowser final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Every request goes straight to 127.0.0.1, whatever the environment says.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"})
            qunsetenv(name);
        if (QByteArray(QBEX_PHP).isEmpty())
            QSKIP("php is not installed");
        QVERIFY(m_folder.isValid());
        QVERIFY2(m_php.Start(m_folder.path()), "PHP's built-in server did not start");
        if (CTestCertificates::Available()) {
            const QString folder = m_folder.path() + QStringLiteral("/tls");
            QVERIFY(QDir().mkpath(folder));
            QVERIFY2(m_certificates.Create(folder), qPrintable(m_certificates.Error()));
            m_bCertificates = true;
        }
    }

    void cleanup() { m_php.ReleaseSlow(); }

    // The request goes out at once, not after the server has acknowledged the bytes
    // before it: the connection has Nagle's algorithm off while the server holds it.
    void connectionSendsWithoutDelay()
    {
#if defined(__linux__)
        CCurlBrowser browser;
        CEventSink sink;
        browser.SetEventSink(&sink);
        const QByteArray block = RandomBytes(100 * 1000, 5);
        Post(browser, m_php.NewSlowUrl(), "head", block, "tail");
        QVERIFY(RunUntil([&] { return m_php.SlowStarted(); }));
        const QList<bool> connections = LowDelayOfConnectionsTo(m_php.Port());
        QCOMPARE(connections.size(), 1);
        QVERIFY2(connections.first(), "TCP_NODELAY is off on the browser's connection");
        m_php.ReleaseSlow();
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        QVERIFY(sink.m_events.first().complete);
#else
        QSKIP("looks at the process's descriptors under /proc");
#endif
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
        CCurlBrowser browser;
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
        QTest::addColumn<QString>("reason"); // the reason in words, for an error

        const int stall = CCurlBrowser::DefaultStallTimeoutMs;
        QTest::newRow("page loaded") << QStringLiteral("/echo") << stall << true << 0 << QString();
        QTest::newRow("page loaded after a 307")
            << QStringLiteral("/redirect307") << stall << true << 0 << QString();
        QTest::newRow("HTTP 500") << QStringLiteral("/status500") << stall << false << 500
                                  << QStringLiteral("HTTP 500 Internal Server Error");
        QTest::newRow("HTTP 404") << QStringLiteral("/missing") << stall << false << 404
                                  << QStringLiteral("HTTP 404 Not Found");
        QTest::newRow("connection refused")
            << QString() << stall << false << qint32(CCurlBrowser::failureConnectionRefused)
            << QStringLiteral("connection refused by 127.0.0.1");
        QTest::newRow("stalled") << QStringLiteral("/slow") << 300 << false
                                 << qint32(CCurlBrowser::failureTimeout)
                                 << QStringLiteral("timed out after 0.3 s without progress");
        QTest::newRow("answer too large")
            << QStringLiteral("/large?bytes=%1").arg(CCurlBrowser::MaximumAnswerBytes + 1) << stall << false
            << qint32(CCurlBrowser::failureAnswerTooLarge)
            << QStringLiteral("the server's answer was too large");
    }

    void blockIsTheCallersAgainWhenTheEventArrives()
    {
        QFETCH(QString, path);
        QFETCH(int, stallTimeoutMs);
        QFETCH(bool, complete);
        QFETCH(qint32, status);
        QFETCH(QString, reason);

        QString url;
        if (path.isEmpty())
            url = QStringLiteral("http://127.0.0.1:%1/echo").arg(CPhpRouterServer::FreePort());
        else
            url = path == QLatin1String("/slow") ? m_php.NewSlowUrl() : m_php.Url(path);
        const QByteArray block = RandomBytes(1024 * 1024, 7);
        CCurlBrowser browser;
        browser.SetStallTimeout(stallTimeoutMs);
        CEventSink sink;
        sink.m_pWatched = &block;
        browser.SetEventSink(&sink);
        Post(browser, url, "head", block, "tail");
        QVERIFY2(!block.isDetached(), "the browser copied the block instead of sharing it");
        QVERIFY2(sink.m_events.isEmpty(), "an event came from inside Navigate");
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        QCOMPARE(sink.m_events.size(), 1);

        const CEventSink::Event& event = sink.m_events.first();
        QCOMPARE(event.complete, complete);
        QCOMPARE(event.status, status);
        // A page names the address it came from in the end, an error the one asked for.
        QCOMPARE(event.url, complete ? m_php.Url(QStringLiteral("/echo")) : url);
        QCOMPARE(event.reason, reason);
        QVERIFY(event.blockDetached);
    }

    // An answer is read up to MaximumAnswerBytes and no further.
    void answerIsReadUpToItsLimit()
    {
        CCurlBrowser browser;
        CEventSink sink;
        browser.SetEventSink(&sink);
        Post(browser, m_php.Url(QStringLiteral("/large?bytes=%1").arg(CCurlBrowser::MaximumAnswerBytes)),
             "head", {}, "tail");
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        const CEventSink::Event& event = sink.m_events.first();
        QVERIFY2(event.complete, qPrintable(event.reason));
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
            << HopPath(HopCodes(CCurlBrowser::MaximumRedirects, {"307", "308"})) << "/echo" << true;
    }

    void redirectLeadsOnWithTheRequestItsKindAsksFor()
    {
        QFETCH(QString, path);
        QFETCH(QString, finalPath);
        QFETCH(bool, posted);

        const QByteArray block = RandomBytes(200 * 1000, 21);
        const QByteArray expected = "head" + block + "tail";
        CCurlBrowser browser;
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

        const QString origin = m_php.Url(QString());
        const QString authority = origin.mid(origin.indexOf(QLatin1String("//")));
        QTest::newRow("302 without Location") << HopPath("302", "") << true << 0;
        QTest::newRow("307 without Location") << HopPath("307", "") << true << 0;
        QTest::newRow("ftp address") << HopPath("308", "ftp:" + authority + "/echo") << true << 0;
        QTest::newRow("file address") << HopPath("303", "file:///echo") << true << 0;
        QTest::newRow("address that does not parse") << HopPath("302", "http://[oops/echo") << true << 0;
        QTest::newRow("302 to itself") << QStringLiteral("/loop/302?id=1") << true << 1;
        QTest::newRow("307 to itself") << QStringLiteral("/loop/307?id=2") << true << 2;
        QTest::newRow("one more than allowed")
            << HopPath(HopCodes(CCurlBrowser::MaximumRedirects + 1, {"302"})) << false << 0;
    }

    void redirectThatIsNotFollowedEndsAsFailure()
    {
        QFETCH(QString, path);
        QFETCH(bool, namesTheAddressAskedFor);
        QFETCH(int, loopId);

        const QByteArray block = RandomBytes(100 * 1000, 31);
        CCurlBrowser browser;
        CEventSink sink;
        sink.m_pWatched = &block;
        browser.SetEventSink(&sink);
        Post(browser, m_php.Url(path), "head", block, "tail");
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        QCOMPARE(sink.m_events.size(), 1);

        const CEventSink::Event& event = sink.m_events.first();
        QVERIFY2(!event.complete, qPrintable(QStringLiteral("page loaded from %1").arg(event.url)));
        QCOMPARE(event.status, qint32(CCurlBrowser::failureRedirect));
        if (namesTheAddressAskedFor)
            QCOMPARE(event.url, m_php.Url(path));
        // The request and one for each redirect allowed, whether they post or ask.
        if (loopId != 0)
            QCOMPARE(m_php.LoopRequests(loopId), qint64(CCurlBrowser::MaximumRedirects + 1));
        QVERIFY(event.blockDetached);
    }

    // A server that wants Basic or Digest credentials gets the ones the user gives, and the
    // body arrives whole with them; once given they serve the requests that follow. When
    // the user gives none the navigation ends with the server's 401; wrong ones are
    // forgotten and the user is asked again, and giving the same wrong ones once more ends
    // it too. Either way the block is the caller's again at the event.
    void credentialsTheUserGivesAreSent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("finalPath");
        QTest::addColumn<QString>("realm");
        QTest::addColumn<QStringList>("answers"); // "user|password" in turn; "": the user refuses
        QTest::addColumn<qsizetype>("blockSize");
        QTest::addColumn<qint32>("status"); // 0: the page loads
        QTest::addColumn<int>("questions");

        const qsizetype large = 3 * 1000 * 1000 + 17;
        const qsizetype small = 200 * 1000;
        const QString right = QStringLiteral("qbex user|s3cret word");
        const QString wrong = QStringLiteral("qbex user|wrong");
        for (const QString& scheme : {QStringLiteral("basic"), QStringLiteral("digest")}) {
            const QString path =
                scheme == QLatin1String("basic") ? QStringLiteral("/auth") : QStringLiteral("/digest");
            const QString realm = scheme == QLatin1String("basic") ? QStringLiteral("qbex test")
                                                                   : QStringLiteral("qbex digest");
            const QByteArray name = scheme.toLatin1();
            QTest::addRow("%s, given", name.constData())
                << path << path << realm << QStringList{right} << large << 0 << 1;
            QTest::addRow("%s, given after a 307", name.constData())
                << HopPath("307", path) << path << realm << QStringList{right} << large << 0 << 1;
            QTest::addRow("%s, refused", name.constData())
                << path << path << realm << QStringList{QString()} << small << 401 << 1;
            QTest::addRow("%s, the same wrong password twice", name.constData())
                << path << path << realm << QStringList{wrong} << small << 401 << 2;
            QTest::addRow("%s, the right password after a wrong one", name.constData())
                << path << path << realm << QStringList{wrong, right} << small << 0 << 2;
        }
    }

    void credentialsTheUserGivesAreSent()
    {
        QFETCH(QString, path);
        QFETCH(QString, finalPath);
        QFETCH(QString, realm);
        QFETCH(QStringList, answers);
        QFETCH(qsizetype, blockSize);
        QFETCH(qint32, status);
        QFETCH(int, questions);

        const QByteArray head = "--boundary\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\n";
        const QByteArray tail = "\r\n--boundary--";
        const QByteArray block = RandomBytes(blockSize, 41);
        const QByteArray expected = head + block + tail;
        CCredentialsAnswerer answerer;
        for (const QString& answer : answers)
            answerer.m_answers.append(
                {answer.section(QLatin1Char('|'), 0, 0), answer.section(QLatin1Char('|'), 1)});
        CCurlBrowser browser(answerer.Prompt());
        CEventSink sink;
        sink.m_pWatched = &block;
        browser.SetEventSink(&sink);
        const int posts = status == 0 ? kPostsPerBody : 1;
        for (int post = 0; post < posts; ++post) {
            Post(browser, m_php.Url(path), head, block, tail);
            QVERIFY(RunUntil([&] { return sink.m_events.size() > post; }));
            QCOMPARE(sink.m_events.size(), post + 1);

            const CEventSink::Event& event = sink.m_events.at(post);
            if (status == 0) {
                QVERIFY2(event.complete, qPrintable(event.reason));
                QCOMPARE(event.url, m_php.Url(finalPath));
                QCOMPARE(sink.Span(post, QStringLiteral("method")), QStringLiteral("POST"));
                QCOMPARE(sink.Span(post, QStringLiteral("length")), QString::number(expected.size()));
                QCOMPARE(sink.Span(post, QStringLiteral("md5")), Md5(expected));
            } else {
                QVERIFY2(!event.complete, "the page loaded");
                QCOMPARE(event.status, status);
                QCOMPARE(event.reason, QStringLiteral("HTTP 401 Unauthorized"));
                QCOMPARE(event.url, m_php.Url(finalPath));
            }
            QVERIFY(event.blockDetached);
        }
        QCOMPARE(answerer.m_questions.size(), questions);
        for (qsizetype i = 0; i < answerer.m_questions.size(); ++i) {
            const CCredentialsAnswerer::Question& question = answerer.m_questions.at(i);
            QCOMPARE(question.host, QStringLiteral("127.0.0.1"));
            QCOMPARE(question.realm, realm);
            // Only a question after credentials were sent says that they were refused.
            QCOMPARE(question.refused, i > 0);
        }
    }

    // A demand for credentials with nobody to ask ends as the server's 401.
    void credentialsWithoutAPromptEndAsTheServersAnswer()
    {
        CCurlBrowser browser;
        CEventSink sink;
        browser.SetEventSink(&sink);
        Post(browser, m_php.Url(QStringLiteral("/auth")), "head", {}, "tail");
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        QCOMPARE(sink.m_events.first().status, 401);
    }

    // Session cookies come back to the server with the requests that follow through the
    // same browser, and are kept nowhere else: a new browser starts without them.
    void sessionCookiesComeBackWithTheNextRequests()
    {
        CEventSink sink;
        {
            CCurlBrowser browser;
            browser.SetEventSink(&sink);
            for (const QString& path :
                 {QStringLiteral("/cookie"), QStringLiteral("/echo"), QStringLiteral("/echo")}) {
                const qsizetype before = sink.m_events.size();
                Post(browser, m_php.Url(path), "head", {}, "tail");
                QVERIFY(RunUntil([&] { return sink.m_events.size() > before; }));
            }
        }
        CCurlBrowser fresh;
        fresh.SetEventSink(&sink);
        Post(fresh, m_php.Url(QStringLiteral("/echo")), "head", {}, "tail");
        QVERIFY(RunUntil([&] { return sink.m_events.size() == 4; }));
        QCOMPARE(sink.Span(0, QStringLiteral("cookie")), QStringLiteral("set"));
        QCOMPARE(sink.Span(1, QStringLiteral("cookie")), QStringLiteral("qbex=session%20value"));
        QCOMPARE(sink.Span(2, QStringLiteral("cookie")), QStringLiteral("qbex=session%20value"));
        QCOMPARE(sink.Span(3, QStringLiteral("cookie")), QString());
    }

    // The user (or a keyring) may take longer to answer than the stall time: no transfer
    // runs meanwhile, so the request does not time out behind the question. The navigation
    // may also be stopped, or the browser destroyed, while the question is open; then
    // nothing follows. The answer may come from inside the question (a modal dialog) or
    // later from the event loop.
    void questionForCredentialsMayTakeItsTime_data()
    {
        QTest::addColumn<QString>("meanwhile"); // "": nothing, "stop", "destroy"
        QTest::addColumn<bool>("later");        // answered from the event loop after the question

        for (const bool later : {false, true}) {
            const char* how = later ? "later" : "inside the question";
            QTest::addRow("slow answer, %s", how) << QString() << later;
            QTest::addRow("stopped while asking, %s", how) << QStringLiteral("stop") << later;
            QTest::addRow("destroyed while asking, %s", how) << QStringLiteral("destroy") << later;
        }
    }

    void questionForCredentialsMayTakeItsTime()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, later);

        std::unique_ptr<CCurlBrowser> browser;
        const auto answerAfterAWhile = [&](const CCurlBrowser::CredentialsAnswer& answer) {
            QTest::qWait(1500); // the dialog's own event loop runs meanwhile
            if (meanwhile == QLatin1String("stop"))
                browser->Stop();
            else if (meanwhile == QLatin1String("destroy"))
                browser.reset();
            answer(true, {QStringLiteral("qbex user"), QStringLiteral("s3cret word")});
        };
        QObject context;
        browser = std::make_unique<CCurlBrowser>(
            [&](const CCurlBrowser::CCredentialsQuestion&, CCurlBrowser::CredentialsAnswer answer) {
                if (later)
                    QTimer::singleShot(0, &context, [&, answer] { answerAfterAWhile(answer); });
                else
                    answerAfterAWhile(answer);
            });
        browser->SetStallTimeout(500);
        CEventSink sink;
        browser->SetEventSink(&sink);
        const QByteArray block = RandomBytes(200 * 1000, 81);
        sink.m_pWatched = &block;
        Post(*browser, m_php.Url(QStringLiteral("/auth")), "head", block, "tail");
        if (meanwhile.isEmpty()) {
            QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
            QVERIFY2(sink.m_events.first().complete, qPrintable(sink.m_events.first().reason));
            QCOMPARE(sink.Span(0, QStringLiteral("md5")), Md5("head" + block + "tail"));
        } else {
            QVERIFY(RunUntil([&] { return block.isDetached(); }));
            QTest::qWait(500);
            QVERIFY(sink.m_events.isEmpty());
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
        CCurlBrowser browser;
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

    // A body whose middle is a range of a file arrives whole, read from the file while it
    // is sent (in several pieces when it is large); a file that has become shorter than
    // its range ends the navigation as failureBodyShortened, also when only the range's
    // end is missing. What the file lost after the range does not matter.
    void bodyReadFromAFileArrivesWhole_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("shortenTo"); // -1: the file stays as it is

        constexpr qint64 mb = 1000 * 1000;
        QTest::newRow("small range") << qint64(1000) << qint64(10) << qint64(500) << qint64(-1);
        QTest::newRow("whole file of 5 MB") << 5 * mb << qint64(0) << 5 * mb << qint64(-1);
        QTest::newRow("3 MB from an odd offset") << 4 * mb << qint64(12345) << 3 * mb + 17 << qint64(-1);
        QTest::newRow("shortened after the range") << 3 * mb << qint64(0) << mb << 2 * mb;
        QTest::newRow("shortened inside the range") << 3 * mb << qint64(0) << 3 * mb << mb;
        QTest::newRow("shortened by one byte") << 3 * mb << qint64(0) << 3 * mb << 3 * mb - 1;
        QTest::newRow("shortened before the range") << 3 * mb << 2 * mb << mb << mb;
    }

    void bodyReadFromAFileArrivesWhole()
    {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(qint64, shortenTo);

        const QByteArray data = RandomBytes(qsizetype(fileSize), quint32(fileSize + offset));
        const QString path = m_folder.path() + QStringLiteral("/body.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(data), qint64(data.size()));
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        CRequestBody body;
        body.Append(QByteArray("head"));
        QVERIFY(body.AppendFileRange(file.handle(), offset, length));
        body.Append(QByteArray("tail"));
        file.close(); // the body keeps a descriptor of its own
        if (shortenTo >= 0)
            QVERIFY(QFile::resize(path, shortenTo));

        CCurlBrowser browser;
        CEventSink sink;
        browser.SetEventSink(&sink);
        browser.Navigate(m_php.Url(QStringLiteral("/echo")), body, kHeaders);
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        const CEventSink::Event& event = sink.m_events.first();
        if (shortenTo >= 0 && shortenTo < offset + length) {
            QVERIFY2(!event.complete, "the page loaded");
            QCOMPARE(event.status, qint32(CCurlBrowser::failureBodyShortened));
            QCOMPARE(event.reason, QStringLiteral("the file being sent became shorter while it was sent"));
        } else {
            QVERIFY2(event.complete, qPrintable(event.reason));
            const QByteArray expected = "head" + data.mid(qsizetype(offset), qsizetype(length)) + "tail";
            QCOMPARE(sink.Span(0, QStringLiteral("length")), QString::number(expected.size()));
            QCOMPARE(sink.Span(0, QStringLiteral("md5")), Md5(expected));
        }
    }

    // A server that keeps its connections open gets every request of the browser on the
    // one connection.
    void connectionIsKeptForTheRequestsThatFollow()
    {
        if (!CPythonTestServer::Available())
            QSKIP("python3 is not installed");
        QTemporaryDir folder;
        CPythonTestServer server;
        QVERIFY(server.Start(QStringLiteral("origin"), folder.path()));
        CCurlBrowser browser;
        CEventSink sink;
        browser.SetEventSink(&sink);
        constexpr int posts = 5;
        for (int post = 0; post < posts; ++post) {
            const QByteArray block = RandomBytes(200 * 1000 + post, quint32(post));
            Post(browser, server.Url(QStringLiteral("/echo")), "head", block, "tail");
            QVERIFY(RunUntil([&] { return sink.m_events.size() > post; }));
            QVERIFY2(sink.m_events.at(post).complete, qPrintable(sink.m_events.at(post).reason));
            QCOMPARE(sink.Span(post, QStringLiteral("md5")), Md5("head" + block + "tail"));
        }
        QCOMPARE(server.Count(QStringLiteral("POST /echo")), posts);
        QCOMPARE(server.Count(QStringLiteral("connection")), 1);
    }

    // Less than 1 byte a second over the stall time ends the navigation, also when bytes
    // keep coming, each well within the stall time of the one before.
    void answerTricklingSlowerThanAByteASecondTimesOut_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("complete");

        QTest::newRow("a byte every 1.1 s") << 1100 << 20 << false;
        QTest::newRow("a byte every 0.25 s") << 250 << 12 << true;
    }

    void answerTricklingSlowerThanAByteASecondTimesOut()
    {
        QFETCH(int, intervalMs);
        QFETCH(int, count);
        QFETCH(bool, complete);

        if (!CPythonTestServer::Available())
            QSKIP("python3 is not installed");
        QTemporaryDir folder;
        CPythonTestServer server;
        QVERIFY(server.Start(QStringLiteral("origin"), folder.path()));
        CCurlBrowser browser;
        browser.SetStallTimeout(2000);
        CEventSink sink;
        browser.SetEventSink(&sink);
        Post(browser,
             server.Url(QStringLiteral("/trickle?interval_ms=%1&count=%2").arg(intervalMs).arg(count)),
             "head", {}, "tail");
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        const CEventSink::Event& event = sink.m_events.first();
        QCOMPARE(event.complete, complete);
        if (complete) {
            QCOMPARE(sink.Span(0, QStringLiteral("trickle")), QString(count, QLatin1Char('x')));
        } else {
            QCOMPARE(event.status, qint32(CCurlBrowser::failureTimeout));
            QCOMPARE(event.reason, QStringLiteral("timed out after 2 s without progress"));
        }
    }

    // TLS: the server's certificate must chain to a trusted authority, which SSL_CERT_FILE
    // or SSL_CERT_DIR may name; a redirect from https to http is not followed.
    void certificateMustBeTrusted_data()
    {
        QTest::addColumn<QString>("trust"); // "file", "folder" or "": only the system's store
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint32>("status"); // 0: the page loads
        QTest::addColumn<QString>("reason");

        QTest::newRow("authority unknown")
            << QString() << QStringLiteral("/echo") << qint32(CCurlBrowser::failureCertificate)
            << QStringLiteral("certificate not trusted for 127.0.0.1");
        QTest::newRow("authority in SSL_CERT_FILE")
            << QStringLiteral("file") << QStringLiteral("/echo") << 0 << QString();
        QTest::newRow("authority in SSL_CERT_DIR")
            << QStringLiteral("folder") << QStringLiteral("/echo") << 0 << QString();
        const QString plain =
            QString::fromLatin1(QUrl::toPercentEncoding(m_php.Url(QStringLiteral("/echo"))));
        QTest::newRow("redirect to http")
            << QStringLiteral("file") << QStringLiteral("/redirect?code=307&to=") + plain
            << qint32(CCurlBrowser::failureRedirect)
            << QStringLiteral("redirect not followed, to ") + m_php.Url(QStringLiteral("/echo"));
    }

    void certificateMustBeTrusted()
    {
        QFETCH(QString, trust);
        QFETCH(QString, path);
        QFETCH(qint32, status);
        QFETCH(QString, reason);

        if (!m_bCertificates || !CPythonTestServer::Available())
            QSKIP("needs openssl and python3");
        QTemporaryDir folder;
        CPythonTestServer server;
        QVERIFY(server.Start(
            QStringLiteral("origin"), folder.path(),
            {QStringLiteral("--tls"), m_certificates.ServerCertificate(), m_certificates.ServerKey()}));
        CScopedEnvironment environment;
        environment.Set("SSL_CERT_FILE",
                        trust == QLatin1String("file") ? m_certificates.CaFile() : QString());
        environment.Set("SSL_CERT_DIR",
                        trust == QLatin1String("folder") ? m_certificates.CaFolder() : QString());
        CCurlBrowser browser; // takes the variables as it starts
        CEventSink sink;
        browser.SetEventSink(&sink);
        const QByteArray block = RandomBytes(300 * 1000, 51);
        const QString url = server.Url(path, QStringLiteral("https"));
        Post(browser, url, "head", block, "tail");
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        const CEventSink::Event& event = sink.m_events.first();
        if (status == 0) {
            QVERIFY2(event.complete, qPrintable(event.reason));
            QCOMPARE(event.url, url);
            QCOMPARE(sink.Span(0, QStringLiteral("md5")), Md5("head" + block + "tail"));
        } else {
            QVERIFY(!event.complete);
            QCOMPARE(event.status, status);
            QCOMPARE(event.reason, reason);
        }
    }

    // The environment's proxy carries the requests: a plain one as a request for the
    // whole address, a TLS one through a tunnel it opens with CONNECT. no_proxy exempts
    // a host.
    void requestGoesThroughTheEnvironmentsProxy_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("exempt");

        QTest::newRow("http through http_proxy") << false << false;
        QTest::newRow("https through https_proxy") << true << false;
        QTest::newRow("http exempted by no_proxy") << false << true;
    }

    void requestGoesThroughTheEnvironmentsProxy()
    {
        QFETCH(bool, secure);
        QFETCH(bool, exempt);

        if (!m_bCertificates || !CPythonTestServer::Available())
            QSKIP("needs openssl and python3");
        QTemporaryDir folder;
        CPythonTestServer proxy;
        QVERIFY(proxy.Start(QStringLiteral("proxy"), folder.path()));
        CPythonTestServer origin;
        if (secure) {
            QVERIFY(origin.Start(
                QStringLiteral("origin"), folder.path(),
                {QStringLiteral("--tls"), m_certificates.ServerCertificate(), m_certificates.ServerKey()}));
        }
        CScopedEnvironment environment;
        environment.Set(secure ? "https_proxy" : "http_proxy", proxy.Url(QString()));
        environment.Set("no_proxy", exempt ? QStringLiteral("127.0.0.1") : QString());
        environment.Set("SSL_CERT_FILE", m_certificates.CaFile());
        CCurlBrowser browser;
        CEventSink sink;
        browser.SetEventSink(&sink);
        const QByteArray block = RandomBytes(300 * 1000, 61);
        const QString url = secure ? origin.Url(QStringLiteral("/echo"), QStringLiteral("https"))
                                   : m_php.Url(QStringLiteral("/echo"));
        Post(browser, url, "head", block, "tail");
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        const CEventSink::Event& event = sink.m_events.first();
        QVERIFY2(event.complete, qPrintable(event.reason));
        QCOMPARE(sink.Span(0, QStringLiteral("md5")), Md5("head" + block + "tail"));
        const QString through = secure ? QStringLiteral("CONNECT 127.0.0.1:%1").arg(origin.Port())
                                       : QStringLiteral("POST ") + url;
        QCOMPARE(proxy.Count(through), exempt ? 0 : 1);
        QCOMPARE(proxy.Count(QStringLiteral("connection")), exempt ? 0 : 1);
    }

    // A proxy that wants credentials gets the ones the user gives, for plain requests and
    // for the tunnel alike; when the user gives none the navigation ends with its 407.
    void proxyCredentialsTheUserGivesAreSent_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("given");

        QTest::newRow("http, given") << false << true;
        QTest::newRow("http, refused") << false << false;
        QTest::newRow("https, given") << true << true;
        QTest::newRow("https, refused") << true << false;
    }

    void proxyCredentialsTheUserGivesAreSent()
    {
        QFETCH(bool, secure);
        QFETCH(bool, given);

        if (!m_bCertificates || !CPythonTestServer::Available())
            QSKIP("needs openssl and python3");
        QTemporaryDir folder;
        CPythonTestServer proxy;
        QVERIFY(proxy.Start(QStringLiteral("proxy"), folder.path(),
                            {QStringLiteral("--auth"), QStringLiteral("proxy user:proxy word")}));
        CPythonTestServer origin;
        if (secure) {
            QVERIFY(origin.Start(
                QStringLiteral("origin"), folder.path(),
                {QStringLiteral("--tls"), m_certificates.ServerCertificate(), m_certificates.ServerKey()}));
        }
        CScopedEnvironment environment;
        environment.Set(secure ? "https_proxy" : "http_proxy", proxy.Url(QString()));
        environment.Set("SSL_CERT_FILE", m_certificates.CaFile());
        CCredentialsAnswerer answerer;
        answerer.m_answers.append(
            given ? CCredentialsAnswerer::Answer{QStringLiteral("proxy user"), QStringLiteral("proxy word")}
                  : CCredentialsAnswerer::Answer{});
        CCurlBrowser browser(answerer.Prompt());
        CEventSink sink;
        browser.SetEventSink(&sink);
        const QByteArray block = RandomBytes(300 * 1000, 71);
        const QString url = secure ? origin.Url(QStringLiteral("/echo"), QStringLiteral("https"))
                                   : m_php.Url(QStringLiteral("/echo"));
        const int posts = given ? 2 : 1;
        for (int post = 0; post < posts; ++post) {
            Post(browser, url, "head", block, "tail");
            QVERIFY(RunUntil([&] { return sink.m_events.size() > post; }));
            const CEventSink::Event& event = sink.m_events.at(post);
            if (given) {
                QVERIFY2(event.complete, qPrintable(event.reason));
                QCOMPARE(sink.Span(post, QStringLiteral("md5")), Md5("head" + block + "tail"));
            } else {
                QVERIFY(!event.complete);
                QCOMPARE(event.status, 407);
                QCOMPARE(event.reason, QStringLiteral("HTTP 407 Proxy Authentication Required"));
            }
        }
        QCOMPARE(answerer.m_questions.size(), 1);
        QCOMPARE(answerer.m_questions.first().host, QStringLiteral("127.0.0.1"));
        QCOMPARE(answerer.m_questions.first().realm, QStringLiteral("qbex proxy"));
    }

    void proxyThatDoesNotAnswerEndsAsProxyFailure()
    {
        CScopedEnvironment environment;
        environment.Set("http_proxy",
                        QStringLiteral("http://127.0.0.1:%1").arg(CPhpRouterServer::FreePort()));
        CCurlBrowser browser;
        CEventSink sink;
        browser.SetEventSink(&sink);
        Post(browser, m_php.Url(QStringLiteral("/echo")), "head", {}, "tail");
        QVERIFY(RunUntil([&] { return !sink.m_events.isEmpty(); }));
        QCOMPARE(sink.m_events.first().status, qint32(CCurlBrowser::failureProxy));
        QCOMPARE(sink.m_events.first().reason, QStringLiteral("the proxy 127.0.0.1 refused the connection"));
    }

private:
    QTemporaryDir m_folder;
    CPhpRouter m_php;
    CTestCertificates m_certificates;
    bool m_bCertificates = false;
};

QTEST_GUILESS_MAIN(TestBrowser)
#include "tst_browser.moc"
