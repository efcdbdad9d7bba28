// The driver of libcurl's multi handle with several transfers at once, against the
// keep-alive Python server on 127.0.0.1: each owner hears of its own transfer's end,
// once, when that transfer ends, whatever the order they were added in; a transfer taken
// out before its end is not heard of; and a connection the server keeps open serves the
// transfers that follow, whichever easy handle they run on.
#include "common/CPythonTestServer.h"
#include "protocol/CRequestBody.h"
#include "transport/CCurlMultiDriver.h"
#include "transport/CCurlTransfer.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kEventTimeoutMs = 30000;

struct CEnded
{
    QString name;
    int result;
};

// Records the end of a transfer under its name and takes it out of the driver, as an
// owner does.
CCurlMultiDriver::TransferDone Owner(CCurlMultiDriver& driver, CCurlTransfer& transfer, const QString& name,
                                     QList<CEnded>& ended)
{
    return [&driver, &transfer, &ended, name](int result) {
        ended.append({name, result});
        driver.Remove(transfer.Handle());
    };
}

QStringList Names(const QList<CEnded>& ended)
{
    QStringList names;
    for (const CEnded& end : ended)
        names << end.name + QLatin1Char(':') + QString::number(end.result);
    return names;
}

} // namespace

class TestCurlMultiDriver final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Every request goes straight to 127.0.0.1, whatever the environment says.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
        if (!CPythonTestServer::Available())
            QSKIP("python3 is not installed");
        QVERIFY(m_folder.isValid());
        QVERIFY2(m_server.Start(QStringLiteral("origin"), m_folder.path()), "the test server did not start");
    }

    void eachOwnerHearsOfItsOwnTransfersEnd()
    {
        CCurlMultiDriver driver;
        CCurlTransfer slow;
        CCurlTransfer dropped;
        CCurlTransfer quick;
        QList<CEnded> ended;
        slow.PrepareGet(m_server.Url(QStringLiteral("/trickle?interval_ms=100&count=8")), {}, {});
        dropped.PrepareGet(m_server.Url(QStringLiteral("/trickle?interval_ms=100&count=50")), {}, {});
        const QByteArray block(300 * 1000, 'q');
        CRequestBody body;
        body.AppendData(block);
        quick.PreparePost(m_server.Url(QStringLiteral("/echo")), {},
                          "Content-Type: application/octet-stream\n", body);
        driver.Add(slow.Handle(), Owner(driver, slow, QStringLiteral("slow"), ended));
        driver.Add(dropped.Handle(), Owner(driver, dropped, QStringLiteral("dropped"), ended));
        driver.Add(quick.Handle(), Owner(driver, quick, QStringLiteral("quick"), ended));

        QVERIFY(QTest::qWaitFor([&] { return !ended.isEmpty(); }, kEventTimeoutMs));
        QCOMPARE(Names(ended), QStringList{QStringLiteral("quick:0")});
        QVERIFY(driver.Holds(dropped.Handle()));
        driver.Remove(dropped.Handle());
        QVERIFY(QTest::qWaitFor([&] { return ended.size() > 1; }, kEventTimeoutMs));
        QTest::qWait(300); // anything more would arrive meanwhile
        QCOMPARE(Names(ended), (QStringList{QStringLiteral("quick:0"), QStringLiteral("slow:0")}));
        for (const CCurlTransfer* transfer : {&slow, &dropped, &quick})
            QVERIFY(!driver.Holds(transfer->Handle()));

        const QByteArray md5 = QCryptographicHash::hash(block, QCryptographicHash::Md5).toHex();
        QVERIFY(quick.Answer().body.contains("<span id=\"md5\">" + md5 + "</span>"));
        QVERIFY(slow.Answer().body.contains("<span id=\"trickle\">xxxxxxxx</span>"));
    }

    // The connections belong to the driver: a transfer on another easy handle after the
    // first has ended goes out on the connection the server kept open.
    void keptConnectionServesTheNextTransfer()
    {
        CPythonTestServer server;
        QTemporaryDir folder;
        QVERIFY(server.Start(QStringLiteral("origin"), folder.path()));
        CCurlMultiDriver driver;
        CCurlTransfer first;
        CCurlTransfer second;
        QList<CEnded> ended;
        for (CCurlTransfer* transfer : {&first, &second}) {
            const qsizetype before = ended.size();
            transfer->PrepareGet(server.Url(QStringLiteral("/echo")), {}, {});
            driver.Add(transfer->Handle(), Owner(driver, *transfer, QStringLiteral("get"), ended));
            QVERIFY(QTest::qWaitFor([&] { return ended.size() > before; }, kEventTimeoutMs));
        }
        QCOMPARE(Names(ended), (QStringList{QStringLiteral("get:0"), QStringLiteral("get:0")}));
        QCOMPARE(server.Count(QStringLiteral("GET /echo")), 2);
        QCOMPARE(server.Count(QStringLiteral("connection")), 1);
    }

private:
    QTemporaryDir m_folder;
    CPythonTestServer m_server;
};

QTEST_GUILESS_MAIN(TestCurlMultiDriver)
#include "tst_curlmultidriver.moc"
