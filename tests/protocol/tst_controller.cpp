// The upload controller with the real application object and a fake browser whose
// answers arrive exactly when the test delivers them.
#include "common/CUploadFixture.h"
#include "queue/CFileDescriptor.h"
#include "queue/CQueueFile.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <optional>

#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>

namespace {

// The next fstat of one descriptor fails with this error, as a file on an NFS server
// that went away fails (ESTALE). Every other call goes to the system.
int g_failingFd = -1;
int g_failingErrno = ESTALE;

// Fails once for the chosen descriptor and clears it first, so the next fstat of the same number
// goes to the system again. The test fd >= 0 keeps a call with -1 from matching the cleared value;
// such a call is forwarded and fails there in the usual way.
int FailOrForward(const char* name, int fd, struct stat* status)
{
    if (fd >= 0 && fd == g_failingFd) {
        g_failingFd = -1; // the number is free for the next file once this one is closed
        errno = g_failingErrno;
        return -1;
    }
    using Fstat = int (*)(int, struct stat*);
    // RTLD_NEXT looks behind this program's own definitions; the usual lookup would find the fstat
    // below and call this function without end.
    static const auto real = reinterpret_cast<Fstat>(::dlsym(RTLD_NEXT, name));
    return real(fd, status);
}

const QString kInit = QStringLiteral("SET_FILE_INIT");
const QString kSend = QStringLiteral("SET_FILE_SEND");
const QString kInfo = QStringLiteral("GET_INFO");

// Bytes that show a block taken from the wrong place. i * 7 alone repeats every 256 bytes, so i /
// 251 is added: byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1. A block read 256 bytes off
// therefore differs.
QByteArray Pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// What the queue file on disk says about the first entry, once what was asked for is written.
quint64 SavedUploaded(const CUploadFixture& f, qint32* state = nullptr)
{
    // The saver writes on its own time, so Load without this wait could read an older file.
    f.app->Queue().Saver().WaitUntilWritten();
    CQueueFile::Queue saved;
    QString error;
    CQueueFile::Load(f.app->QueueFile(), saved, error);
    // No entry gives the largest quint64, since 0 is a count the tests expect. state is then left
    // as it was.
    if (saved.empty())
        return quint64(-1);
    if (state)
        *state = saved.front()->m_nState;
    return saved.front()->m_nUploaded;
}

// Replaces a file's content and dates it a second later, as a save by another program
// would (two writes within one tick of the file system's clock share a time stamp).
void RewriteLater(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Read before the file is opened with Truncate, which changes the time; the new time is then
    // one second past the old one even on a fast machine.
    const QDateTime modified = QFileInfo(path).lastModified();
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
    QVERIFY(file.setFileTime(modified.addSecs(1), QFileDevice::FileModificationTime));
}

} // namespace

// The program's own calls of fstat reach these before the system's.
extern "C" int fstat(int fd, struct stat* status)
{
    return FailOrForward("fstat", fd, status);
}
extern "C" int fstat64(int fd, struct stat64* status)
{
    return FailOrForward("fstat64", fd, reinterpret_cast<struct stat*>(status));
}

// Each test builds its own CUploadFixture, queues files, starts the run and then delivers the
// answers one at a time. An answer is handled inside the call that delivers it, so the next
// request can be checked on the following line. m_nUploaded already counts the block in flight: it
// grows when a block is posted, and a refusal takes the block's bytes back.
class TestController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void announcesThenSendsEveryFileInOrder();
    void emptyFileIsAnnouncedThenSentAsOneEmptyBlock();
    void fileKnownToServerResumesWithSendAtUploadedByte();
    void startWithNothingToSendRaisesAndDropsTheFlag();
    void startDuringRunChangesNothing();
    void blockSizeAdapts_data();
    void blockSizeAdapts();
    void blocksUnderARateLimitHoldTwoSecondsOfIt();
    void lowerLimitSendsTheBlockInFlightAgainSmaller();
    void pauseWithBlockInFlightContinuesAtNextByte();
    void pauseWithAnnouncementInFlightAnnouncesAgain();
    void resumeBeforeTheAnswerKeepsOneRequestInFlight();
    void errorAnswerToBlockMovesBackAndShowsServerMessage();
    void failuresAfterTheFirstShowNoBox();
    void serverInfoDuringRunIsPostedAfterTheBlock();
    void unreadableFileFailsAndRunGoesOn();
    void unrecognisedAnswers_data();
    void unrecognisedAnswers();
    void navigationErrorTakesBackUnconfirmedBlock();
    void answerForRemovedFileIsIgnored();
    void blocksFitTheServer_data();
    void blocksFitTheServer();
    void fileErrorWhileARefusedBlockGoesAgainFailsTheFile_data();
    void fileErrorWhileARefusedBlockGoesAgainFailsTheFile();
    void fileChangedDuringRunFailsAndNextRunStartsOver_data();
    void fileChangedDuringRunFailsAndNextRunStartsOver();
    void queueFileNeverClaimsUnconfirmedBytes();
    void savesDuringARunAreCoalesced();
    void successWithUnknownCommandEndsTheRunAsUnrecognised();
    void transportPostsOneRequestAtATimeOldestFirst();
};

// A file goes through two commands: SET_FILE_INIT gets its id from the server, then SET_FILE_SEND
// carries its bytes block by block. The answer to the last block completes the file and posts the
// next file's announcement in the same step.
void TestController::announcesThenSendsEveryFileInOrder()
{
    CUploadFixture f;
    const QByteArray first = "hello";
    f.Queue(QStringLiteral("a.txt"), first);
    CFileDescriptor* b = f.Queue(QStringLiteral("b.bin"), Pattern(250000));
    f.Start();
    QVERIFY(f.app->IsUploading());
    QCOMPARE(f.Posts(), 1);
    QCOMPARE(f.browser->LastCommand(), kInit);
    QCOMPARE(f.browser->LastField("filename"), QByteArray("a.txt"));
    QCOMPARE(f.browser->LastField("filesize"), QByteArray("5"));
    QCOMPARE(f.browser->m_navigations.last().url,
             QStringLiteral("http://127.0.0.1:9/intranet/documents/zem_handle.php"));
    QVERIFY(
        f.browser->m_navigations.last().headers.startsWith("Content-Type: multipart/form-data; boundary="));

    // The id is read as its leading number: the blank before 41 is skipped and the letters after
    // it are dropped, so the block goes out under 41.
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral(" 41xyz")}});
    QCOMPARE(f.Posts(), 2);
    QCOMPARE(f.browser->LastCommand(), kSend);
    QCOMPARE(f.browser->LastField("fileid"), QByteArray("41"));
    QCOMPARE(f.browser->LastField("startbyte"), QByteArray("0"));
    QCOMPARE(f.browser->LastField("bodylen"), QByteArray("5"));
    QCOMPARE(f.browser->LastField("body"), first);

    f.browser->Succeed(kSend);
    QCOMPARE(f.app->Queue().Files().front()->m_nState, qint32(stateComplete));
    QCOMPARE(f.browser->LastCommand(), kInit);
    QCOMPARE(f.browser->LastField("filename"), QByteArray("b.bin"));
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("42")}});
    QByteArray received;
    // 250000 bytes take three blocks of 100000, 100000 and 50000. Each startbyte must equal the
    // bytes received so far, which rules out gaps and overlaps; the bound of 10 keeps a run that
    // does not end from looping for ever.
    for (int block = 0; f.app->IsUploading() && block < 10; ++block) {
        QCOMPARE(f.browser->LastField("startbyte"), QByteArray::number(received.size()));
        received += f.browser->LastField("body");
        f.browser->Succeed(kSend);
    }
    QCOMPARE(received, Pattern(250000));
    QCOMPARE(b->m_nState, qint32(stateComplete));
    QCOMPARE(f.Controller().GetState(), CControllerLayer::stateIdle);
    QVERIFY(!f.app->IsUploading());
    QVERIFY(f.ui.m_messages.isEmpty());
}

// Completion comes with the answer to a block, so a file of 0 bytes still gets one, with bodylen 0
// and an empty body.
void TestController::emptyFileIsAnnouncedThenSentAsOneEmptyBlock()
{
    CUploadFixture f;
    CFileDescriptor* file = f.Queue(QStringLiteral("empty"), QByteArray());
    f.Start();
    QCOMPARE(f.browser->LastField("filesize"), QByteArray("0"));
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("3")}});
    QCOMPARE(f.browser->LastCommand(), kSend);
    QCOMPARE(f.browser->LastField("bodylen"), QByteArray("0"));
    QCOMPARE(f.browser->LastField("body"), QByteArray());
    f.browser->Succeed(kSend);
    QCOMPARE(file->m_nState, qint32(stateComplete));
    QCOMPARE(f.Posts(), 2);
    QVERIFY(!f.app->IsUploading());
}

void TestController::fileKnownToServerResumesWithSendAtUploadedByte()
{
    CUploadFixture f;
    CFileDescriptor* file = f.Queue(QStringLiteral("r.bin"), Pattern(1000));
    // A file id other than 0 means that the server knows the file, so no announcement is sent. The
    // run goes on at byte 600 with the remaining 400 bytes.
    file->m_nFileId = 17;
    file->m_nUploaded = 600;
    f.app->Queue().UpdateFileState(file);
    f.Start();
    QCOMPARE(f.browser->LastCommand(), kSend);
    QCOMPARE(f.browser->LastField("fileid"), QByteArray("17"));
    QCOMPARE(f.browser->LastField("startbyte"), QByteArray("600"));
    QCOMPARE(f.browser->LastField("body"), Pattern(1000).mid(600));
}

void TestController::startWithNothingToSendRaisesAndDropsTheFlag()
{
    CUploadFixture f;
    // With no request posted, no later answer could end the run, so Start itself has to lower the
    // flag before it returns.
    f.Start();
    QCOMPARE(f.Controller().GetState(), CControllerLayer::stateIdle);
    QVERIFY(!f.app->IsUploading());
    QCOMPARE(f.Posts(), 0);
}

void TestController::startDuringRunChangesNothing()
{
    CUploadFixture f;
    f.Queue(QStringLiteral("a"), "abc");
    f.Start();
    f.Start();
    QCOMPARE(f.Posts(), 1);
    QCOMPARE(f.Controller().GetState(), CControllerLayer::stateUploading);
}

// The rate is the bytes sent over the seconds since the run began, and an adapted block holds two
// seconds of it. After 5 s the size is not yet adapted, though 1000000 / 5 * 2 would give 400000.
// After 10 s the result is 1000000 / 10 * 2 = 200000.
void TestController::blockSizeAdapts_data()
{
    QTest::addColumn<int>("adjustSetting");
    QTest::addColumn<int>("secondsAfterTenBlocks");
    QTest::addColumn<quint32>("expectedBlock");
    // Ten blocks of 100000 bytes have gone out when the clock is read.
    QTest::newRow("settling: size stays") << 1 << 5 << quint32(100000);
    QTest::newRow("two seconds' worth") << 1 << 10 << quint32(200000);
    // 1000000 / 100 * 2 = 20000 is below the smallest adapted size and is raised to 50000.
    QTest::newRow("slow link: floor of 50000") << 1 << 100 << quint32(50000);
    QTest::newRow("setting off") << 0 << 10 << quint32(100000);
    // The setting is not read as a plain yes or no: 2 leaves the size alone just as 0 does.
    QTest::newRow("setting 2 is off too") << 2 << 10 << quint32(100000);
}

void TestController::blockSizeAdapts()
{
    QFETCH(int, adjustSetting);
    QFETCH(int, secondsAfterTenBlocks);
    QFETCH(quint32, expectedBlock);
    CUploadFixture f;
    f.app->Config().m_bAutoAdjustBlockSize.SetNumber(adjustSetting);
    f.Queue(QStringLiteral("big"), Pattern(3000000));
    qint64 now = 1000000;
    // The clock holds now by reference, so adding to now moves the controller's time. It is set
    // before Start, so that the whole run is measured by it, and counts in milliseconds.
    f.Controller().SetClock([&now] { return now; });
    f.Start();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("1")}});
    for (int i = 1; i < 10; ++i) {
        QCOMPARE(f.browser->LastField("bodylen"), QByteArray("100000"));
        f.browser->Succeed(kSend);
    }
    // Nine blocks are confirmed and the tenth is in flight: the count includes it, as m_nUploaded
    // does for a file.
    QCOMPARE(f.Controller().GetBytesSent(), quint64(1000000));
    now += qint64(secondsAfterTenBlocks) * 1000;
    f.browser->Succeed(kSend);
    QCOMPARE(f.browser->LastField("bodylen"), QByteArray::number(expectedBlock));
    QCOMPARE(f.Controller().GetBlockSize(), expectedBlock);
}

// The rate the block size follows cannot pass the limit, but a block sized from a faster
// rate (or the first five seconds' size) would then take far longer than two seconds.
void TestController::blocksUnderARateLimitHoldTwoSecondsOfIt()
{
    CUploadFixture f;
    f.app->SetSendRateLimit(60000);
    QCOMPARE(f.browser->m_sendRateLimits.last(), quint64(60000));
    f.Queue(QStringLiteral("big"), Pattern(3000000));
    qint64 now = 1000000;
    f.Controller().SetClock([&now] { return now; });
    f.Start();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("1")}});
    for (int i = 1; i < 10; ++i) {
        QCOMPARE(f.browser->LastField("bodylen"), QByteArray("100000"));
        f.browser->Succeed(kSend);
    }
    // 1000000 bytes in 6 s would make blocks of 333333; two seconds of the limit, 2 * 60000 =
    // 120000, is less and wins.
    now += 6000; // far faster than the limit, as a fake server is
    f.browser->Succeed(kSend);
    QCOMPARE(f.browser->LastField("bodylen"), QByteArray("120000"));
    f.app->SetSendRateLimit(0); // no limit: the measured rate decides again
    f.browser->Succeed(kSend);
    QVERIFY(f.browser->LastField("bodylen").toUInt() > 120000);
}

// A limit lowered during a run reaches the block under way at once: it is dropped (the
// server has none of it) and sent again from its first byte at the new size.
void TestController::lowerLimitSendsTheBlockInFlightAgainSmaller()
{
    CUploadFixture f;
    CFileDescriptor* file = f.Queue(QStringLiteral("l"), Pattern(300000));
    f.Start();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("3")}});
    f.browser->Succeed(kSend);
    QCOMPARE(f.browser->LastField("startbyte"), QByteArray("100000"));
    QCOMPARE(f.Controller().BlockInFlight(), quint32(100000));
    const int stops = f.browser->m_stops;
    // Two seconds of 10000 are 20000, which the floor raises to 50000. That is still less than the
    // 100000 in flight, so the block is stopped and posted again.
    f.app->SetSendRateLimit(10000);
    QCOMPARE(f.browser->m_stops, stops + 1);
    QCOMPARE(f.browser->LastField("startbyte"), QByteArray("100000"));
    QCOMPARE(f.browser->LastField("bodylen"), QByteArray("50000"));
    QCOMPARE(f.Controller().BlockInFlight(), quint32(50000));
    // 200000 less the dropped 100000 plus the new 50000. Without the first step the next block
    // would start beyond the bytes the server has.
    QCOMPARE(file->m_nUploaded, quint64(150000));
    f.browser->Succeed(kSend);
    QCOMPARE(f.browser->LastField("startbyte"), QByteArray("150000"));
    // Raised again: the block under way goes on as it is.
    f.app->SetSendRateLimit(1000000);
    QCOMPARE(f.browser->m_stops, stops + 1);
}

// StopUpload lets the request in flight finish. After its answer the block counts, the file is
// closed and nothing more is posted; a block thrown away here would have to be sent twice.
void TestController::pauseWithBlockInFlightContinuesAtNextByte()
{
    CUploadFixture f;
    CFileDescriptor* file = f.Queue(QStringLiteral("p"), Pattern(250000));
    f.Start();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("5")}});
    f.app->StopUpload();
    QVERIFY(!f.app->IsUploading());
    QCOMPARE(f.Controller().GetState(), CControllerLayer::stateIdle);
    f.browser->Succeed(kSend);
    QCOMPARE(f.Posts(), 2);
    QVERIFY(!file->IsOpen());
    // The 100000 bytes were counted when the block was posted, and the late answer confirms them:
    // they are neither added again nor taken back.
    QCOMPARE(file->m_nUploaded, quint64(100000));
    QCOMPARE(file->m_nState, qint32(statePartial));
    QVERIFY(f.app->Queue().HasPartialFiles());
    f.Start();
    QCOMPARE(f.browser->LastCommand(), kSend);
    QCOMPARE(f.browser->LastField("startbyte"), QByteArray("100000"));
    QCOMPARE(f.browser->LastField("fileid"), QByteArray("5"));
}

// Unlike a block's answer, the answer to an announcement is not used once the run is paused: file
// id 8 is dropped, m_nFileId stays 0, and the next run announces the file again.
void TestController::pauseWithAnnouncementInFlightAnnouncesAgain()
{
    CUploadFixture f;
    CFileDescriptor* file = f.Queue(QStringLiteral("p"), "12345");
    f.Start();
    f.app->StopUpload();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("8")}});
    QCOMPARE(file->m_nFileId, 0);
    QCOMPARE(f.Posts(), 1);
    f.Start();
    QCOMPARE(f.Posts(), 2);
    QCOMPARE(f.browser->LastCommand(), kInit);
}

void TestController::resumeBeforeTheAnswerKeepsOneRequestInFlight()
{
    CUploadFixture f;
    CFileDescriptor* file = f.Queue(QStringLiteral("p"), Pattern(250000));
    f.Start();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("5")}});
    f.app->StopUpload();
    f.Start(); // before the block's answer is back
    // The new run takes over the block already in flight and waits for its answer; posting it
    // again would put bytes 0 to 99999 on the way twice.
    QCOMPARE(f.Posts(), 2);
    QVERIFY(f.app->IsUploading());
    f.browser->Succeed(kSend);
    QCOMPARE(f.Posts(), 3);
    QCOMPARE(f.browser->LastField("startbyte"), QByteArray("100000"));
    QCOMPARE(f.browser->m_unanswered, 1);
    f.browser->Succeed(kSend);
    f.browser->Succeed(kSend);
    QCOMPARE(file->m_nState, qint32(stateComplete));
    QCOMPARE(f.Posts(), 4);
    QVERIFY(!f.app->IsUploading());
}

void TestController::errorAnswerToBlockMovesBackAndShowsServerMessage()
{
    CUploadFixture f;
    CFileDescriptor* file = f.Queue(QStringLiteral("e"), Pattern(250000));
    f.Start();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("5")}});
    f.browser->Succeed(kSend);
    QCOMPARE(file->m_nUploaded, quint64(200000));
    f.browser->Fail(kSend, QStringLiteral("Disk quota exceeded"));
    // Only the refused block is taken back; the confirmed 100000 bytes stay, so the next run goes
    // straight on at that byte.
    QCOMPARE(file->m_nUploaded, quint64(100000));
    QCOMPARE(file->m_nState, qint32(statePartial));
    QCOMPARE(f.ui.m_messages.size(), 1);
    QCOMPARE(f.ui.m_messages[0].text,
             QStringLiteral("The server has returned an error.\n\nDisk quota exceeded"));
    QCOMPARE(f.ui.m_messages[0].icon, MessageIcon::error);
    QCOMPARE(f.Controller().GetState(), CControllerLayer::stateFailed);
    QVERIFY(!f.app->IsUploading());
    QVERIFY(!file->IsOpen());
    f.Start();
    QCOMPARE(f.browser->LastField("startbyte"), QByteArray("100000"));
}

// The first failure of a run shows a box and silences the later ones, including those of server
// checks that belong to no run, until Start is called again.
void TestController::failuresAfterTheFirstShowNoBox()
{
    CUploadFixture f;
    f.Queue(QStringLiteral("e"), "abc");
    f.Start();
    f.app->CheckAvailability(QStringLiteral("http://127.0.0.1:9"));
    QCOMPARE(f.Posts(), 1);
    f.browser->Fail(kInit, QStringLiteral("first"));
    QCOMPARE(f.Posts(), 2); // the waiting GET_INFO goes out after the failed answer
    f.browser->Fail(kInfo, QStringLiteral("second"));
    f.app->CheckAvailability(QStringLiteral("http://127.0.0.1:9"));
    f.browser->Complete({});
    QCOMPARE(f.ui.m_messages.size(), 1);
    QVERIFY(f.ui.m_messages[0].text.endsWith(QLatin1String("first")));
    // A new run ends the silence.
    f.Start();
    f.browser->Complete({});
    QCOMPARE(f.ui.m_messages.size(), 2);
    QCOMPARE(
        f.ui.m_messages[1].text,
        QStringLiteral("The server has returned an unrecognized response. No data fields are available."));
}

// Requests leave in the order they were asked for: the check came while the announcement was in
// flight, the block only with its answer.
void TestController::serverInfoDuringRunIsPostedAfterTheBlock()
{
    CUploadFixture f;
    f.Queue(QStringLiteral("i"), Pattern(150000));
    f.Start();
    f.app->CheckAvailability(QStringLiteral("http://127.0.0.1:9"));
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("2")}});
    // The info request waited; it goes before the block the answer produced.
    QCOMPARE(f.Posts(), 2);
    QCOMPARE(f.browser->LastCommand(), kInfo);
    f.browser->Succeed(kInfo, {{QStringLiteral("server_name"), QStringLiteral("Ref")}});
    QCOMPARE(f.ui.m_messages.size(), 1);
    QCOMPARE(f.ui.m_messages[0].text,
             QStringLiteral("The server is available and operational!\n\nThe additional "
                            "information:\n\nServer name:\tRef\nProtocol version:\t"));
    QCOMPARE(f.browser->LastCommand(), kSend);
    f.browser->Succeed(kSend);
    f.browser->Succeed(kSend);
    QVERIFY(!f.app->IsUploading());
    QCOMPARE(f.app->Queue().Files().front()->m_nState, qint32(stateComplete));
}

void TestController::unreadableFileFailsAndRunGoesOn()
{
    CUploadFixture f;
    CFileDescriptor* gone = f.Queue(QStringLiteral("gone"), "x");
    f.Queue(QStringLiteral("next"), "y");
    QVERIFY(QFile::remove(f.FilePath(QStringLiteral("gone"))));
    f.Start();
    QCOMPARE(gone->m_nState, qint32(stateError));
    QCOMPARE(gone->m_strInfo, f.FilePath(QStringLiteral("gone")) + QLatin1String(" was not found."));
    // Start has passed over the failed file and posted the next one's announcement; the reason
    // stands in the entry's m_strInfo and not in a box.
    QCOMPARE(f.Posts(), 1);
    QCOMPARE(f.browser->LastField("filename"), QByteArray("next"));
    QVERIFY(f.ui.m_messages.isEmpty());
    QCOMPARE(f.Controller().GetState(), CControllerLayer::stateUploading);
}

void TestController::unrecognisedAnswers_data()
{
    QTest::addColumn<QList<CSpanElement>>("spans");
    QTest::addColumn<QString>("message");
    QTest::newRow("no spans")
        << QList<CSpanElement>{}
        << QStringLiteral("The server has returned an unrecognized response. No data fields are available.");
    // _URL is not among the spans but stands in the list: the address is added to the fields.
    // Without a result the answer counts as neither success nor error.
    QTest::newRow("result missing")
        << QList<CSpanElement>{{QStringLiteral("command"), kInit}}
        << QStringLiteral(
               "The server has returned an unrecognized response.\n\nThe data fields are:\n\n"
               "_URL: http://127.0.0.1:9/intranet/documents/zem_handle.php\ncommand: SET_FILE_INIT");
    // The result is compared with case, so "Success" is not a success. The server's message
    // appears as plain text, its markup characters unchanged.
    QTest::newRow("capitalised result is an error")
        << QList<CSpanElement>{{QStringLiteral("command"), kInit},
                               {QStringLiteral("result"), QStringLiteral("Success")},
                               {QStringLiteral("message"), QStringLiteral("<b>&")}}
        << QStringLiteral("The server has returned an error.\n\n<b>&");

    // A success that names no usable file id: blocks sent under it would land nowhere
    // or in another upload.
    const auto initSuccess = [](std::optional<QString> fileid) {
        QList<CSpanElement> spans{{QStringLiteral("command"), kInit},
                                  {QStringLiteral("result"), QStringLiteral("success")}};
        // std::nullopt leaves the field out, while QString() sends it with an empty value; the
        // first gives no fileid line in the message, the second a line with nothing after the
        // blank.
        if (fileid)
            spans.append({QStringLiteral("fileid"), *fileid});
        return spans;
    };
    // The fields are listed in the walk order of CAssociativeArray: _URL in bucket 1, fileid in 8,
    // command in 11, result in 13. So the fileid line goes between _URL and command.
    const auto listed = [](const QString& fileidLine) {
        return QStringLiteral("The server has returned an unrecognized response.\n\nThe data fields are:\n\n"
                              "_URL: http://127.0.0.1:9/intranet/documents/zem_handle.php\n") +
               fileidLine + QStringLiteral("command: SET_FILE_INIT\nresult: success");
    };
    QTest::newRow("fileid missing") << initSuccess(std::nullopt) << listed(QString());
    // None of these gives a positive signed 32-bit number. 2147483648 is one more than the largest
    // such value, and the last text does not fit even 64 bits. Letters after a number do no harm,
    // as " 41xyz" shows, but "abc" and "+" have no leading digits at all.
    const QStringList badIds{QString(),
                             QStringLiteral("0"),
                             QStringLiteral("-7"),
                             QStringLiteral("abc"),
                             QStringLiteral("+"),
                             QStringLiteral("2147483648"),
                             QStringLiteral("99999999999999999999")};
    for (const QString& id : badIds)
        QTest::addRow("fileid \"%s\"", qPrintable(id))
            << initSuccess(id) << listed(QStringLiteral("fileid: ") + id + QLatin1Char('\n'));
}

void TestController::unrecognisedAnswers()
{
    QFETCH(QList<CSpanElement>, spans);
    QFETCH(QString, message);
    CUploadFixture f;
    CFileDescriptor* file = f.Queue(QStringLiteral("u"), "abc");
    f.Start();
    f.browser->Complete(spans);
    QCOMPARE(f.ui.m_messages.size(), 1);
    QCOMPARE(f.ui.m_messages[0].text, message);
    QCOMPARE(f.Controller().GetState(), CControllerLayer::stateFailed);
    QVERIFY(!f.app->IsUploading());
    QVERIFY(!file->IsOpen());
    QCOMPARE(file->m_nFileId, 0);
}

// A navigation error ends the run like an error answer, and also stops the browser and empties the
// transport. The waiting GET_INFO is dropped; after an error answer it would be posted, as
// failuresAfterTheFirstShowNoBox shows.
void TestController::navigationErrorTakesBackUnconfirmedBlock()
{
    CUploadFixture f;
    CFileDescriptor* file = f.Queue(QStringLiteral("n"), Pattern(250000));
    f.Start();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("5")}});
    f.browser->Succeed(kSend);
    f.app->CheckAvailability(QStringLiteral("http://127.0.0.1:9")); // waits behind the block
    const int stops = f.browser->m_stops;
    f.browser->NavigationError(500);
    QCOMPARE(f.ui.m_messages.size(), 1);
    QCOMPARE(f.ui.m_messages[0].text,
             QStringLiteral("The error 500 occurred while navigating to the following URL: "
                            "'http://127.0.0.1:9/intranet/documents/zem_handle.php'."));
    QCOMPARE(file->m_nUploaded, quint64(100000));
    QCOMPARE(f.browser->m_stops, stops + 1);
    QCOMPARE(f.app->Transport().PendingCount(), std::size_t(0));
    QVERIFY(!f.app->Transport().IsBusy());
    QCOMPARE(f.Controller().GetState(), CControllerLayer::stateFailed);
    QVERIFY(!f.app->IsUploading());
    f.Start();
    QCOMPARE(f.browser->LastField("startbyte"), QByteArray("100000"));
}

void TestController::answerForRemovedFileIsIgnored()
{
    CUploadFixture f;
    f.Queue(QStringLiteral("r"), Pattern(250000));
    f.Start();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("5")}});
    f.app->StopUpload();
    f.app->Queue().RemoveFiles({f.app->Queue().Files().cbegin()});
    QVERIFY(f.app->Queue().Files().empty());
    // The answer comes after its entry has gone. It must not reach the removed descriptor: nothing
    // is posted or shown, and the controller is left without a current file.
    f.browser->Succeed(kSend);
    QCOMPARE(f.Posts(), 2);
    QVERIFY(f.ui.m_messages.isEmpty());
    QVERIFY(!f.Controller().GetCurrentFile());
}

// How the server refuses a block, or says beforehand what it takes; then the block
// lengths of the rest of the run, and the message if the run ends.
enum class Refusal
{
    none,
    // Arrives as a navigation error with the number 413, and unlike the error 500 it does not end
    // the run at once.
    http413,
    // PHP drops the fields of a body larger than post_max_size, so the answer is an error that
    // names no command; an error answer to SET_FILE_SEND itself ends the run instead.
    fieldsDropped
};

// blocksFitTheServer answers one posted block per entry of refusals, so both lists have the same
// length in each row. A row may stop before the file is complete.
void TestController::blocksFitTheServer_data()
{
    QTest::addColumn<QString>("announced");         // max_block_size in the announcement's answer
    QTest::addColumn<QList<int>>("refusals");       // Refusal, answering the blocks in turn
    QTest::addColumn<QList<QByteArray>>("lengths"); // bodylen of the blocks posted
    QTest::addColumn<QString>("message");

    const int ok = int(Refusal::none);
    const int tooLarge = int(Refusal::http413);
    const int dropped = int(Refusal::fieldsDropped);
    QTest::newRow("no limit") << QString() << QList<int>{ok, ok, ok}
                              << QList<QByteArray>{"100000", "100000", "50000"} << QString();
    QTest::newRow("announced 60,000")
        << "60000" << QList<int>{ok, ok, ok, ok, ok}
        << QList<QByteArray>{"60000", "60000", "60000", "60000", "10000"} << QString();
    // The floor of 50000 holds for sizes the controller works out itself; a limit stated by the
    // server goes below it.
    QTest::newRow("announced below 50,000: still kept")
        << "30000" << QList<int>{ok} << QList<QByteArray>{"30000"} << QString();
    QTest::newRow("announcement not a number: ignored")
        << "lots" << QList<int>{ok} << QList<QByteArray>{"100000"} << QString();
    // The refused block is sent again from byte 0 at half the size, which is then kept: five
    // blocks of 50000 make the 250000.
    QTest::newRow("413: halved, sent again")
        << QString() << QList<int>{tooLarge, ok, ok, ok, ok, ok}
        << QList<QByteArray>{"100000", "50000", "50000", "50000", "50000", "50000"} << QString();
    QTest::newRow("fields dropped past post_max_size: halved")
        << QString() << QList<int>{dropped, ok} << QList<QByteArray>{"100000", "50000"} << QString();
    // Half of 50000 would go under the floor, so the second refusal is taken as an ordinary
    // navigation error.
    QTest::newRow("413 at 50,000: the run ends")
        << QString() << QList<int>{tooLarge, tooLarge} << QList<QByteArray>{"100000", "50000"}
        << QStringLiteral("The error 413 occurred while navigating to the following URL: "
                          "'http://127.0.0.1:9/intranet/documents/zem_handle.php'.\n\nReason: HTTP 413 "
                          "Payload Too Large.");
}

void TestController::blocksFitTheServer()
{
    QFETCH(QString, announced);
    QFETCH(QList<int>, refusals);
    QFETCH(QList<QByteArray>, lengths);
    QFETCH(QString, message);
    CUploadFixture f;
    const QByteArray content = Pattern(250000);
    CFileDescriptor* file = f.Queue(QStringLiteral("b"), content);
    f.Start();
    if (announced.isEmpty())
        f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("5")}});
    else
        f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("5")},
                                   {QStringLiteral("max_block_size"), announced}});
    QList<QByteArray> posted;
    // Plays the server's copy of the file: only accepted blocks are written, each at its own
    // startbyte, so a skipped or misplaced one leaves the copy different from content.
    QByteArray stored(content.size(), '\0');
    for (const int refusal : refusals) {
        QCOMPARE(f.browser->LastCommand(), kSend);
        const QByteArray body = f.browser->LastField("body");
        const int start = f.browser->LastField("startbyte").toInt();
        posted << f.browser->LastField("bodylen");
        QCOMPARE(body, content.mid(start, body.size()));
        if (refusal == int(Refusal::http413)) {
            f.browser->NavigationError(413, QStringLiteral("HTTP 413 Payload Too Large"));
        } else if (refusal == int(Refusal::fieldsDropped)) {
            f.browser->Complete({{QStringLiteral("result"), QStringLiteral("error")},
                                 {QStringLiteral("message"), QStringLiteral("The request is too large.")}});
        } else {
            stored.replace(start, body.size(), body);
            f.browser->Succeed(kSend);
        }
    }
    QCOMPARE(posted, lengths);
    if (message.isEmpty()) {
        QVERIFY(f.ui.m_messages.isEmpty());
        // Rows such as "announced below 50,000" stop after one block, with the rest of the copy
        // still zero, so the copies are compared only for a finished file.
        if (file->m_nState == stateComplete)
            QCOMPARE(stored, content);
    } else {
        QCOMPARE(f.ui.m_messages.size(), 1);
        QCOMPARE(f.ui.m_messages[0].text, message);
        QCOMPARE(file->m_nUploaded, quint64(0)); // nothing of the refused block counts
    }
}

void TestController::fileChangedDuringRunFailsAndNextRunStartsOver_data()
{
    QTest::addColumn<QByteArray>("changed");
    QTest::newRow("shrunk") << Pattern(1000);
    QTest::newRow("grown") << Pattern(400000);
    // The size gives nothing away here; only the later time that RewriteLater sets shows the
    // change.
    QTest::newRow("same size, other bytes") << QByteArray(250000, 'x');
}

// A file rewritten while its blocks go out is never finished with a mix of two versions:
// it fails with its own text, the run goes on, and the next run announces it anew.
void TestController::fileChangedDuringRunFailsAndNextRunStartsOver()
{
    QFETCH(QByteArray, changed);
    CUploadFixture f;
    CFileDescriptor* file = f.Queue(QStringLiteral("s"), Pattern(250000));
    f.Queue(QStringLiteral("t"), "tail");
    f.Start();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("5")}});
    f.browser->Succeed(kSend);
    // One block is confirmed and the second is in flight. The change is noticed when the answer to
    // the second asks for the third.
    RewriteLater(f.FilePath(QStringLiteral("s")), changed);
    f.browser->Succeed(kSend);
    QCOMPARE(file->m_nState, qint32(stateError));
    QCOMPARE(file->m_strInfo,
             f.FilePath(QStringLiteral("s")) + QLatin1String(" changed while it was being sent."));
    QCOMPARE(f.browser->LastField("filename"), QByteArray("t"));
    QVERIFY(f.ui.m_messages.isEmpty());
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("6")}});
    f.browser->Succeed(kSend);
    QVERIFY(!f.app->IsUploading());

    // As the next start loads it: the queue file stores a failed entry as new.
    file->m_nState = stateNew;
    f.Start();
    // A new announcement and not a block at a later byte: going on under id 5 would join old and
    // new content on the server.
    QCOMPARE(f.browser->LastCommand(), kInit);
    QCOMPARE(f.browser->LastField("filesize"), QByteArray::number(changed.size()));
    QCOMPARE(file->m_nFileId, 0);
    QCOMPARE(file->m_nUploaded, quint64(0));
    QCOMPARE(file->m_strInfo, QStringLiteral("Changed since its upload began: sent again from the start."));
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("7")}});
    QCOMPARE(f.browser->LastField("fileid"), QByteArray("7"));
    QCOMPARE(f.browser->LastField("startbyte"), QByteArray("0"));
    // The first block is in flight already, so its body is taken before the loop. After the last
    // answer nothing new is posted, and the inner check keeps the old body from being added twice.
    QByteArray received = f.browser->LastField("body");
    while (f.app->IsUploading()) {
        f.browser->Succeed(kSend);
        if (f.app->IsUploading())
            received += f.browser->LastField("body");
    }
    QCOMPARE(received, changed);
    QCOMPARE(file->m_nState, qint32(stateComplete));
}

void TestController::queueFileNeverClaimsUnconfirmedBytes()
{
    CUploadFixture f;
    CFileDescriptor* file = f.Queue(QStringLiteral("q"), Pattern(100000));
    f.Start();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("5")}});
    // The whole file is in the block in flight: memory counts it, the file must not,
    // whenever it is written (here by the main window's periodic save).
    QCOMPARE(file->m_nUploaded, quint64(100000));
    f.app->Queue().SaveQueue();
    qint32 state = -1;
    // On disk stands only what is confirmed: 100000 in memory less the 100000 in flight. After a
    // crash at this point the next start would send the block again and not skip it.
    QCOMPARE(SavedUploaded(f, &state), quint64(0));
    QCOMPARE(state, qint32(stateNew));
    f.browser->Succeed(kSend);
    // The run has ended: its last counts are on disk at once.
    QCOMPARE(SavedUploaded(f, &state), quint64(100000));
    QCOMPARE(state, qint32(stateComplete));
}

void TestController::savesDuringARunAreCoalesced()
{
    CUploadFixture f;
    f.Queue(QStringLiteral("c"), Pattern(350000));
    f.Start();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("5")}});
    f.browser->Succeed(kSend);
    f.browser->Succeed(kSend);
    // SavedUploaded waits only for writes already asked for, and 0 rather than the largest quint64
    // shows that an earlier write holds the entry.
    QCOMPARE(SavedUploaded(f), quint64(0)); // not yet: several blocks go into one write
    // Turns the event loop until the delayed write has happened. The third block is in flight
    // then, so memory counts 300000 and the file 200000.
    QTRY_COMPARE(SavedUploaded(f), quint64(200000));
}

// An answer that names no command of the run would leave nothing in flight and the run
// waiting for ever: it is an unrecognised answer (message 513), and the run ends.
void TestController::successWithUnknownCommandEndsTheRunAsUnrecognised()
{
    CUploadFixture f;
    f.Queue(QStringLiteral("x"), "abc");
    f.Start();
    f.browser->Succeed(QStringLiteral("SET_FILE_NOTHING"));
    QCOMPARE(f.Posts(), 1);
    QCOMPARE(f.Controller().GetState(), CControllerLayer::stateFailed);
    QVERIFY(!f.app->IsUploading());
    QCOMPARE(f.ui.m_messages.size(), 1);
    QVERIFY(f.ui.m_messages[0].text.startsWith(
        QbexString(IDS_SERVER_UNRECOGNIZED).section(QLatin1Char('\n'), 0, 0)));
}

void TestController::transportPostsOneRequestAtATimeOldestFirst()
{
    CUploadFixture f;
    for (const char* host : {"http://a.example", "http://b.example", "http://c.example"})
        f.app->CheckAvailability(QString::fromLatin1(host));
    QCOMPARE(f.Posts(), 1);
    f.browser->Succeed(kInfo);
    QCOMPARE(f.Posts(), 2);
    QVERIFY(f.browser->m_navigations[1].url.startsWith(QLatin1String("http://b.example/")));
    // b is in flight and c is waiting. Reset forgets both: c is not posted, and d need not wait
    // for b's answer.
    f.app->Transport().Reset();
    QCOMPARE(f.app->Transport().PendingCount(), std::size_t(0));
    f.app->CheckAvailability(QStringLiteral("http://d.example"));
    QCOMPARE(f.Posts(), 3); // posted at once after the reset
    QVERIFY(f.browser->m_navigations[2].url.startsWith(QLatin1String("http://d.example/")));
}

void TestController::fileErrorWhileARefusedBlockGoesAgainFailsTheFile_data()
{
    // Both ways to refuse a block as too large lead to the same step, taking a smaller block from
    // the file, and that step has to cope with a file error.
    QTest::addColumn<bool>("http413");
    QTest::newRow("HTTP 413") << true;
    QTest::newRow("answer without fields") << false;
}

// The file's disk goes away just as its block was refused as too large: the smaller block
// cannot be taken, the file fails with the reason, and the run goes on with the next file.
void TestController::fileErrorWhileARefusedBlockGoesAgainFailsTheFile()
{
    QFETCH(bool, http413);
    CUploadFixture f;
    CFileDescriptor* gone = f.Queue(QStringLiteral("gone.bin"), Pattern(250000));
    f.Queue(QStringLiteral("next.txt"), "next");
    f.Start();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("5")}});
    QCOMPARE(f.browser->LastCommand(), kSend);

    // Armed after the block went out, so the fstat that fails is the one made when the smaller
    // block is taken from the file.
    g_failingFd = gone->Handle();
    // Disarms the failure if a comparison leaves the test early or no fstat came; the descriptor
    // number may next belong to another file.
    const auto restore = qScopeGuard([] { g_failingFd = -1; });
    if (http413)
        f.browser->NavigationError(413, QStringLiteral("HTTP 413 Payload Too Large"));
    else
        f.browser->Complete({});

    QCOMPARE(gone->m_nState, qint32(stateError));
    QVERIFY2(gone->m_strInfo.contains(f.FilePath(QStringLiteral("gone.bin"))), qPrintable(gone->m_strInfo));
    QCOMPARE(f.browser->LastCommand(), kInit);
    QCOMPARE(f.browser->LastField("filename"), QByteArray("next.txt"));
    QVERIFY(f.app->IsUploading());
    // A file's own failure shows no box, and neither does the refusal that came before it.
    QVERIFY(f.ui.m_messages.isEmpty());
}

QTEST_GUILESS_MAIN(TestController)
#include "tst_controller.moc"
