// The HTTP browser against PHP's built-in web server on 127.0.0.1: bodies arrive byte for
// byte (also after redirects), failures come back as status codes, and the memory a body
// shares with its caller is let go by the time the caller hears about the request.
#include "protocol/CRequestBody.h"
#include "transport/CNetworkBrowser.h"
#include "transport/TcpLowDelay.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

constexpr int kEventTimeoutMs = 60000;
const QByteArray kHeaders = "Content-Type: application/octet-stream\nX-Test: two words\n";

// /echo describes the raw body it got; /slow holds its answer until the test releases it.
constexpr char kRouter[] = R"php(<?php
function page(array $spans) {
    header('Content-Type: text/html; charset=utf-8');
    echo '<!DOCTYPE html><html><body>';
    foreach ($spans as $id => $text)
        echo '<span id="', $id, '">', htmlspecialchars((string)$text), '</span>';
    echo '</body></html>';
}
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
switch ($path) {
case '/echo':
    $body = file_get_contents('php://input');
    page(['method' => $_SERVER['REQUEST_METHOD'], 'length' => strlen($body), 'md5' => md5($body),
          'type' => $_SERVER['CONTENT_TYPE'] ?? '', 'extra' => $_SERVER['HTTP_X_TEST'] ?? '']);
    break;
case '/redirect307':
case '/redirect308':
    http_response_code((int)substr($path, strlen('/redirect')));
    header('Location: /echo');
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

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// PHP's built-in server with the router above, for the life of the object. It answers one
// request at a time, so a held /slow request delays the next one until it is released.
class CPhpRouter final
{
public:
    ~CPhpRouter()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool Start(const QString& folder)
    {
        m_strFolder = folder;
        QFile router(folder + QStringLiteral("/router.php"));
        if (!router.open(QIODevice::WriteOnly) || router.write(kRouter) < 0)
            return false;
        router.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("PHP_CLI_SERVER_WORKERS"));
        m_process.setProcessEnvironment(environment);
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_nPort = FreePort();
            m_process.setWorkingDirectory(folder);
            // The server logs every connection; only the answers matter here.
            m_process.setStandardOutputFile(QProcess::nullDevice());
            m_process.setStandardErrorFile(QProcess::nullDevice());
            m_process.start(QStringLiteral(QBEX_PHP),
                            {"-n", "-d", "post_max_size=64M", "-S",
                             QStringLiteral("127.0.0.1:%1").arg(m_nPort), "router.php"});
            if (m_process.waitForStarted(10000) && WaitUntilListening())
                return true;
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        return false;
    }

    [[nodiscard]] QString Url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_nPort).arg(path);
    }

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
    bool WaitUntilListening()
    {
        for (int i = 0; i < 100 && m_process.state() == QProcess::Running; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_nPort);
            if (socket.waitForConnected(200))
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    QProcess m_process;
    QString m_strFolder;
    quint16 m_nPort = 0;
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
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY"})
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
        for (const QString& path : {QStringLiteral("/echo"), QStringLiteral("/redirect307"),
                                    QStringLiteral("/redirect308")}) {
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
        CNetworkBrowser browser(nullptr);
        CEventSink sink;
        browser.SetEventSink(&sink);
        Post(browser, m_php.Url(path), head, block, tail);
        QTRY_COMPARE_WITH_TIMEOUT(sink.m_events.size(), 1, kEventTimeoutMs);

        const CEventSink::Event& event = sink.m_events.first();
        QVERIFY2(event.complete, qPrintable(QStringLiteral("navigation error %1").arg(event.status)));
        QCOMPARE(event.url, m_php.Url(QStringLiteral("/echo")));
        QCOMPARE(sink.Span(0, QStringLiteral("method")), QStringLiteral("POST"));
        QCOMPARE(sink.Span(0, QStringLiteral("type")), QStringLiteral("application/octet-stream"));
        QCOMPARE(sink.Span(0, QStringLiteral("extra")), QStringLiteral("two words"));
        QCOMPARE(sink.Span(0, QStringLiteral("length")), QString::number(expected.size()));
        QCOMPARE(sink.Span(0, QStringLiteral("md5")), Md5(expected));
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
            url = QStringLiteral("http://127.0.0.1:%1/echo").arg(FreePort());
        else
            url = path == QLatin1String("/slow") ? m_php.NewSlowUrl() : m_php.Url(path);
        const QByteArray block = RandomBytes(1024 * 1024, 7);
        CNetworkBrowser browser(nullptr);
        browser.SetStallTimeout(stallTimeoutMs);
        CEventSink sink;
        sink.m_pWatched = &block;
        browser.SetEventSink(&sink);
        Post(browser, url, "head", block, "tail");
        QVERIFY2(!block.isDetached(), "the browser copied the block instead of sharing it");
        QTRY_COMPARE_WITH_TIMEOUT(sink.m_events.size(), 1, kEventTimeoutMs);

        const CEventSink::Event& event = sink.m_events.first();
        QCOMPARE(event.complete, complete);
        QCOMPARE(event.status, status);
        QCOMPARE(event.url, url);
        QVERIFY(event.blockDetached);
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
        CNetworkBrowser browser(nullptr);
        CEventSink sink;
        browser.SetEventSink(&sink);
        Post(browser, m_php.NewSlowUrl(), "head", block, "tail");
        QVERIFY(!block.isDetached());
        if (waitForServer)
            QTRY_VERIFY_WITH_TIMEOUT(m_php.SlowStarted(), kEventTimeoutMs);
        browser.Stop();
        QVERIFY(block.isDetached());

        // Whatever the stopped request still had coming would arrive meanwhile.
        QTest::qWait(500);
        QVERIFY(sink.m_events.isEmpty());
        m_php.ReleaseSlow();
        const QByteArray next = RandomBytes(100 * 1000, 12);
        Post(browser, m_php.Url(QStringLiteral("/echo")), {}, next, {});
        QTRY_COMPARE_WITH_TIMEOUT(sink.m_events.size(), 1, kEventTimeoutMs);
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
