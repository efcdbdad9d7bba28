// Several files at once, end to end: the real application core and HTTP browser against
// the reference server with workers, so that requests for different files are served at
// the same time. Every file arrives byte-identical, files start in queue order, a pause
// or a server's refusal stops every transfer with each block confirmed or taken back, a
// file that fails leaves the others moving, the bandwidth limit is shared, files added
// during a run find the free transfers, and a lost server is waited for by all of them.
#include "app/CQbexApp.h"
#include "common/CNetProxy.h"
#include "common/CReferenceServer.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "common/RandomBytes.h"
#include "queue/CFileDescriptor.h"
#include "queue/CQueueFile.h"
#include "queue/CUploadQueue.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <numeric>

namespace {

constexpr int kUploadTimeoutMs = 120000;

CReferenceServer::Options WithWorkers(QStringList prepend = {})
{
    CReferenceServer::Options options;
    options.environment << QStringLiteral("PHP_CLI_SERVER_WORKERS=4");
    options.iniSettings = std::move(prepend);
    return options;
}

// A PHP file run before the server script: the given SET_FILE_SEND of the whole run
// (counted from 1, across all connections) is refused with the server's error page.
QString RefuseNthSendScript(const QString& folder, int sendNumber)
{
    const QString path = folder + QLatin1String("/refuse_nth_send.php");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(
            QStringLiteral("<?php\n"
                           "if (($_POST['command'] ?? '') === 'SET_FILE_SEND') {\n"
                           "  $lock = fopen('%1/sends.count', 'c+');\n"
                           "  flock($lock, LOCK_EX);\n"
                           "  $n = (int)stream_get_contents($lock) + 1;\n"
                           "  ftruncate($lock, 0); rewind($lock); fwrite($lock, (string)$n);\n"
                           "  flock($lock, LOCK_UN); fclose($lock);\n"
                           "  if ($n === %2) {\n"
                           "    echo '<html><body><span id=\"command\">SET_FILE_SEND</span>'\n"
                           "       . '<span id=\"result\">error</span><span id=\"message\">Refused.</span>'\n"
                           "       . '</body></html>';\n"
                           "    exit;\n"
                           "  }\n"
                           "}\n")
                .arg(folder)
                .arg(sendNumber)
                .toUtf8());
    }
    return path;
}

// The real application on the real browser, sending filesAtOnce files at once.
struct CParallelClient
{
    CParallelClient(const CTestHome& home, int filesAtOnce) : app(ui, nullptr, home.DataFolder())
    {
        app.Config().m_nFilesAtOnce.SetNumber(filesAtOnce);
        QObject::connect(
            &app.Progress(), &CRunProgress::fileStarted, &app, [this](const CFileDescriptor* file) {
                started << file->m_strName;
                mostInFlight = std::max(mostInFlight, int(app.Transfers().FilesInFlight().size()));
            });
        QObject::connect(&app, &CQbexApp::uploadingChanged, &app,
                         [this](bool uploading) { runNews << uploading; });
    }

    void Queue(const CTestHome& home, const QString& name, const QByteArray& content)
    {
        contents << content;
        app.AddFiles({home.WriteFile(QLatin1String("files/") + name, content)});
    }
    [[nodiscard]] CFileDescriptor* File(int row) const { return app.Queue().At(row); }
    // Every answer due has come: no file is open any more.
    [[nodiscard]] bool Settled() const
    {
        const auto& files = app.Queue().Files();
        return !app.IsUploading() &&
               std::none_of(files.cbegin(), files.cend(), [](const auto& file) { return file->IsOpen(); });
    }
    // What the server holds of each file is what the queue says was sent, no more, no less.
    [[nodiscard]] bool ServerHoldsWhatWasConfirmed(const CReferenceServer& server) const
    {
        for (int row = 0; row < app.Queue().Count(); ++row) {
            const CFileDescriptor* file = File(row);
            const QByteArray held = file->m_nFileId > 0 ? server.StoredFile(file->m_nFileId) : QByteArray();
            if (file->m_nState != stateError && held != contents[row].left(qsizetype(file->m_nUploaded)))
                return false;
        }
        return true;
    }
    [[nodiscard]] int InFlightWithConfirmedBytes() const
    {
        int count = 0;
        for (const CFileDescriptor* file : app.Transfers().FilesInFlight())
            count += file->ConfirmedCount() > 0 && file->m_nUploaded < file->m_nSize ? 1 : 0;
        return count;
    }

    CTestUi ui;
    CQbexApp app;
    QList<QByteArray> contents;
    QStringList started;
    QList<bool> runNews;
    int mostInFlight = 0;
};

QString Name(int index)
{
    return QStringLiteral("file%1.bin").arg(index, 2, 10, QLatin1Char('0'));
}

} // namespace

class TestParallelUpload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filesArriveIdenticalAndStartInQueueOrder_data();
    void filesArriveIdenticalAndStartInQueueOrder();
    void pauseStopsEveryTransferAndTheRunResumes();
    void refusedBlockStopsTheRunOnceAndKeepsEveryConfirmedByte();
    void failingFileLeavesTheOthersMoving_data();
    void failingFileLeavesTheOthersMoving();
    void filesAddedDuringTheRunFindTheFreeTransfers_data();
    void filesAddedDuringTheRunFindTheFreeTransfers();
    void serverGoneWhileThreeMoveEveryTransferWaitsAndTheRunEnds();
};

void TestParallelUpload::filesArriveIdenticalAndStartInQueueOrder_data()
{
    QTest::addColumn<int>("filesAtOnce");
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("three at once, mixed sizes")
        << 3 << QList<int>{2500000, 0, 10, 700000, 150000, 1, 3000000, 64000, 99999, 100001};
    QTest::newRow("eight at once, fewer files than transfers") << 8 << QList<int>{300000, 5, 1200000};
    QTest::newRow("two at once, many small files") << 2 << QList<int>(24, 10240);
    QTest::newRow("one at a time") << 1 << QList<int>{700000, 0, 10, 150000};
}

void TestParallelUpload::filesArriveIdenticalAndStartInQueueOrder()
{
    QFETCH(int, filesAtOnce);
    QFETCH(QList<int>, sizes);
    CReferenceServer server(WithWorkers());
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    CParallelClient client(home, filesAtOnce);
    QStringList names;
    for (int i = 0; i < sizes.size(); ++i) {
        names << Name(i);
        client.Queue(home, names.last(), RandomBytes(sizes[i], quint32(i + 1)));
    }
    client.app.StartUpload(server.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(client.Settled(), kUploadTimeoutMs);
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    QCOMPARE(client.runNews, (QList<bool>{true, false}));
    QCOMPARE(client.started, names);
    QCOMPARE(client.mostInFlight, std::min(filesAtOnce, int(sizes.size())));
    QList<int> ids;
    for (int row = 0; row < sizes.size(); ++row) {
        const CFileDescriptor* file = client.File(row);
        QCOMPARE(file->m_nState, qint32(stateComplete));
        QCOMPARE(server.StoredName(file->m_nFileId), names[row]);
        QVERIFY2(server.StoredFile(file->m_nFileId) == client.contents[row], qPrintable(names[row]));
        ids << file->m_nFileId;
    }
    std::sort(ids.begin(), ids.end());
    QVERIFY(std::adjacent_find(ids.cbegin(), ids.cend()) == ids.cend()); // one id per file
}

// Slowed by a shared limit, three files are surely in the middle when the pause comes.
void TestParallelUpload::pauseStopsEveryTransferAndTheRunResumes()
{
    CReferenceServer server(WithWorkers());
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    CParallelClient client(home, 3);
    for (int i = 0; i < 4; ++i)
        client.Queue(home, Name(i), RandomBytes(1200000 + i * 1000, quint32(i + 7)));
    const quint64 limit = 600 * 1024;
    client.app.SetSendRateLimit(limit);
    client.app.StartUpload(server.BaseUrl());
    QTRY_COMPARE_WITH_TIMEOUT(client.InFlightWithConfirmedBytes(), 3, kUploadTimeoutMs);
    // The limit is shared, not multiplied: each of the three sends a third of it.
    const std::vector<quint64> shares = client.app.Transfers().RateShares();
    QCOMPARE(QList<quint64>(shares.cbegin(), shares.cend()),
             (QList<quint64>{limit / 3, limit / 3, limit / 3}));

    client.app.StopUpload();
    QCOMPARE(client.runNews, (QList<bool>{true, false}));
    QTRY_VERIFY_WITH_TIMEOUT(client.Settled(), kUploadTimeoutMs);
    QVERIFY(client.ServerHoldsWhatWasConfirmed(server));
    int partial = 0;
    for (int row = 0; row < client.app.Queue().Count(); ++row) {
        const CFileDescriptor* file = client.File(row);
        QVERIFY(!file->IsTracking());
        partial += file->m_nState == statePartial ? 1 : 0;
    }
    QCOMPARE(partial, 3);
    // The queue file says the same of every file.
    QVERIFY(client.app.Queue().SaveQueue());
    CQueueFile::Queue saved;
    QString error;
    QVERIFY(CQueueFile::Load(client.app.QueueFile(), saved, error) == CQueueFile::LoadResult::loaded);
    int row = 0;
    for (const auto& file : saved)
        QCOMPARE(file->m_nUploaded, client.File(row++)->m_nUploaded);

    client.app.SetSendRateLimit(0);
    client.app.StartUpload(server.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(client.Settled(), kUploadTimeoutMs);
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    for (int i = 0; i < client.app.Queue().Count(); ++i) {
        QCOMPARE(client.File(i)->m_nState, qint32(stateComplete));
        QVERIFY(server.StoredFile(client.File(i)->m_nFileId) == client.contents[i]);
    }
}

// One transfer's refused block is the run's failure: told once, and the others' blocks
// in flight are confirmed or taken back before the run is over.
void TestParallelUpload::refusedBlockStopsTheRunOnceAndKeepsEveryConfirmedByte()
{
    QTemporaryDir scripts;
    CReferenceServer server(
        WithWorkers({QLatin1String("auto_prepend_file=") + RefuseNthSendScript(scripts.path(), 7)}));
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    CParallelClient client(home, 3);
    for (int i = 0; i < 4; ++i)
        client.Queue(home, Name(i), RandomBytes(900000, quint32(i + 20)));
    client.app.StartUpload(server.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(client.Settled(), kUploadTimeoutMs);
    QCOMPARE(client.ui.m_messages.size(), 1);
    QVERIFY2(client.ui.m_messages[0].text.contains(QLatin1String("Refused.")),
             qPrintable(client.ui.m_messages[0].text));
    QCOMPARE(client.runNews, (QList<bool>{true, false}));
    QVERIFY(client.ServerHoldsWhatWasConfirmed(server));
    QVERIFY(client.app.Queue().HasFilesToSend());

    client.app.StartUpload(server.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(client.Settled(), kUploadTimeoutMs);
    QCOMPARE(client.ui.m_messages.size(), 1);
    for (int i = 0; i < client.app.Queue().Count(); ++i) {
        QCOMPARE(client.File(i)->m_nState, qint32(stateComplete));
        QVERIFY(server.StoredFile(client.File(i)->m_nFileId) == client.contents[i]);
    }
}

void TestParallelUpload::failingFileLeavesTheOthersMoving_data()
{
    QTest::addColumn<bool>("whileSent");
    QTest::newRow("vanished before its turn") << false;
    QTest::newRow("shrank while it was sent") << true;
}

// A file that fails is the file's failure, not the run's: the others go on to their end.
void TestParallelUpload::failingFileLeavesTheOthersMoving()
{
    QFETCH(bool, whileSent);
    CReferenceServer server(WithWorkers());
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    CParallelClient client(home, 3);
    for (int i = 0; i < 5; ++i)
        client.Queue(home, Name(i), RandomBytes(i == 1 ? 2000000 : 700000, quint32(i + 40)));
    const QString failing = client.File(1)->m_strPath;
    if (!whileSent)
        QVERIFY(QFile::remove(failing));
    client.app.SetSendRateLimit(whileSent ? 900 * 1024 : 0);
    client.app.StartUpload(server.BaseUrl());
    if (whileSent) {
        QTRY_VERIFY_WITH_TIMEOUT(client.File(1)->ConfirmedCount() > 0, kUploadTimeoutMs);
        QVERIFY(QFile::resize(failing, 1000));
        QVERIFY(client.app.IsUploading());
    }
    QTRY_VERIFY_WITH_TIMEOUT(client.Settled(), kUploadTimeoutMs);
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    QCOMPARE(client.runNews, (QList<bool>{true, false}));
    QCOMPARE(client.File(1)->m_nState, qint32(stateError));
    QVERIFY(!client.File(1)->m_strInfo.isEmpty());
    for (int i : {0, 2, 3, 4}) {
        QCOMPARE(client.File(i)->m_nState, qint32(stateComplete));
        QVERIFY(server.StoredFile(client.File(i)->m_nFileId) == client.contents[i]);
    }
}

void TestParallelUpload::filesAddedDuringTheRunFindTheFreeTransfers_data()
{
    QTest::addColumn<bool>("whileWaiting");
    QTest::newRow("while the run sends") << false;
    QTest::newRow("while the run waits for its server") << true;
}

// One long file keeps the run going; files added meanwhile go out on the transfers that
// had nothing to do, at once, not one after the other once the long file is done. Added
// while the run waits to try again, they go once it goes on.
void TestParallelUpload::filesAddedDuringTheRunFindTheFreeTransfers()
{
    QFETCH(bool, whileWaiting);
    CReferenceServer server(WithWorkers());
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CNetProxy proxy;
    QVERIFY(proxy.Start(quint16(QUrl(server.BaseUrl()).port())));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    CParallelClient client(home, 3);
    client.app.Config().m_bKeepTrying.SetNumber(1);
    client.app.Config().m_nKeepTryingMinutes.SetNumber(5);
    client.Queue(home, Name(0), RandomBytes(1500000, 60));
    client.app.SetSendRateLimit(300 * 1024);
    client.app.StartUpload(proxy.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(client.File(0)->ConfirmedCount() > 0, kUploadTimeoutMs);
    QCOMPARE(client.app.Transfers().FilesInFlight().size(), size_t(1));
    if (whileWaiting) {
        proxy.Command(QStringLiteral("down"));
        QTRY_VERIFY_WITH_TIMEOUT(client.app.Progress().Snapshot().m_nRetryAttempt >= 1, kUploadTimeoutMs);
    }
    client.Queue(home, Name(1), RandomBytes(400000, 61));
    client.Queue(home, Name(2), RandomBytes(400000, 62));
    if (whileWaiting) {
        QTest::qWait(200);
        QCOMPARE(client.app.Transfers().FilesInFlight().size(), size_t(1)); // nothing goes while the run waits
        proxy.Command(QStringLiteral("up"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(client.app.Transfers().FilesInFlight().size(), size_t(3), 20000);
    QVERIFY(client.File(0)->m_nUploaded < client.File(0)->m_nSize); // the long file is still on its way
    const std::vector<quint64> shares = client.app.Transfers().RateShares();
    QCOMPARE(shares[0], quint64(100 * 1024)); // the limit shared by the three

    client.app.SetSendRateLimit(0);
    QTRY_VERIFY_WITH_TIMEOUT(client.Settled(), kUploadTimeoutMs);
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    QCOMPARE(client.runNews, (QList<bool>{true, false}));
    QCOMPARE(client.started, (QStringList{Name(0), Name(1), Name(2)}));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(client.File(i)->m_nState, qint32(stateComplete));
        QVERIFY(server.StoredFile(client.File(i)->m_nFileId) == client.contents[i]);
    }
}

// With "keep trying" on, a server that goes away while three files move makes each
// transfer wait and try again; the run goes on as one (no message, one start and one
// end), its wait is over once no transfer waits, and every file arrives whole.
void TestParallelUpload::serverGoneWhileThreeMoveEveryTransferWaitsAndTheRunEnds()
{
    CReferenceServer server(WithWorkers());
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CNetProxy proxy;
    QVERIFY(proxy.Start(quint16(QUrl(server.BaseUrl()).port()), 0, 900000));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    CParallelClient client(home, 3);
    client.app.Config().m_bKeepTrying.SetNumber(1);
    client.app.Config().m_nKeepTryingMinutes.SetNumber(5);
    for (int i = 0; i < 4; ++i)
        client.Queue(home, Name(i), RandomBytes(1000000, quint32(i + 70)));
    client.app.StartUpload(proxy.BaseUrl());
    QTRY_COMPARE_WITH_TIMEOUT(client.InFlightWithConfirmedBytes(), 3, kUploadTimeoutMs);

    proxy.Command(QStringLiteral("down"));
    QTRY_VERIFY_WITH_TIMEOUT(client.app.Progress().Snapshot().m_nRetryAttempt >= 2, kUploadTimeoutMs);
    QVERIFY(client.app.IsUploading()); // the same run, waiting
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    proxy.Command(QStringLiteral("up"));

    QTRY_VERIFY_WITH_TIMEOUT(client.Settled(), kUploadTimeoutMs);
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    QCOMPARE(client.runNews, (QList<bool>{true, false}));
    QCOMPARE(client.app.Progress().Snapshot().m_nRetryAttempt, 0);
    QVERIFY(client.app.Progress().Snapshot().m_nRetries >= 2);
    for (int i = 0; i < client.app.Queue().Count(); ++i) {
        QCOMPARE(client.File(i)->m_nState, qint32(stateComplete));
        QVERIFY(server.StoredFile(client.File(i)->m_nFileId) == client.contents[i]);
    }
}

QTEST_GUILESS_MAIN(TestParallelUpload)
#include "tst_parallelupload.moc"
