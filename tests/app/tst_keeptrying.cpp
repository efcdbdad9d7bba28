// Runs left alone on a faulty network: the real application core and HTTP browser against
// the reference server, through a proxy that drops, refuses, resets and stalls the link.
// Every upload that ends ends with the server's copy compared byte for byte.
#include "app/CQbexApp.h"
#include "common/CNetProxy.h"
#include "common/CReferenceServer.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "common/RandomBytes.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "system/CNoSleepGuard.h"
#include "system/INetworkState.h"
#include "transport/CCurlBrowser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

constexpr int kUploadTimeoutMs = 120000;
constexpr int kStallTimeoutMs = 2000;

// A PHP file run before the server script: answers the first `count` SET_FILE_SEND
// requests with HTTP 503 and a Retry-After of `seconds`, without storing their blocks.
QString BusyServerScript(const QString& folder, int count, int seconds)
{
    const QString path = folder + QLatin1String("/busy.php");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QStringLiteral("<?php\n"
                                  "if (($_POST['command'] ?? '') === 'SET_FILE_SEND') {\n"
                                  "  $counter = '%1/busy.count';\n"
                                  "  $n = (int)@file_get_contents($counter) + 1;\n"
                                  "  file_put_contents($counter, (string)$n);\n"
                                  "  if ($n <= %2) {\n"
                                  "    http_response_code(503);\n"
                                  "    header('Retry-After: %3');\n"
                                  "    echo 'busy';\n"
                                  "    exit;\n"
                                  "  }\n"
                                  "}\n")
                       .arg(folder)
                       .arg(count)
                       .arg(seconds)
                       .toUtf8());
    }
    return path;
}

// A PHP file run before the server script: a hostile redirect turns the announcement
// into a GET, which is answered with the server's GET_INFO page.
QString RedirectToInfoScript(const QString& folder)
{
    const QString path = folder + QLatin1String("/redirect.php");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(
            "<?php\n"
            "if ($_SERVER['REQUEST_METHOD'] === 'POST' && ($_POST['command'] ?? '') === 'SET_FILE_INIT') {\n"
            "  header('Location: ' . $_SERVER['SCRIPT_NAME'] . '?command=GET_INFO', true, 302);\n"
            "  exit;\n"
            "}\n"
            "if ($_SERVER['REQUEST_METHOD'] === 'GET' && ($_GET['command'] ?? '') === 'GET_INFO') {\n"
            "  $_POST['command'] = 'GET_INFO';\n"
            "}\n");
    }
    return path;
}

// The system's news of the network, told when the test says so.
class CFakeNetwork final : public INetworkState
{
public:
    [[nodiscard]] bool IsOnline() const override { return m_online; }
    void SetListener(Listener listener) override { m_listener = std::move(listener); }
    void Tell(bool online)
    {
        m_online = online;
        if (m_listener)
            m_listener(online);
    }

private:
    Listener m_listener;
    bool m_online = true;
};

quint16 PortOf(const QString& baseUrl)
{
    return quint16(QUrl(baseUrl).port());
}

// The application with the real browser (its stall limit shortened) in a home of its own.
struct Client
{
    explicit Client(const CTestHome& home)
    {
        QDir().mkpath(home.DataFolder());
        auto browser = std::make_unique<CCurlBrowser>();
        browser->SetStallTimeout(kStallTimeoutMs);
        app = std::make_unique<CQbexApp>(ui, std::move(browser), home.DataFolder());
    }

    const CFileDescriptor* Queue(const CTestHome& home, const QString& name, const QByteArray& content)
    {
        app->AddFiles({home.WriteFile(QLatin1String("files/") + name, content)});
        return app->Queue().Files().back().get();
    }
    // minutes of retry for the runs this client starts; 0: none
    void KeepTrying(int minutes)
    {
        app->Config().m_bKeepTrying.SetNumber(minutes > 0 ? 1 : 0);
        app->Config().m_nKeepTryingMinutes.SetNumber(minutes);
    }
    [[nodiscard]] int RetryAttempt() const { return app->Progress().Snapshot().m_nRetryAttempt; }
    // Once the file has this many bytes confirmed, act is done (once).
    void OnceConfirmed(const CFileDescriptor* file, quint64 bytes, std::function<void()> act)
    {
        QObject::connect(
            &app->Queue(), &CUploadQueue::fileChanged, app.get(),
            [file, bytes, act = std::move(act), done = false](const CFileDescriptor* changed) mutable {
                if (changed == file && file->ConfirmedCount() >= bytes && !done) {
                    done = true;
                    act();
                }
            });
    }

    CTestUi ui;
    std::unique_ptr<CQbexApp> app;
};

} // namespace

class TestKeepTrying : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serverGoneForTwentySecondsThenBack();
    void serverGoneStopsAtTheFirstFailureWithoutRetry();
    void connectionResetInTheMiddleOfABlock();
    void silentStallEndsAtTheStallLimitThenTriesAgain();
    void busyServerIsAskedAgainAfterItsRetryAfter();
    void pauseEndsTheWaitAtOnce();
    void answerToAnotherCommandEndsTheRun();
    void pauseOnASlowLinkLetsGoWithinASecond();
    void noTryWithoutNetworkAndOneAtOnceWhenItIsBack();
};

// The server's copy holds exactly the file, announced once, every byte counted once.
#define QVERIFY_STORED_WHOLE(server, file, content)                                                          \
    do {                                                                                                     \
        QCOMPARE((file)->m_nState, qint32(stateComplete));                                                   \
        QCOMPARE((server).StoredFileIds().size(), 1);                                                        \
        QCOMPARE((server).StoredFile((file)->m_nFileId), (content));                                         \
        QCOMPARE((file)->m_nUploaded, quint64((content).size()));                                            \
    } while (false)

void TestKeepTrying::serverGoneForTwentySecondsThenBack()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CNetProxy proxy;
    QVERIFY(proxy.Start(PortOf(server.BaseUrl()), 0, 400000));
    CTestHome home;
    Client client(home);
    client.KeepTrying(30);
    const QByteArray content = RandomBytes(1500000, 11);
    const CFileDescriptor* file = client.Queue(home, QStringLiteral("night.bin"), content);
    QElapsedTimer outage;
    client.OnceConfirmed(file, 300000, [&] {
        proxy.Command(QStringLiteral("down"));
        outage.start();
    });
    client.app->StartUpload(proxy.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(outage.isValid() && outage.elapsed() >= 20000, kUploadTimeoutMs);
    QVERIFY(client.app->IsUploading()); // still the same run, waiting
    QVERIFY(client.RetryAttempt() >= 4);
    QCOMPARE(client.app->Progress().Snapshot().m_nRetryStatus,
             qint32(CCurlBrowser::failureConnectionRefused));
    proxy.Command(QStringLiteral("up"));
    QTRY_VERIFY_WITH_TIMEOUT(!client.app->IsUploading(), kUploadTimeoutMs);
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    QVERIFY_STORED_WHOLE(server, file, content);
    QCOMPARE(client.app->Queue().TotalUploaded(), quint64(content.size()));
}

void TestKeepTrying::serverGoneStopsAtTheFirstFailureWithoutRetry()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CNetProxy proxy;
    QVERIFY(proxy.Start(PortOf(server.BaseUrl()), 0, 400000));
    CTestHome home;
    Client client(home);
    const QByteArray content = RandomBytes(1500000, 12);
    const CFileDescriptor* file = client.Queue(home, QStringLiteral("day.bin"), content);
    client.OnceConfirmed(file, 300000, [&] { proxy.Command(QStringLiteral("down")); });
    client.app->StartUpload(proxy.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!client.app->IsUploading(), kUploadTimeoutMs);
    QCOMPARE(client.ui.m_messages.size(), 1);
    QVERIFY2(client.ui.m_messages[0].text.startsWith(QLatin1String("The error -")),
             qPrintable(client.ui.m_messages[0].text));
    QCOMPARE(client.app->Controller().GetState(), CControllerLayer::stateFailed);
    QCOMPARE(client.app->Progress().Snapshot().m_nRetries, 0);
    // What the server confirmed is kept; the run after the outage sends the rest.
    QVERIFY(file->m_nUploaded >= 300000 && file->m_nUploaded < quint64(content.size()));
    QCOMPARE(server.StoredFile(file->m_nFileId), content.left(qsizetype(file->m_nUploaded)));
    proxy.Command(QStringLiteral("up"));
    client.app->StartUpload(proxy.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!client.app->IsUploading(), kUploadTimeoutMs);
    QVERIFY_STORED_WHOLE(server, file, content);
}

void TestKeepTrying::connectionResetInTheMiddleOfABlock()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CNetProxy proxy;
    QVERIFY(proxy.Start(PortOf(server.BaseUrl()), 0, 2000000));
    CTestHome home;
    Client client(home);
    client.KeepTrying(5);
    const QByteArray content = RandomBytes(800000, 13);
    const CFileDescriptor* file = client.Queue(home, QStringLiteral("reset.bin"), content);
    // Half-way through the third block.
    client.OnceConfirmed(file, 200000, [&] { proxy.Command(QStringLiteral("cut 50000")); });
    client.app->StartUpload(proxy.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!client.app->IsUploading(), kUploadTimeoutMs);
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    QVERIFY(client.app->Progress().Snapshot().m_nRetries >= 1);
    QVERIFY_STORED_WHOLE(server, file, content);
}

void TestKeepTrying::silentStallEndsAtTheStallLimitThenTriesAgain()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CNetProxy proxy;
    QVERIFY(proxy.Start(PortOf(server.BaseUrl()), 0, 1000000));
    CTestHome home;
    Client client(home);
    client.KeepTrying(5);
    const QByteArray content = RandomBytes(800000, 14);
    const CFileDescriptor* file = client.Queue(home, QStringLiteral("stall.bin"), content);
    QElapsedTimer stalled;
    client.OnceConfirmed(file, 200000, [&] {
        proxy.Command(QStringLiteral("stall"));
        stalled.start();
    });
    client.app->StartUpload(proxy.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(client.RetryAttempt() > 0, kUploadTimeoutMs);
    QVERIFY2(stalled.elapsed() >= kStallTimeoutMs - 200, qPrintable(QString::number(stalled.elapsed())));
    QCOMPARE(client.app->Progress().Snapshot().m_nRetryStatus, qint32(CCurlBrowser::failureTimeout));
    proxy.Command(QStringLiteral("flow"));
    QTRY_VERIFY_WITH_TIMEOUT(!client.app->IsUploading(), kUploadTimeoutMs);
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    QVERIFY_STORED_WHOLE(server, file, content);
}

void TestKeepTrying::busyServerIsAskedAgainAfterItsRetryAfter()
{
    QTemporaryDir scripts;
    CReferenceServer::Options options;
    options.iniSettings << QStringLiteral("auto_prepend_file=") + BusyServerScript(scripts.path(), 2, 3);
    CReferenceServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CNetProxy proxy;
    QVERIFY(proxy.Start(PortOf(server.BaseUrl())));
    CTestHome home;
    Client client(home);
    client.KeepTrying(5);
    const QByteArray content = RandomBytes(250000, 15);
    const CFileDescriptor* file = client.Queue(home, QStringLiteral("busy.bin"), content);
    QList<CRunFigures> waits;
    QObject::connect(&client.app->Progress(), &CRunProgress::retryChanged, client.app.get(), [&] {
        const CRunFigures figures = client.app->Progress().Snapshot();
        if (figures.m_nRetryAttempt > 0)
            waits << figures;
    });
    client.app->StartUpload(proxy.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!client.app->IsUploading(), kUploadTimeoutMs);
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    QCOMPARE(waits.size(), 2);
    for (int i = 0; i < waits.size(); ++i) {
        QCOMPARE(waits[i].m_nRetryAttempt, i + 1);
        QCOMPARE(waits[i].m_nRetryStatus, 503);
        QVERIFY2(waits[i].m_nRetryInMilliseconds > 2500 && waits[i].m_nRetryInMilliseconds <= 3000,
                 qPrintable(QString::number(waits[i].m_nRetryInMilliseconds)));
    }
    QVERIFY_STORED_WHOLE(server, file, content);
}

void TestKeepTrying::pauseEndsTheWaitAtOnce()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CNetProxy proxy;
    QVERIFY(proxy.Start(PortOf(server.BaseUrl()), 0, 400000));
    CTestHome home;
    Client client(home);
    client.KeepTrying(30);
    const QByteArray content = RandomBytes(900000, 16);
    const CFileDescriptor* file = client.Queue(home, QStringLiteral("pause.bin"), content);
    client.OnceConfirmed(file, 200000, [&] { proxy.Command(QStringLiteral("down")); });
    client.app->StartUpload(proxy.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(client.RetryAttempt() >= 2, kUploadTimeoutMs);
    const int connections = proxy.Stats().connections;
    client.app->StopUpload();
    QVERIFY(!client.app->IsUploading());
    QCOMPARE(client.app->Controller().GetState(), CControllerLayer::stateIdle);
    QCOMPARE(client.RetryAttempt(), 0);
    QVERIFY(client.ui.m_messages.isEmpty());
    proxy.Command(QStringLiteral("up"));
    QTest::qWait(2500); // longer than the next wait would have been: no try is made
    QCOMPARE(proxy.Stats().connections, connections);
    QCOMPARE(file->m_nUploaded, file->ConfirmedCount());
    client.app->StartUpload(proxy.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!client.app->IsUploading(), kUploadTimeoutMs);
    QVERIFY_STORED_WHOLE(server, file, content);
}

// A redirect turned the announcement into a request for the server's information: the
// answer names another command than the one in flight, and the run ends with message
// 513 instead of waiting for an answer that never comes. Retry changes nothing here.
void TestKeepTrying::answerToAnotherCommandEndsTheRun()
{
    QTemporaryDir scripts;
    CReferenceServer::Options options;
    options.iniSettings << QStringLiteral("auto_prepend_file=") + RedirectToInfoScript(scripts.path());
    CReferenceServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    Client client(home);
    client.KeepTrying(5);
    const CFileDescriptor* file = client.Queue(home, QStringLiteral("hostile.bin"), RandomBytes(1000, 17));
    client.app->StartUpload(server.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!client.app->IsUploading(), kUploadTimeoutMs);
    QCOMPARE(client.ui.m_messages.size(), 1);
    const QString unrecognised = QbexString(IDS_SERVER_UNRECOGNIZED).section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(client.ui.m_messages[0].text.startsWith(unrecognised), qPrintable(client.ui.m_messages[0].text));
    QCOMPARE(client.app->Controller().GetState(), CControllerLayer::stateFailed);
    QCOMPARE(client.app->Progress().Snapshot().m_nRetries, 0);
    QCOMPARE(file->m_nUploaded, quint64(0));
    QVERIFY(server.StoredFileIds().isEmpty());
}

// The link drops from fast to slow with a large block in flight (its size follows the
// run's rate while the link was fast): Pause lets go of it within a second, the file is
// taken back to that block's first byte, and the next run sends the block again.
void TestKeepTrying::pauseOnASlowLinkLetsGoWithinASecond()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CNetProxy proxy;
    QVERIFY(proxy.Start(PortOf(server.BaseUrl()), 0, 3000000));
    CTestHome home;
    Client client(home);
    const QByteArray content = RandomBytes(40000000, 18);
    const CFileDescriptor* file = client.Queue(home, QStringLiteral("slow.bin"), content);
    // Past the first five seconds the blocks grow to two seconds' worth; the link slows
    // down the moment such a block sets out.
    quint64 confirmed = 0;
    QObject::connect(&client.app->Queue(), &CUploadQueue::fileChanged, client.app.get(),
                     [&](const CFileDescriptor* changed) {
                         if (changed == file && confirmed == 0 &&
                             file->m_nUploaded > file->ConfirmedCount() + 1000000) {
                             confirmed = file->ConfirmedCount();
                             proxy.Command(QStringLiteral("rate 20000"));
                         }
                     });
    client.app->StartUpload(proxy.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(confirmed > 0, kUploadTimeoutMs);
    QTest::qWait(500);
    QCOMPARE(file->ConfirmedCount(), confirmed); // the block is still on its way
    QVERIFY(file->m_nUploaded > confirmed);
    QElapsedTimer pause;
    pause.start();
    client.app->StopUpload();
    QVERIFY(!client.app->IsUploading());
    QTRY_VERIFY_WITH_TIMEOUT(!file->IsOpen(), 5000);
    QVERIFY2(pause.elapsed() < 1000, qPrintable(QString::number(pause.elapsed())));
    QCOMPARE(file->m_nUploaded, confirmed);
    proxy.Command(QStringLiteral("rate 0"));
    client.app->StartUpload(proxy.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!client.app->IsUploading(), kUploadTimeoutMs);
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    QVERIFY_STORED_WHOLE(server, file, content);
}

// The network is gone while the run waits: no try is made, however long; when the system
// says it is back, the next try starts at once (not after the wait that was due).
void TestKeepTrying::noTryWithoutNetworkAndOneAtOnceWhenItIsBack()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CNetProxy proxy;
    QVERIFY(proxy.Start(PortOf(server.BaseUrl()), 0, 400000));
    CTestHome home;
    Client client(home);
    auto network = std::make_unique<CFakeNetwork>();
    CFakeNetwork* news = network.get();
    client.app->SetSystemServices(std::move(network), std::make_unique<CNoSleepGuard>());
    client.KeepTrying(1);
    const QByteArray content = RandomBytes(900000, 19);
    const CFileDescriptor* file = client.Queue(home, QStringLiteral("vpn.bin"), content);
    client.OnceConfirmed(file, 200000, [&] {
        proxy.Command(QStringLiteral("down"));
        news->Tell(false);
    });
    client.app->StartUpload(proxy.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(client.RetryAttempt() > 0, kUploadTimeoutMs);
    QCOMPARE(client.app->Progress().Snapshot().m_nRetryInMilliseconds, qint64(-1));
    const int connections = proxy.Stats().connections;
    QTest::qWait(5000); // several waits' worth
    QCOMPARE(proxy.Stats().connections, connections);
    QCOMPARE(client.RetryAttempt(), 1);
    proxy.Command(QStringLiteral("up"));
    QElapsedTimer back;
    back.start();
    news->Tell(true);
    QTRY_VERIFY_WITH_TIMEOUT(proxy.Stats().connections > connections, 5000);
    QVERIFY2(back.elapsed() < 500, qPrintable(QString::number(back.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(!client.app->IsUploading(), kUploadTimeoutMs);
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    QVERIFY_STORED_WHOLE(server, file, content);
}

QTEST_GUILESS_MAIN(TestKeepTrying)
#include "tst_keeptrying.moc"
