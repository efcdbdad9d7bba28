// Uploads end to end: the real application core and HTTP browser against the
// reference server under PHP on 127.0.0.1.
#include "app/CQbexApp.h"
#include "queue/CUploadQueue.h"
#include "common/CReferenceServer.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "queue/CFileDescriptor.h"
#include "queue/CQueueFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <utility>

namespace {

// An upper bound, not a pause: the QTRY macros poll and return as soon as their condition holds,
// so only a hanging upload costs the full two minutes.
constexpr int kUploadTimeoutMs = 120000;

// The same seed gives the same bytes on each run, so a failure can be repeated. Whole 32-bit words
// are filled first, then the rest byte by byte: 3 * 1024 * 1024 + 17 = 3145745 bytes are 786436
// words and one single byte.
QByteArray RandomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    // fillRange counts quint32 elements, not bytes, hence size / 4; passing size would write far
    // past the buffer.
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    for (int i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(generator.generate());
    return bytes;
}

// A PHP file run before the server script (auto_prepend_file): lets the script do its
// work, then replaces the answer to the given SET_FILE_SEND (counted from 1) with an
// HTTP error, as if the answer had been lost on the way back.
QString LoseAnswerScript(const QString& folder, int sendNumber, int status)
{
    const QString path = folder + QLatin1String("/lose_answer.php");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // The count lives in a file because PHP keeps no variables from one request to the next.
        // The ob_start callback runs when the output is flushed, after the server script has done
        // its work, so the block is stored although the client sees only the error status.
        file.write(QStringLiteral(
                       "<?php\n"
                       "if (($_POST['command'] ?? '') === 'SET_FILE_SEND') {\n"
                       "  $counter = '%1/sends.count';\n"
                       "  $n = (int)@file_get_contents($counter) + 1;\n"
                       "  file_put_contents($counter, (string)$n);\n"
                       "  if ($n === %2) {\n"
                       "    ob_start(function ($page) { http_response_code(%3); return 'lost'; });\n"
                       "  }\n"
                       "}\n")
                       .arg(folder)
                       .arg(sendNumber)
                       .arg(status)
                       .toUtf8());
    }
    return path;
}

// A PHP file run before the server script: it answers the first SET_FILE_SEND with an
// error page of its own instead of letting the script store the block.
QString RefuseBlockScript(const QString& folder)
{
    const QString path = folder + QLatin1String("/refuse_block.php");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // The exit keeps the server script from running, so nothing of the block is stored. No
        // count is kept here: each SET_FILE_SEND gets this page, while other commands go on to the
        // script.
        file.write("<?php\n"
                   "if (($_POST['command'] ?? '') === 'SET_FILE_SEND') {\n"
                   "  echo '<html><body><span id=\"command\">SET_FILE_SEND</span>'\n"
                   "     . '<span id=\"result\">error</span><span id=\"message\">The block is refused.</span>'\n"
                   "     . '</body></html>';\n"
                   "  exit;\n"
                   "}\n");
    }
    return path;
}

struct Client
{
    explicit Client(const CTestHome& home) : app(ui, nullptr, home.DataFolder()) {}

    // Writes the content below files/ in the test's home and adds that file to the application's
    // queue, without starting an upload.
    QString Queue(const CTestHome& home, const QString& name, const QByteArray& content)
    {
        const QString path = home.WriteFile(QLatin1String("files/") + name, content);
        app.AddFiles({path});
        return path;
    }

    // Must stay declared before app: app is built with a reference to it, and members are
    // destroyed in reverse order, so the ui outlives the application.
    CTestUi ui;
    CQbexApp app;
};

} // namespace

// Each test starts its own server and home, so stored files and queues do not mix. StartUpload is
// followed by a QTRY wait on IsUploading, which keeps the event loop turning while the upload
// runs; results are read only after that.
class TestUploadHttp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filesArriveByteIdentical();
    void stoppedUploadResumesAfterRestart();
    void failures_data();
    void failures();
    void lostAnswerIsSentAgainAndFileStaysIdentical();
    void serverInfoShowsTheServersAnswer();
    void blocksStayWithinTheServersLimit();
};

void TestUploadHttp::filesArriveByteIdentical()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    Client client(home);
    // The contents cover the edges: no bytes at all, line ends and a NUL, a size that is no
    // multiple of four, and a name outside ASCII. The explicit length 7 matters, as without it the
    // array would end before the NUL, after five bytes.
    const QList<QPair<QString, QByteArray>> files{
        {QStringLiteral("empty.dat"), QByteArray()},
        {QStringLiteral("few bytes.txt"), QByteArray("abc\r\n\0z", 7)},
        {QStringLiteral("random.bin"), RandomBytes(3 * 1024 * 1024 + 17, 1)},
        {QStringLiteral("Grüße – ü.txt"), QByteArray("unicode name")},
    };
    for (const auto& [name, content] : files)
        client.Queue(home, name, content);
    client.app.StartUpload(server.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!client.app.IsUploading(), kUploadTimeoutMs);
    // value(0) gives a default entry on an empty list, where an index would be out of range; the
    // text may be evaluated even when the check passes.
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    int index = 0;
    for (const auto& file : client.app.Queue().Files()) {
        QCOMPARE(file->m_nState, qint32(stateComplete));
        QVERIFY(file->m_nFileId > 0);
        QCOMPARE(server.StoredName(file->m_nFileId), files[index].first);
        QCOMPARE(server.StoredFile(file->m_nFileId), files[index].second);
        ++index;
    }
    // Without this check an empty or shortened queue would pass, since the loop above would simply
    // run fewer times.
    QCOMPARE(index, files.size());
}

void TestUploadHttp::stoppedUploadResumesAfterRestart()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    const QByteArray content = RandomBytes(2 * 1024 * 1024, 2);
    quint64 stoppedAt = 0;
    {
        // Outside the run's handler: the connection below is still heard while the
        // program closes, after the handler has returned.
        const CFileDescriptor* file = nullptr;
        bool quitting = false;
        Client first(home);
        first.ui.m_waitForEnd = true;
        first.ui.m_onRun = [&] {
            first.Queue(home, QStringLiteral("resume.bin"), content);
            first.app.StartUpload(server.BaseUrl());
            file = first.app.Queue().Files().front().get();
            // Closing the program mid-file, as SIGTERM does, once 300,000 bytes are
            // confirmed (at that moment: a fast machine sends the rest between two looks).
            QObject::connect(&first.app.Queue(), &CUploadQueue::fileChanged, &first.app,
                             [&](const CFileDescriptor* changed) {
                                 // exchange returns the old value, so PostQuit is called once,
                                 // however many later changes also lie above the threshold.
                                 if (changed == file && file->ConfirmedCount() >= 300000 &&
                                     !std::exchange(quitting, true))
                                     first.app.PostQuit();
                             });
            QTRY_VERIFY_WITH_TIMEOUT(quitting, kUploadTimeoutMs);
        };
        first.app.InitInstance();
        // Read after InitInstance has returned, because the count may still move while the program
        // closes.
        stoppedAt = first.app.Queue().Files().front()->m_nUploaded;
        // Both bounds are strict: a stop at 0 or at the full 2097152 bytes would leave nothing to
        // resume, and the rest of the test would prove nothing.
        QVERIFY(stoppedAt > 0 && stoppedAt < quint64(content.size()));
    }
    // Built on the same home after the block above has destroyed the first client, so its queue
    // comes from what that one left on disk.
    Client second(home);
    const CFileDescriptor* file = nullptr;
    second.ui.m_waitForEnd = true;
    second.ui.m_onRun = [&] {
        QCOMPARE(second.app.Queue().Files().size(), std::size_t(1));
        file = second.app.Queue().Files().front().get();
        // The restarted program may know of fewer bytes than the first had counted, but must not
        // claim more.
        QVERIFY(file->m_nUploaded <= stoppedAt);
        QCOMPARE(file->m_nState, qint32(statePartial));
        second.app.StartUpload(server.BaseUrl());
        QTRY_VERIFY_WITH_TIMEOUT(!second.app.IsUploading(), kUploadTimeoutMs);
        second.app.PostQuit();
    };
    second.app.InitInstance();
    // A failed check inside the handler returns from the lambda only, not from the test. If the
    // size check there failed, file is still null and the lines below would dereference it.
    QVERIFY(file);
    QVERIFY(second.ui.m_messages.isEmpty());
    QCOMPARE(server.StoredFileIds().size(), 1); // resumed, not announced again
    QCOMPARE(server.StoredFile(file->m_nFileId), content);
}

void TestUploadHttp::failures_data()
{
    // The ini values hold placeholders because the scripts' temporary folder does not exist yet;
    // failures() replaces %500% and %REFUSE% with real paths.
    QTest::addColumn<QStringList>("ini");
    QTest::addColumn<bool>("stopServer");
    QTest::addColumn<QString>("messageStart");
    QTest::newRow("error answer to a block") << QStringList{QStringLiteral("auto_prepend_file=%REFUSE%")} << false
                                             << QStringLiteral("The server has returned an error.\n\n");
    QTest::newRow("HTTP 500") << QStringList{QStringLiteral("auto_prepend_file=%500%")} << false
                              << QStringLiteral("The error 500 occurred while navigating to the following URL: '");
    QTest::newRow("refused connection") << QStringList{} << true
                                        << QStringLiteral("The error -2 occurred while navigating to the following URL: '");
}

void TestUploadHttp::failures()
{
    QFETCH(QStringList, ini);
    QFETCH(bool, stopServer);
    QFETCH(QString, messageStart);
    // Declared before the server so that it is destroyed after it: the folder and its scripts must
    // exist as long as PHP may load them.
    QTemporaryDir scripts;
    for (QString& setting : ini)
        setting.replace(QLatin1String("%500%"), LoseAnswerScript(scripts.path(), 1, 500))
            .replace(QLatin1String("%REFUSE%"), RefuseBlockScript(scripts.path()));
    CReferenceServer::Options options;
    options.iniSettings = ini;
    CReferenceServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    // Taken while the server is running, because one row stops it next and still uploads to this
    // address.
    const QString base = server.BaseUrl();
    if (stopServer)
        server.Stop();
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    Client client(home);
    client.Queue(home, QStringLiteral("f.bin"), RandomBytes(300000, 3));
    client.app.StartUpload(base);
    QTRY_VERIFY_WITH_TIMEOUT(!client.app.IsUploading(), kUploadTimeoutMs);
    QCOMPARE(client.ui.m_messages.size(), 1);
    QVERIFY2(client.ui.m_messages[0].text.startsWith(messageStart), qPrintable(client.ui.m_messages[0].text));
    // Nothing is lost: the entry is still queued, and neither memory nor the queue
    // file count bytes the server did not confirm.
    const CFileDescriptor* file = client.app.Queue().Files().front().get();
    // Also holds in the HTTP 500 row, where the server did store the block: only an answer that
    // arrived counts as confirmation.
    QCOMPARE(file->m_nUploaded, quint64(0));
    QVERIFY(!file->IsOpen());
    // The queue file must be up to date before it is loaded; otherwise Load could read an earlier
    // state.
    client.app.Queue().Saver().WaitUntilWritten();
    CQueueFile::Queue saved;
    QString error;
    QCOMPARE(CQueueFile::Load(client.app.QueueFile(), saved, error), CQueueFile::LoadResult::loaded);
    QCOMPARE(saved.front()->m_nUploaded, quint64(0));
}

void TestUploadHttp::lostAnswerIsSentAgainAndFileStaysIdentical()
{
    QTemporaryDir scripts;
    CReferenceServer::Options options;
    // Only the second SET_FILE_SEND loses its answer. The count file stays for the second run,
    // whose sends are numbered from 3 on, so they pass undisturbed.
    options.iniSettings << QStringLiteral("auto_prepend_file=") + LoseAnswerScript(scripts.path(), 2, 502);
    CReferenceServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    Client client(home);
    const QByteArray content = RandomBytes(450000, 4);
    client.Queue(home, QStringLiteral("lost.bin"), content);
    client.app.StartUpload(server.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!client.app.IsUploading(), kUploadTimeoutMs);
    QCOMPARE(client.ui.m_messages.size(), 1);
    QVERIFY(client.ui.m_messages[0].text.startsWith(QLatin1String("The error 502 ")));
    const CFileDescriptor* file = client.app.Queue().Files().front().get();
    QCOMPARE(file->m_nUploaded, quint64(100000)); // the second block's answer was lost
    // The server already holds the second block, but the client goes on from 100000 and sends
    // those bytes again. Had they been appended twice, the stored file would differ from the
    // content below.
    client.app.StartUpload(server.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!client.app.IsUploading(), kUploadTimeoutMs);
    // Still the one message of the first run: the second run added none.
    QCOMPARE(client.ui.m_messages.size(), 1);
    QCOMPARE(file->m_nState, qint32(stateComplete));
    QCOMPARE(server.StoredFile(file->m_nFileId), content);
}

void TestUploadHttp::serverInfoShowsTheServersAnswer()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    Client client(home);
    client.app.CheckAvailability(server.BaseUrl());
    QTRY_COMPARE_WITH_TIMEOUT(client.ui.m_messages.size(), 1, 30000);
    QVERIFY2(client.ui.m_messages[0].text.startsWith(QLatin1String("The server is available and operational!")),
             qPrintable(client.ui.m_messages[0].text));
    QCOMPARE(client.ui.m_messages[0].icon, MessageIcon::information);
}

// A server whose PHP takes requests of 60 KiB at most says so, and every block fits.
void TestUploadHttp::blocksStayWithinTheServersLimit()
{
    CReferenceServer::Options options;
    // 60K is 61440 bytes, so the 300000 bytes need at least five requests. PHP drops the form data
    // of a larger request, so a block over the limit could not be stored; the limit is thus tested
    // through the finished, identical file.
    options.iniSettings << QStringLiteral("post_max_size=60K");
    CReferenceServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    Client client(home);
    const QByteArray content = RandomBytes(300000, 5);
    client.Queue(home, QStringLiteral("limited.bin"), content);
    client.app.StartUpload(server.BaseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!client.app.IsUploading(), kUploadTimeoutMs);
    QVERIFY2(client.ui.m_messages.isEmpty(), qPrintable(client.ui.m_messages.value(0).text));
    const CFileDescriptor* file = client.app.Queue().Files().front().get();
    QCOMPARE(file->m_nState, qint32(stateComplete));
    QCOMPARE(server.StoredFile(file->m_nFileId), content);
}

// Supplies a main with a QCoreApplication, which gives the event loop without needing a display.
// The moc include below is needed because the Q_OBJECT class is defined in a source file, not a
// header.
QTEST_GUILESS_MAIN(TestUploadHttp)
#include "tst_upload_http.moc"
