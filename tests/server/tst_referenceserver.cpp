// The reference server over real HTTP on 127.0.0.1, with request bodies built by hand
// in the client's multipart layout.
#include "common/CReferenceServer.h"
#include "protocol/CRunningDigest.h"
#include "transport/CHtmlSpanReader.h"
#include "transport/CSimpleSpanScanner.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

// One form field; a file part carries the filename attribute and the octet-stream type
// the client gives its blocks.
struct CFormPart
{
    // The field's name as it stands in the Content-Disposition header. MultipartBody puts it
    // between quotes without escaping, so a name given here must hold no quote or line break.
    QByteArray name;
    QByteArray value;
    // Rows that leave this out get a plain text field. The flag alone decides whether the part is
    // sent with a filename, so a test can send the same bytes as an upload or as an ordinary
    // field, as the row "body as text field" does.
    bool isFile = false;
};
using CForm = QList<CFormPart>;

// What came back: the HTTP facts, the raw page and its span fields as sent (still escaped).
struct CAnswer
{
    // The network error and the HTTP status are kept apart. A refused upload still arrives with
    // status 200 and tells its failure in the result span, while a request that got no HTTP answer
    // leaves the status at 0.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray contentType;
    QByteArray page;
    QMap<QByteArray, QByteArray> rawFields;

    // Looks the name up in rawFields and undoes the page's escaping. A missing span and an empty
    // one both give an empty array, so tests that must tell the two apart ask rawFields.contains
    // instead.
    [[nodiscard]] QByteArray Field(const QByteArray& name) const;
};

// MultipartBody writes this between the parts and PostAsync names it in the Content-Type header.
// Both must use the same text or the server finds no fields at all. It must also not turn up
// within a value, since the values are sent unencoded.
const QByteArray Boundary = "6576A1B2-30230E47--QBEX--CF8954F4-5A5A7D3B";
// Two minutes for one request, enforced in Wait by aborting the reply. Without a limit a server
// that hangs would stall the whole test program in the event loop.
constexpr int ReplyTimeoutMs = 120000;
// The header that tests/server/remote_user_from_header.php turns into REMOTE_USER.
const QByteArray TestUserHeader = "X-Qbex-Test-User";
// Being qint64, products such as 200 * MiB are 64-bit too. The data tables depend on this, because
// a value streamed into a test row must have exactly the type its column was declared with.
constexpr qint64 MiB = 1024 * 1024;
// What the server keeps free of its blocks for the other fields of a request.
constexpr qint64 RequestOverhead = 8192;

// A server that takes the signed-in user from TestUserHeader, as a web server's
// authentication would set it.
CReferenceServer::Options AuthenticatingOptions(const QString& storageDir = {})
{
    // PHP runs the auto_prepend_file script ahead of the requested one within the same request, so
    // the user is already set when the server's own script starts. The path comes from
    // QBEX_SOURCE_DIR, joined to the literals at compile time.
    CReferenceServer::Options options;
    options.iniSettings = {
        QStringLiteral("auto_prepend_file=" QBEX_SOURCE_DIR "/tests/server/remote_user_from_header.php")};
    options.storageDir = storageDir;
    return options;
}

// Free and total bytes of the file system that holds folder, as PHP reports them to the
// server. QStorageInfo finds no file system where the mount table does not show it (in a
// chroot), so the server's own view is taken.
std::pair<qint64, qint64> FileSystemSpace(const QString& folder)
{
    // With php -r the words after the code become $argv, so the folder reaches PHP as $argv[1] and
    // needs no quoting inside the code.
    QProcess php;
    php.start(CReferenceServer::PhpProgram(),
              {QStringLiteral("-r"),
               QStringLiteral("echo disk_free_space($argv[1]), ' ', disk_total_space($argv[1]);"), folder});
    // A failure to start, a time-out of 20 seconds and output that is not two numbers all end in
    // -1 for both values. The caller checks for this before it works with the numbers.
    if (!php.waitForFinished(20000))
        return {-1, -1};
    const QList<QByteArray> numbers = php.readAllStandardOutput().split(' ');
    if (numbers.size() != 2)
        return {-1, -1};
    return {qint64(numbers[0].toDouble()), qint64(numbers[1].toDouble())};
}

// Repeatable test content: the same size and seed give the same bytes on every run, so a failure
// can be reproduced. Tests pass different seeds where contents must not be mistaken for one
// another.
QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed;
    for (char& byte : bytes) {
        // A linear congruential generator whose unsigned arithmetic wraps at 2^32. The low bits of
        // such a generator repeat after short cycles, so the top byte is taken. With seed 7 the
        // first state is 7 * 1103515245 + 12345, which wraps to 3429651764, and its top byte is
        // 204.
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    return bytes;
}

// Joins the parts in the order of the form. Values go in byte for byte, so binary blocks and
// deliberately odd field values reach the server unchanged. An empty form yields just the closing
// boundary.
QByteArray MultipartBody(const CForm& form)
{
    QByteArray body;
    for (const CFormPart& part : form) {
        // The delimiter is the boundary with two more dashes in front, while the header names it
        // without them. The blank line written after the part's headers separates them from the
        // value, and the line break after the value belongs to the next delimiter, not to the
        // value.
        body += "--" + Boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
        if (part.isFile)
            body += "; filename=\"140734799804416l\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + part.value + "\r\n";
    }
    // Two dashes after the last boundary mark the end of the body. Without them the parser would
    // take the request as cut off.
    return body + "--" + Boundary + "--";
}

// Works on its own copy of the text, taken by value, and accepts both spellings of the apostrophe,
// &apos; and &#039;.
QByteArray Unescape(QByteArray text)
{
    // The ampersand must come last. The text "&amp;lt;" stands for the literal "&lt;": here it
    // passes the first replacement untouched and becomes "&lt;" in the last one. With the
    // ampersand first, it would turn into "&lt;" and then wrongly into "<".
    return text.replace("&lt;", "<")
        .replace("&gt;", ">")
        .replace("&quot;", "\"")
        .replace("&apos;", "'")
        .replace("&#039;", "'")
        .replace("&amp;", "&");
}

QByteArray CAnswer::Field(const QByteArray& name) const
{
    // QMap::value gives an empty array for an unknown name and adds nothing to the map, so asking
    // for a field does not change the answer.
    return Unescape(rawFields.value(name));
}

// Collects id and text of the spans and leaves the text escaped, so that tests can check the
// escaping itself. If an id occurs twice the later text replaces the earlier one.
QMap<QByteArray, QByteArray> SpanFields(const QByteArray& page)
{
    // The text part stops at the first "<", so a span whose text holds an unescaped tag does not
    // match and its field is missing from the map. The expression is static because it is used for
    // every answer and need be compiled just once.
    static const QRegularExpression span(QStringLiteral("<span id=\"([^\"]*)\">([^<]*)</span>"));
    QMap<QByteArray, QByteArray> fields;
    for (const QRegularExpressionMatch& match : span.globalMatch(QString::fromUtf8(page)))
        fields.insert(match.captured(1).toUtf8(), match.captured(2).toUtf8());
    return fields;
}

// Digests the whole array in one update, giving the expected value for the server's held_digest.
// Tests with a fixed digest in the source do without this function, which keeps them independent
// of CRunningDigest.
QByteArray Xxh64(const QByteArray& bytes)
{
    CRunningDigest digest;
    digest.Update(bytes.constData(), bytes.size());
    return digest.Hex();
}

// The span names of an answer, in the order they came.
QList<QByteArray> SpanNames(const QByteArray& page)
{
    // Unlike SpanFields this keeps order and repeats, which a map would lose, and it matches the
    // opening tag alone, so a span is listed whatever its text holds. A field that is added,
    // missing or moved thus shows up in a comparison of lists.
    static const QRegularExpression span(QStringLiteral("<span id=\"([^\"]*)\">"));
    QList<QByteArray> names;
    for (const QRegularExpressionMatch& match : span.globalMatch(QString::fromUtf8(page)))
        names << match.captured(1).toUtf8();
    return names;
}

// Damages one byte of a stored copy behind the server's back. False means the byte was not
// changed: the file did not open, or the position lies past its end and there was nothing to read.
bool FlipByte(const QString& path, qint64 at)
{
    QFile file(path);
    char byte = 0;
    // Reading the byte moves the position on by one, so a second seek is needed before writing;
    // otherwise the next byte would be overwritten. Exclusive-or with 1 flips the lowest bit, so
    // the new value is sure to differ, for example 0x61 becomes 0x60.
    return file.open(QIODevice::ReadWrite) && file.seek(at) && file.getChar(&byte) && file.seek(at) &&
           file.putChar(char(byte ^ 1));
}

// A well-formed block, with bodylen taken from the body so that the two agree. The id and start
// byte are passed as text and not as numbers, which lets tests put markup or other nonsense into
// them.
CForm SendForm(const QByteArray& fileid, const QByteArray& startbyte, const QByteArray& body)
{
    return {{"body", body, true},
            {"bodylen", QByteArray::number(body.size())},
            {"fileid", fileid},
            {"startbyte", startbyte},
            {"command", "SET_FILE_SEND"}};
}

// A server that serves several requests at once, each in a process of its own, as the
// client's transfers of several files at once reach it, and that takes an upload's lock
// when a test asks (tests/server/hold_upload_lock.php).
CReferenceServer::Options ConcurrentOptions()
{
    CReferenceServer::Options options;
    // PHP's built-in server handles one request at a time by default. This variable makes it fork
    // four workers, without which a request that holds a lock would keep the others from being
    // looked at.
    options.environment = {QStringLiteral("PHP_CLI_SERVER_WORKERS=4")};
    options.iniSettings = {
        QStringLiteral("auto_prepend_file=" QBEX_SOURCE_DIR "/tests/server/hold_upload_lock.php")};
    return options;
}

// Whether a process waits for the flock of another on the file at path: /proc/locks lists
// the waiters of a lock behind "->", with the file's inode.
bool SomeoneWaitsForLock(const QString& path)
{
    // The inode of the path identifies the file in /proc/locks, which lists no names. Where the
    // file or /proc/locks cannot be read the answer is false, which a caller cannot tell from
    // nobody waiting.
    struct stat info = {};
    QFile locks(QStringLiteral("/proc/locks"));
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !locks.open(QIODevice::ReadOnly))
        return false;
    // A lock's file is written there as major:minor:inode followed by a space. The colon and the
    // space around the number make it match as a whole: ":42 " is not found in a line that holds
    // ":1042 ".
    const QByteArray inode = ':' + QByteArray::number(quint64(info.st_ino)) + ' ';
    const QList<QByteArray> lines = locks.readAll().split('\n');
    return std::any_of(lines.cbegin(), lines.cend(), [&inode](const QByteArray& line) {
        return line.contains("-> FLOCK") && line.contains(inode);
    });
}

// One file uploaded by its own chain of requests, each sent when the one before is answered.
struct CUploadChain
{
    // Name and content are set before the chain starts and stay as they are. The remaining fields
    // are the chain's progress, which SendNext moves on with each answer.
    QByteArray name;
    QByteArray content;
    // Empty until the server has accepted the announcement. SendNext takes an empty id as the sign
    // that the announcement is still to be made.
    QByteArray fileid;
    // Bytes the server has confirmed, not bytes posted: it grows when a block's success is read.
    // It is therefore also the start byte of the next block.
    qsizetype sent = 0;
    bool done = false;
    // Holds the file's name and the server's page once an answer was not a success. The chain then
    // stops, so a chain is over when it is done or when this is not empty.
    QByteArray failure;
};
// Small enough that the larger files of manyUploadsAtOnceAreStoredIntact need several requests.
// That gives the chains a chance to interleave on the server.
constexpr qsizetype ChainBlock = 65536;

} // namespace

// Most tests share the server that initTestCase starts, so its storage fills up as they run, and
// they compare the list of ids before and after rather than expect a fixed count. Tests that count
// files, need their own settings or age files on the disk start a server of their own.
class tst_ReferenceServer final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this by its name before the first test and runs no test if it fails. The slots
    // whose names end in _data are not tests: they fill the table for the test of the same name.
    void initTestCase();

    void getInfoNamesServerAndProtocol();
    void createsMissingStorageFolder();
    void initGivesDistinctIds();
    void initKeepsFileNameAsDataOnly_data();
    void initKeepsFileNameAsDataOnly();
    void initRejectsBadFields_data();
    void initRejectsBadFields();
    void sendWritesBlocksAtStartbyte();
    void sameBlockTwiceDoesNoHarm();
    void resumedBlockOverlapsHeldBytes();
    void zeroByteFileTakesEmptyBlock();
    void sendRejectsBadBlock_data();
    void sendRejectsBadBlock();
    void echoedRequestValuesAreEscaped();
    void unknownCommandIsError_data();
    void unknownCommandIsError();
    void blockOverServerLimitIsError_data();
    void blockOverServerLimitIsError();
    void acceptsLargestClientBlock();
    void concurrentAnnouncementsGetDistinctIds();
    void idsAreRandomAndUnique();
    void announcesLargestBlock_data();
    void announcesLargestBlock();
    void blockOverOwnLimitIsRefused();
    void initRefusesLongNames_data();
    void initRefusesLongNames();
    void initRefusesFilesOverPerFileMaximum_data();
    void initRefusesFilesOverPerFileMaximum();
    void initRefusesFilesBeyondFreeSpace_data();
    void initRefusesFilesBeyondFreeSpace();
    void uploadBelongsToAnnouncingUser_data();
    void uploadBelongsToAnnouncingUser();
    void ownedUploadResumesAfterRestart();
    void serversOnSharedFolderStoreInterleavedBlocks();
    void checkUploadIsRemovedOnRequest_data();
    void checkUploadIsRemovedOnRequest();
    void staleCheckUploadsAreRemoved();
    void helpPageIsServed();
    void answersProveWhatTheServerHolds();
    void answersAreReadByTheQuickScanner();
    void answersWithoutVerificationAreTheDesigns_data();
    void answersWithoutVerificationAreTheDesigns();
    void storedCopyChangedBeforeLastBlockIsDropped();
    void stalePartialUploadIsRemovedAndUnknown();
    void checkStorageListsCopiesThatDiffer();
    void blockWaitsForTheLockOfItsUpload_data();
    void blockWaitsForTheLockOfItsUpload();
    void sameBlockTwiceAtOnceIsStoredOnce();
    void manyUploadsAtOnceAreStoredIntact();

private:
    CAnswer Post(const CForm& form, const QString& url = {}, const QByteArray& user = {});
    QNetworkReply* PostAsync(const CForm& form, const QString& url = {}, const QByteArray& user = {});
    void SendNext(CUploadChain& chain, const QString& url);
    CAnswer Get(const QString& url);
    CAnswer Wait(QNetworkReply* reply);
    // Returns the id, with 0 for a refused announcement. An empty url means the shared server, and
    // an empty user sends no user header.
    int Announce(const QByteArray& name, qint64 size, const QString& url = {}, const QByteArray& user = {});
    int AnnounceCheck(const QString& url, const QByteArray& user = {});
    // Announces a file and sends it whole in one block; its id, 0 on failure.
    int Upload(const QByteArray& name, const QByteArray& content, const QString& url = {});

    QNetworkAccessManager m_network;
    // Started in initTestCase and kept for the whole run. PostAsync turns to it whenever a test
    // gives no url.
    std::unique_ptr<CReferenceServer> m_pServer;
};

void tst_ReferenceServer::initTestCase()
{
    // The server listens on the loopback address. A proxy configured on the machine would
    // otherwise be asked to reach it and could fail or answer in its place.
    m_network.setProxy(QNetworkProxy::NoProxy);
    m_pServer = std::make_unique<CReferenceServer>();
    QVERIFY2(m_pServer->IsRunning(), qPrintable(m_pServer->ErrorText()));
}

CAnswer tst_ReferenceServer::Post(const CForm& form, const QString& url, const QByteArray& user)
{
    // The blocking form of PostAsync: when it returns the answer is complete. Tests that need
    // several requests on their way at once call PostAsync and collect the answers with Wait.
    return Wait(PostAsync(form, url, user));
}

// Queues the request and returns. It is carried out as the event loop runs, so the caller must get
// there, through Wait or a QTRY macro. The reply has to be handed to Wait in the end, which reads
// it and disposes of it.
QNetworkReply* tst_ReferenceServer::PostAsync(const CForm& form, const QString& url, const QByteArray& user)
{
    QNetworkRequest request(QUrl(url.isEmpty() ? m_pServer->ScriptUrl() : url));
    // Set by hand because the body is built by hand too. Without the boundary in this header PHP
    // could not split the body into fields.
    request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=" + Boundary);
    if (!user.isEmpty())
        request.setRawHeader(TestUserHeader, user);
    return m_network.post(request, MultipartBody(form));
}

CAnswer tst_ReferenceServer::Get(const QString& url)
{
    return Wait(m_network.get(QNetworkRequest(QUrl(url))));
}

// Turns a reply into a CAnswer, running an event loop of its own until it is finished. The reply
// is scheduled for deletion here, so a caller must not touch it afterwards.
CAnswer tst_ReferenceServer::Wait(QNetworkReply* reply)
{
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The reply is the timer's context object, so the timer does nothing once the reply is
    // deleted. An abort makes the reply emit finished, which also ends the loop below; the error
    // field then tells of the cancellation.
    QTimer::singleShot(ReplyTimeoutMs, reply, &QNetworkReply::abort);
    // A reply that finished earlier has already sent its signal, and a loop started now would wait
    // for one that does not come. This happens when several replies are awaited in turn, and when
    // SendNext calls from the finished handler itself.
    if (!reply->isFinished())
        loop.exec();
    CAnswer answer;
    answer.error = reply->error();
    // Without an HTTP response the attribute is an invalid QVariant, whose toInt gives 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    answer.page = reply->readAll();
    answer.rawFields = SpanFields(answer.page);
    reply->deleteLater();
    return answer;
}

// The new file's id, or 0 when the server did not accept the announcement.
int tst_ReferenceServer::Announce(const QByteArray& name, qint64 size, const QString& url,
                                  const QByteArray& user)
{
    const CAnswer answer =
        Post({{"filename", name}, {"filesize", QByteArray::number(size)}, {"command", "SET_FILE_INIT"}}, url,
             user);
    // Any refusal is folded into 0, which no accepted upload has as its id. Tests that care for
    // the reason post the form themselves and read the message.
    if (answer.Field("result") != "success")
        return 0;
    return answer.Field("fileid").toInt();
}

// A throw-away upload of 10 bytes announced the way server/check-deployment.sh does it.
int tst_ReferenceServer::AnnounceCheck(const QString& url, const QByteArray& user)
{
    // The purpose field is what sets this apart from a client's announcement. It is what lets
    // REMOVE_CHECK_UPLOAD remove the upload later, as the rows of checkUploadIsRemovedOnRequest
    // show.
    const CAnswer answer = Post({{"filename", "qbex-deployment-check.bin"},
                                 {"filesize", "10"},
                                 {"command", "SET_FILE_INIT"},
                                 {"purpose", "deployment-check"}},
                                url, user);
    return answer.Field("result") == "success" ? answer.Field("fileid").toInt() : 0;
}

int tst_ReferenceServer::Upload(const QByteArray& name, const QByteArray& content, const QString& url)
{
    const int id = Announce(name, content.size(), url);
    // The block is sent even if the announcement failed. It then carries the id 0, which the
    // server does not know, and the condition below turns that into a failure as well. An empty
    // content works too, as one empty block.
    const CAnswer sent = Post(SendForm(QByteArray::number(id), "0", content), url);
    return id > 0 && sent.Field("result") == "success" ? id : 0;
}

void tst_ReferenceServer::getInfoNamesServerAndProtocol()
{
    const CAnswer answer = Post({{"command", "GET_INFO"}});

    QCOMPARE(answer.error, QNetworkReply::NoError);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.contentType, QByteArray("text/html; charset=UTF-8"));
    QVERIFY(answer.page.startsWith("<!DOCTYPE html>"));
    QCOMPARE(answer.Field("command"), QByteArray("GET_INFO"));
    QCOMPARE(answer.Field("result"), QByteArray("success"));
    QVERIFY(!answer.Field("server_name").isEmpty());
    QVERIFY(!answer.Field("protocol_version").isEmpty());
    // Asked of rawFields, because Field would give an empty array for a message span that is there
    // but empty.
    QVERIFY(!answer.rawFields.contains("message"));
}

void tst_ReferenceServer::createsMissingStorageFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CReferenceServer::Options options;
    options.storageDir = dir.filePath(QStringLiteral("not/yet/there"));
    CReferenceServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    // Checked before the announcement, so that the folder found afterwards is known to come from
    // it and not from the start of the server. Several levels are missing at once: not, not/yet
    // and not/yet/there.
    QVERIFY(!QFileInfo::exists(options.storageDir));

    const int id = Announce("first.bin", 3, server.ScriptUrl());

    QVERIFY(id > 0);
    QVERIFY(QFileInfo(options.storageDir).isDir());
    QVERIFY(server.HasFile(id));
}

void tst_ReferenceServer::initGivesDistinctIds()
{
    const int first = Announce("a.txt", 1);
    const int second = Announce("b.txt", 2);
    // Same name and size as the first announcement. It must get an id of its own rather than the
    // first one's, since ids tell uploads apart and names do not.
    const int third = Announce("a.txt", 1);

    QVERIFY(first > 0);
    QCOMPARE(QSet<int>({first, second, third}).size(), 3);
    QCOMPARE(m_pServer->StoredName(second), QStringLiteral("b.txt"));
    QVERIFY(m_pServer->HasFile(third));
    // An announced upload already has an entry in the storage, with no bytes in it, before any
    // block has arrived.
    QCOMPARE(m_pServer->StoredFile(third), QByteArray());
}

void tst_ReferenceServer::initKeepsFileNameAsDataOnly_data()
{
    // The second column is the name as it must appear in the page's source. Names of slashes, dots
    // or non-ASCII letters stay as they are, while the markup characters and both kinds of quotes
    // become entities.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("escapedOnPage");

    QTest::newRow("parent path") << QByteArray("../../etc/passwd") << QByteArray("../../etc/passwd");
    QTest::newRow("absolute path") << QByteArray("/tmp/qbex-absolute") << QByteArray("/tmp/qbex-absolute");
    QTest::newRow("dot dot") << QByteArray("..") << QByteArray("..");
    QTest::newRow("markup") << QByteArray("<script>alert(1)</script>")
                            << QByteArray("&lt;script&gt;alert(1)&lt;/script&gt;");
    QTest::newRow("quotes and ampersand")
        << QByteArray("a\"b'c&d.txt") << QByteArray("a&quot;b&apos;c&amp;d.txt");
    const QByteArray utf8 = QStringLiteral("Grüße 日本.txt").toUtf8();
    QTest::newRow("utf-8") << utf8 << utf8;
}

void tst_ReferenceServer::initKeepsFileNameAsDataOnly()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, escapedOnPage);

    const CAnswer answer = Post({{"filename", name}, {"filesize", "4"}, {"command", "SET_FILE_INIT"}});
    const int id = answer.Field("fileid").toInt();

    QCOMPARE(answer.Field("result"), QByteArray("success"));
    // The name read back from the server's record must equal the one sent. Together with the
    // checks of the folder this shows that the name is stored whole but does not become part of a
    // path.
    QCOMPARE(m_pServer->StoredName(id), QString::fromUtf8(name));
    QVERIFY(answer.page.contains(escapedOnPage));
    QVERIFY(!answer.page.contains("<script>"));
    // Taken as a path from the storage folder, the name leads to no file.
    QVERIFY(!QFileInfo(QDir(m_pServer->StorageDir()).filePath(QString::fromUtf8(name))).isFile());
    // Nothing but records by id in the storage folder, and nothing new beside it.
    static const QRegularExpression byId(QStringLiteral("^[0-9]+\\.(data|json)$"));
    // AllEntries leaves out hidden files, so a dot file such as .partials-swept does not count
    // here. A record like 17.data or 17.json matches the pattern; a file named after the upload
    // would not.
    const QStringList stored =
        QDir(m_pServer->StorageDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& entry : stored)
        QVERIFY2(byId.match(entry).hasMatch(), qPrintable(entry));
    const QStringList beside =
        QFileInfo(m_pServer->StorageDir()).dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // entryList sorts by name, so the fixed order of this list can be compared directly. A name
    // such as "../x" taken as a path would leave a fourth entry in this folder.
    QCOMPARE(beside, QStringList({"server.log", "storage", "upload-tmp"}));
}

void tst_ReferenceServer::initRejectsBadFields_data()
{
    QTest::addColumn<CForm>("form");
    QTest::addColumn<QString>("messagePart");

    // A null field value leaves the field out.
    const auto init = [](const char* filename, const char* filesize) {
        // A null pointer and an empty string are different cases here: the first drops the field
        // from the request, the second sends it with an empty value. The rows "filename missing"
        // and "filename empty" need both.
        CForm form;
        if (filename)
            form.append(CFormPart{"filename", filename});
        if (filesize)
            form.append(CFormPart{"filesize", filesize});
        form.append(CFormPart{"command", "SET_FILE_INIT"});
        return form;
    };
    // The second column is the name of the field at fault, which the message must contain. A
    // refusal for some other reason therefore does not pass.
    QTest::newRow("filesize missing") << init("x", nullptr) << "filesize";
    QTest::newRow("filesize not decimal") << init("x", "ten") << "filesize";
    QTest::newRow("filesize negative") << init("x", "-1") << "filesize";
    QTest::newRow("filename missing") << init(nullptr, "1") << "filename";
    QTest::newRow("filename empty") << init("", "1") << "filename";
}

void tst_ReferenceServer::initRejectsBadFields()
{
    QFETCH(CForm, form);
    QFETCH(QString, messagePart);
    const QList<int> before = m_pServer->StoredFileIds();

    const CAnswer answer = Post(form);

    QCOMPARE(answer.Field("command"), QByteArray("SET_FILE_INIT"));
    QCOMPARE(answer.Field("result"), QByteArray("error"));
    QVERIFY2(answer.Field("message").contains(messagePart.toUtf8()), answer.page.constData());
    QVERIFY(!answer.rawFields.contains("fileid"));
    // An unchanged list of ids shows that the refusal came before anything was stored, so a
    // rejected announcement leaves no record behind.
    QCOMPARE(m_pServer->StoredFileIds(), before);
}

void tst_ReferenceServer::sendWritesBlocksAtStartbyte()
{
    const int id = Announce("ten.bin", 10);
    const QByteArray fileid = QByteArray::number(id);

    const CAnswer first = Post(SendForm(fileid, "0", "01234"));
    // Starts at byte 5, exactly where the first block of five bytes ended. The result must be the
    // two joined, with nothing overwritten and no hole between them.
    const CAnswer second = Post(SendForm(fileid, "5", "56789"));

    QCOMPARE(first.Field("command"), QByteArray("SET_FILE_SEND"));
    QCOMPARE(first.Field("result"), QByteArray("success"));
    QCOMPARE(second.Field("result"), QByteArray("success"));
    QCOMPARE(m_pServer->StoredFile(id), QByteArray("0123456789"));
}

void tst_ReferenceServer::sameBlockTwiceDoesNoHarm()
{
    const int id = Announce("twice.bin", 10);
    const QByteArray fileid = QByteArray::number(id);
    QCOMPARE(Post(SendForm(fileid, "0", "01234")).Field("result"), QByteArray("success"));

    const CAnswer again = Post(SendForm(fileid, "0", "01234"));

    QCOMPARE(again.Field("result"), QByteArray("success"));
    // Still five bytes: the repeated block was written at its start byte, not appended. The next
    // block at 5 then fits, which shows that the count of held bytes was not raised twice.
    QCOMPARE(m_pServer->StoredFile(id), QByteArray("01234"));
    QCOMPARE(Post(SendForm(fileid, "5", "56789")).Field("result"), QByteArray("success"));
    QCOMPARE(m_pServer->StoredFile(id), QByteArray("0123456789"));
}

void tst_ReferenceServer::resumedBlockOverlapsHeldBytes()
{
    const int id = Announce("resumed.bin", 10);
    const QByteArray fileid = QByteArray::number(id);
    QCOMPARE(Post(SendForm(fileid, "0", "0123456")).Field("result"), QByteArray("success"));

    // Seven bytes are held, 0 to 6. The block starts at 4, so it repeats "456" and adds "789"; the
    // file must end at 10 bytes and not at 13.
    const CAnswer resumed = Post(SendForm(fileid, "4", "456789"));

    QCOMPARE(resumed.Field("result"), QByteArray("success"));
    QCOMPARE(m_pServer->StoredFile(id), QByteArray("0123456789"));
}

void tst_ReferenceServer::zeroByteFileTakesEmptyBlock()
{
    const int id = Announce("empty.txt", 0);
    QVERIFY(id > 0);

    // An empty file still takes one block, of length 0 at start byte 0. The chains of
    // manyUploadsAtOnceAreStoredIntact finish their empty file in the same way.
    const CAnswer answer = Post(SendForm(QByteArray::number(id), "0", QByteArray()));

    QCOMPARE(answer.Field("result"), QByteArray("success"));
    QVERIFY(m_pServer->HasFile(id));
    QCOMPARE(m_pServer->StoredFile(id), QByteArray());
}

// Every row starts from a 10-byte file of which the server holds "01234"; a good next
// block would be "56789" at 5. Each row spoils one thing; "ID" stands for the file's id.
void tst_ReferenceServer::sendRejectsBadBlock_data()
{
    QTest::addColumn<CForm>("form");
    QTest::addColumn<QString>("messagePart");

    // Takes bodylen apart from the body, so the two can be made to disagree, which SendForm does
    // not allow. The body is the first part, which the last row of the table relies on.
    const auto send = [](QByteArray fileid, QByteArray start, QByteArray length, QByteArray body) {
        return CForm{{"body", body, true},
                     {"bodylen", length},
                     {"fileid", fileid},
                     {"startbyte", start},
                     {"command", "SET_FILE_SEND"}};
    };
    // The good block with one field taken out, so the missing field is the single thing wrong with
    // the request.
    const auto without = [&send](const QByteArray& name) {
        CForm form = send("ID", "5", "5", "56789");
        form.removeIf([&name](const CFormPart& part) { return part.name == name; });
        return form;
    };

    QTest::newRow("unknown fileid") << send("2000000000", "5", "5", "56789") << "not known";
    QTest::newRow("fileid zero") << send("0", "5", "5", "56789") << "not known";
    // 4294967297 is 2^32 + 1. Cut down to 32 bits it would be 1, so this row shows that a large id
    // is refused as it is and not wrapped into a valid one.
    QTest::newRow("fileid beyond 32 bits") << send("4294967297", "5", "5", "56789") << "not known";
    QTest::newRow("fileid negative") << send("-1", "5", "5", "56789") << "fileid";
    QTest::newRow("fileid not a number") << send("abc", "5", "5", "56789") << "fileid";
    QTest::newRow("fileid missing") << without("fileid") << "fileid";
    // Four bytes from 6 end exactly at the announced 10, so the size is right. What is wrong is
    // the gap: byte 5 has not arrived.
    QTest::newRow("startbyte beyond held bytes") << send("ID", "6", "4", "6789") << "beyond";
    QTest::newRow("startbyte negative") << send("ID", "-1", "5", "56789") << "startbyte";
    // PHP counts "1e3" as a numeric string, worth 1000. The row makes sure that only plain decimal
    // digits pass as a start byte.
    QTest::newRow("startbyte not decimal") << send("ID", "1e3", "5", "56789") << "startbyte";
    // With 24 digits the number exceeds 64 bits. It must be refused as a bad start byte, not be
    // clipped or rounded to some other position.
    QTest::newRow("startbyte huge") << send("ID", "123456789012345678901234", "5", "56789") << "startbyte";
    QTest::newRow("startbyte missing") << without("startbyte") << "startbyte";
    QTest::newRow("bodylen above bytes received") << send("ID", "5", "5", "5678") << "differs";
    QTest::newRow("bodylen below bytes received") << send("ID", "5", "4", "56789") << "differs";
    QTest::newRow("bodylen not decimal") << send("ID", "5", "five", "56789") << "bodylen";
    QTest::newRow("bodylen missing") << without("bodylen") << "bodylen";
    QTest::newRow("body missing") << without("body") << "body";
    // Length and body agree at six bytes and the start is right, but 5 + 6 = 11 goes past the
    // announced 10.
    QTest::newRow("block past announced size") << send("ID", "5", "6", "56789X") << "announced size";
    CForm textBody = send("ID", "5", "5", "56789");
    // first() is the body, the first part that send puts into the form. Without the flag it goes
    // out as an ordinary text field with the same bytes.
    textBody.first().isFile = false;
    QTest::newRow("body as text field") << textBody << "file part";
}

void tst_ReferenceServer::sendRejectsBadBlock()
{
    QFETCH(CForm, form);
    QFETCH(QString, messagePart);
    const int id = Announce("held.bin", 10);
    QCOMPARE(Post(SendForm(QByteArray::number(id), "0", "01234")).Field("result"), QByteArray("success"));
    // The id is not known when the table is built, as the upload is announced just above. The form
    // is this test's own copy of the row, so it may be changed.
    for (CFormPart& part : form) {
        if (part.value == "ID")
            part.value = QByteArray::number(id);
    }

    const CAnswer answer = Post(form);

    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.Field("command"), QByteArray("SET_FILE_SEND"));
    QCOMPARE(answer.Field("result"), QByteArray("error"));
    QVERIFY2(answer.Field("message").contains(messagePart.toUtf8()), answer.page.constData());
    // The bytes held before must be all that is held after. A block that is refused but partly
    // written would show here.
    QCOMPARE(m_pServer->StoredFile(id), QByteArray("01234"));
}

void tst_ReferenceServer::echoedRequestValuesAreEscaped()
{
    const CAnswer answer = Post(SendForm("<b>7</b>", "0", "x"));

    QCOMPARE(answer.Field("result"), QByteArray("error"));
    // Looks at the raw text, since Field would undo the escaping that is being checked. The
    // message quotes the id that was sent, so the markup does come back on the page.
    QVERIFY(answer.rawFields.value("message").contains("&lt;b&gt;7&lt;/b&gt;"));
    QVERIFY(!answer.page.contains("<b>"));
}

void tst_ReferenceServer::unknownCommandIsError_data()
{
    QTest::addColumn<CForm>("form");
    QTest::addColumn<QByteArray>("echoedCommand");

    QTest::newRow("unknown name") << CForm{{"command", "GET_FILE"}} << QByteArray("GET_FILE");
    QTest::newRow("wrong case") << CForm{{"command", "get_info"}} << QByteArray("get_info");
    QTest::newRow("markup") << CForm{{"command", "<script>alert(1)</script>"}}
                            << QByteArray("&lt;script&gt;alert(1)&lt;/script&gt;");
    // The empty and the missing command share the expected echo: a command span with no text.
    QTest::newRow("empty") << CForm{{"command", ""}} << QByteArray();
    QTest::newRow("missing") << CForm{{"filename", "x"}} << QByteArray();
}

void tst_ReferenceServer::unknownCommandIsError()
{
    QFETCH(CForm, form);
    QFETCH(QByteArray, echoedCommand);

    const CAnswer answer = Post(form);

    QCOMPARE(answer.status, 200);
    // Needed besides the comparison below, because value() gives an empty array for an absent span
    // too. The last two rows would otherwise pass on a page without the span.
    QVERIFY2(answer.rawFields.contains("command"), answer.page.constData());
    QCOMPARE(answer.rawFields.value("command"), echoedCommand);
    QCOMPARE(answer.Field("result"), QByteArray("error"));
    QVERIFY(!answer.Field("message").isEmpty());
    QVERIFY(!answer.page.contains("<script>"));
}

// What a server deployed with too small limits answers: an error saying which limit,
// not an empty page or a request without fields.
void tst_ReferenceServer::blockOverServerLimitIsError_data()
{
    QTest::addColumn<QStringList>("iniSettings");
    QTest::addColumn<QString>("messagePart");

    // Each row makes one limit small and leaves the other at a megabyte, so it is clear which one
    // the 2048-byte block runs into. When post_max_size is exceeded PHP hands the script no fields
    // at all, so that case cannot be told from the fields.
    QTest::newRow("upload_max_filesize")
        << QStringList{"upload_max_filesize=1K", "post_max_size=1M"} << "upload_max_filesize";
    QTest::newRow("post_max_size") << QStringList{"upload_max_filesize=1M", "post_max_size=1K"}
                                   << "post_max_size";
}

void tst_ReferenceServer::blockOverServerLimitIsError()
{
    QFETCH(QStringList, iniSettings);
    QFETCH(QString, messagePart);
    CReferenceServer::Options options;
    options.iniSettings = iniSettings;
    CReferenceServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    // The announcement is a few hundred bytes, so it passes even the limit of 1K. The block of
    // 2048 bytes does not.
    const int id = Announce("big.bin", 4096, server.ScriptUrl());
    QVERIFY(id > 0);

    const CAnswer answer =
        Post(SendForm(QByteArray::number(id), "0", QByteArray(2048, 'b')), server.ScriptUrl());

    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.Field("result"), QByteArray("error"));
    QVERIFY2(answer.Field("message").contains(messagePart.toUtf8()), answer.page.constData());
    QCOMPARE(server.StoredFile(id), QByteArray());
}

// The client's blocks grow up to 64 MiB; the limits of the test and demo server must let them through.
void tst_ReferenceServer::acceptsLargestClientBlock()
{
    const qsizetype size = 64 * 1024 * 1024;
    QByteArray block(size, '\0');
    // Marks the start of every 4096 bytes with a counter, which is quicker than filling 64 MiB.
    // The counter wraps after 256 steps, or 1 MiB, so data shifted by a smaller multiple of 4096
    // is still noticed.
    for (qsizetype i = 0; i < size; i += 4096)
        block[i] = char(i / 4096);
    const int id = Announce("largest.bin", size);

    const CAnswer answer = Post(SendForm(QByteArray::number(id), "0", block));

    QCOMPARE(answer.Field("result"), QByteArray("success"));
    QVERIFY(m_pServer->StoredFile(id) == block);
}

// Two server processes on one storage folder announce files at the same time, as the
// workers of a production web server do.
void tst_ReferenceServer::concurrentAnnouncementsGetDistinctIds()
{
    CReferenceServer first;
    CReferenceServer::Options options;
    // The second server works in the first one's folder. Being declared later it is also destroyed
    // earlier, so the first server's object outlives the use of its folder.
    options.storageDir = first.StorageDir();
    CReferenceServer second(options);
    QVERIFY2(first.IsRunning(), qPrintable(first.ErrorText()));
    QVERIFY2(second.IsRunning(), qPrintable(second.ErrorText()));
    const CForm form{{"filename", "same.txt"}, {"filesize", "1"}, {"command", "SET_FILE_INIT"}};
    const int announcements = 40;

    // All requests are queued before any answer is awaited, odd ones to the second server and even
    // ones to the first. Qt runs up to six at a time for one host and port, so announcements do
    // overlap on the two servers.
    QList<QNetworkReply*> replies;
    for (int i = 0; i < announcements; ++i) {
        QNetworkRequest request(QUrl((i % 2 ? second : first).ScriptUrl()));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=" + Boundary);
        replies.append(m_network.post(request, MultipartBody(form)));
    }
    QSet<int> ids;
    for (QNetworkReply* reply : replies) {
        const CAnswer answer = Wait(reply);
        QVERIFY2(answer.Field("result") == "success", answer.page.constData());
        ids.insert(answer.Field("fileid").toInt());
    }

    // The set drops repeats, so 40 ids mean that no two announcements got the same one. The count
    // below is read from the shared folder and so covers both servers' records: none was
    // overwritten.
    QCOMPARE(ids.size(), announcements);
    QCOMPARE(first.StoredFileIds().size(), announcements);
}

// Ids are drawn at random from the positive 31-bit range: 200 announcements spread far,
// where counting would give neighbours.
void tst_ReferenceServer::idsAreRandomAndUnique()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    QSet<int> ids;
    for (int i = 0; i < 200; ++i) {
        const int id = Announce("x.bin", 1, server.ScriptUrl());
        QVERIFY(id > 0);
        ids.insert(id);
    }

    QCOMPARE(ids.size(), 200);
    QCOMPARE(server.StoredFileIds().size(), 200);
    const QList<int> sorted = server.StoredFileIds();
    // Relies on the list being in ascending order, so that last minus first is the span of the
    // ids. 200 ids handed out by counting would span 199.
    QVERIFY2(sorted.last() - sorted.first() > 1000000,
             qPrintable(QStringLiteral("%1 .. %2").arg(sorted.first()).arg(sorted.last())));
    // Counts pairs of ids that follow each other directly; the comparison adds 1 or 0. For 200
    // random ids among some two thousand million, a single such pair is to be expected about twice
    // in 100000 runs.
    int neighbours = 0;
    for (qsizetype i = 1; i < sorted.size(); ++i)
        neighbours += sorted[i] - sorted[i - 1] == 1;
    QCOMPARE(neighbours, 0);
}

// The largest block follows from post_max_size (less room for the other fields),
// upload_max_filesize (0 and -1: no limit) and the server's own QBEX_MAX_BLOCK_SIZE.
void tst_ReferenceServer::announcesLargestBlock_data()
{
    QTest::addColumn<QStringList>("iniSettings");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<qint64>("maxBlockSize");

    // The result is the smallest of the three limits, with 8192 bytes taken off post_max_size
    // alone. Here that is 209715200 - 8192 = 209707008.
    QTest::newRow("test server's 200M") << QStringList() << QStringList() << 200 * MiB - RequestOverhead;
    QTest::newRow("upload_max_filesize smaller")
        << QStringList{"upload_max_filesize=64M", "post_max_size=200M"} << QStringList() << 64 * MiB;
    // 65 MiB less 8192 bytes is 68149248, which is still above 64 MiB. A server that took off too
    // much room, or none, would give another number.
    QTest::newRow("post_max_size smaller") << QStringList{"upload_max_filesize=200M", "post_max_size=65M"}
                                           << QStringList() << 65 * MiB - RequestOverhead;
    // Although both limits are 64M, the request also carries the other fields. A block of the full
    // 64 MiB would push it over post_max_size, so the answer is 67108864 - 8192 = 67100672.
    QTest::newRow("equal limits leave room for the fields")
        << QStringList{"upload_max_filesize=64M", "post_max_size=64M"} << QStringList()
        << 64 * MiB - RequestOverhead;
    QTest::newRow("lower-case k") << QStringList{"upload_max_filesize=512k", "post_max_size=1G"}
                                  << QStringList() << qint64(512 * 1024);
    QTest::newRow("G") << QStringList{"upload_max_filesize=1G", "post_max_size=2G"} << QStringList()
                       << 1024 * MiB;
    QTest::newRow("plain bytes") << QStringList{"upload_max_filesize=1000000", "post_max_size=2000000"}
                                 << QStringList() << qint64(1000000);
    // With 0 there is nothing to take the overhead from, so upload_max_filesize counts in full.
    // Treating 0 as a number would give a limit below zero.
    QTest::newRow("post_max_size 0 is no limit")
        << QStringList{"upload_max_filesize=100M", "post_max_size=0"} << QStringList() << 100 * MiB;
    QTest::newRow("no PHP limit: own setting") << QStringList{"upload_max_filesize=-1", "post_max_size=0"}
                                               << QStringList{"QBEX_MAX_BLOCK_SIZE=1048576"} << MiB;
    // With nothing set the server still names a number, the largest signed 32-bit value, so the
    // field is never left out or sent as 0.
    QTest::newRow("no limit at all") << QStringList{"upload_max_filesize=-1", "post_max_size=0"}
                                     << QStringList() << qint64(2147483647);
    QTest::newRow("own setting below PHP's, in ini notation")
        << QStringList() << QStringList{"QBEX_MAX_BLOCK_SIZE=32M"} << 32 * MiB;
}

void tst_ReferenceServer::announcesLargestBlock()
{
    QFETCH(QStringList, iniSettings);
    QFETCH(QStringList, environment);
    QFETCH(qint64, maxBlockSize);
    CReferenceServer::Options options;
    options.iniSettings = iniSettings;
    options.environment = environment;
    CReferenceServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    const QByteArray expected = QByteArray::number(maxBlockSize);

    const CAnswer info = Post({{"command", "GET_INFO"}}, server.ScriptUrl());
    const CAnswer init =
        Post({{"filename", "a.bin"}, {"filesize", "1"}, {"command", "SET_FILE_INIT"}}, server.ScriptUrl());
    // An announcement refused for its empty name. The largest block must be told in this answer as
    // well, not just in successful ones.
    const CAnswer refused =
        Post({{"filename", ""}, {"filesize", "1"}, {"command", "SET_FILE_INIT"}}, server.ScriptUrl());
    const CAnswer send = Post(SendForm(init.Field("fileid"), "0", "x"), server.ScriptUrl());

    QCOMPARE(info.Field("result"), QByteArray("success"));
    QCOMPARE(info.Field("max_block_size"), expected);
    QCOMPARE(init.Field("result"), QByteArray("success"));
    QCOMPARE(init.Field("max_block_size"), expected);
    QCOMPARE(refused.Field("result"), QByteArray("error"));
    QCOMPARE(refused.Field("max_block_size"), expected);
    // The spans the client knows come first and keep their values; the new one is only added.
    QVERIFY(info.page.indexOf("id=\"protocol_version\"") < info.page.indexOf("id=\"max_block_size\""));
    QVERIFY(!init.Field("fileid").isEmpty());
    QCOMPARE(send.Field("result"), QByteArray("success"));
    // The answer to a block does not repeat the limit, which was told in the answers to GET_INFO
    // and SET_FILE_INIT.
    QVERIFY(!send.rawFields.contains("max_block_size"));
}

void tst_ReferenceServer::blockOverOwnLimitIsRefused()
{
    CReferenceServer::Options options;
    options.environment = QStringList{"QBEX_MAX_BLOCK_SIZE=1000"};
    CReferenceServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    const int id = Announce("big.bin", 3000, server.ScriptUrl());
    const QByteArray fileid = QByteArray::number(id);

    // 1000 bytes are exactly the limit and must pass. The next block has 1001 and would end at
    // 2001 of the announced 3000, so the block's size is the one reason to refuse it.
    const CAnswer fits = Post(SendForm(fileid, "0", QByteArray(1000, 'a')), server.ScriptUrl());
    const CAnswer over = Post(SendForm(fileid, "1000", QByteArray(1001, 'b')), server.ScriptUrl());

    QCOMPARE(fits.Field("result"), QByteArray("success"));
    QCOMPARE(over.Field("result"), QByteArray("error"));
    QVERIFY2(over.Field("message").contains("max_block_size is 1000"), over.page.constData());
    QCOMPARE(server.StoredFile(id), QByteArray(1000, 'a'));
}

void tst_ReferenceServer::initRefusesLongNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("255 bytes") << QByteArray(255, 'n') << true;
    QTest::newRow("256 bytes") << QByteArray(256, 'n') << false;
    QTest::newRow("1 MB") << QByteArray(1000000, 'n') << false;
    // Bytes count, not characters: 85 three-byte characters are 255 bytes, 86 are 258.
    QTest::newRow("255 bytes of UTF-8") << QString(85, QChar(0x65E5)).toUtf8() << true;
    QTest::newRow("258 bytes of UTF-8") << QString(86, QChar(0x65E5)).toUtf8() << false;
}

void tst_ReferenceServer::initRefusesLongNames()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, accepted);
    const QList<int> before = m_pServer->StoredFileIds();

    const CAnswer answer = Post({{"filename", name}, {"filesize", "1"}, {"command", "SET_FILE_INIT"}});

    if (accepted) {
        QCOMPARE(answer.Field("result"), QByteArray("success"));
        // A name of exactly 255 bytes must also be stored whole, which a silent cut would not do.
        // The accepted rows end here, as the checks below are about the refusal.
        QCOMPARE(m_pServer->StoredName(answer.Field("fileid").toInt()).toUtf8(), name);
        return;
    }
    QCOMPARE(answer.Field("result"), QByteArray("error"));
    // The message must give the length in bytes. For the row of 86 characters that is 258, so a
    // server counting characters fails here.
    QVERIFY2(answer.Field("message").contains(QByteArray::number(name.size()) + " bytes long") &&
                 answer.Field("message").contains("up to 255 bytes"),
             answer.Field("message").constData());
    // The refusal quotes the name's start, not the whole name.
    QVERIFY(answer.page.size() < 2000);
    QCOMPARE(m_pServer->StoredFileIds(), before);
}

void tst_ReferenceServer::initRefusesFilesOverPerFileMaximum_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("at the maximum") << "1000" << qint64(1000) << true;
    QTest::newRow("one byte over") << "1000" << qint64(1001) << false;
    // 1K is 1024, so 1025 is one byte too many. Read as a bare 1 it would be refused too, but the
    // row also fails if the setting is ignored.
    QTest::newRow("ini notation") << "1K" << qint64(1025) << false;
    // Zero switches the maximum off. Compared as a plain number it would refuse every file that is
    // not empty.
    QTest::newRow("0 is no maximum") << "0" << qint64(5 * MiB) << true;
}

void tst_ReferenceServer::initRefusesFilesOverPerFileMaximum()
{
    QFETCH(QString, setting);
    QFETCH(qint64, fileSize);
    QFETCH(bool, accepted);
    CReferenceServer::Options options;
    options.environment = QStringList{"QBEX_MAX_FILE_SIZE=" + setting};
    CReferenceServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));

    const CAnswer answer = Post(
        {{"filename", "f.bin"}, {"filesize", QByteArray::number(fileSize)}, {"command", "SET_FILE_INIT"}},
        server.ScriptUrl());

    QCOMPARE(answer.Field("result"), QByteArray(accepted ? "success" : "error"));
    if (!accepted) {
        QVERIFY2(answer.Field("message").contains("larger than this server takes"), answer.page.constData());
        // The server is this row's own and had nothing stored, so an empty list means that the
        // refused file left no record.
        QVERIFY(server.StoredFileIds().isEmpty());
    }
}

// The storage's file system must keep a reserve of 64 MiB (or 1 % of it) after the file.
void tst_ReferenceServer::initRefusesFilesBeyondFreeSpace_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("one byte") << "1" << true;
    QTest::newRow("empty file") << "0" << true;
    QTest::newRow("well inside") << "half of the room" << true;
    QTest::newRow("inside the reserve") << "free less 1 MiB" << false;
    QTest::newRow("free space and one byte") << "free + 1" << false;
    QTest::newRow("10^17 bytes") << "100000000000000000" << false;
}

void tst_ReferenceServer::initRefusesFilesBeyondFreeSpace()
{
    QFETCH(QString, size);
    QFETCH(bool, accepted);
    // The folder above the storage is measured, so the figures do not depend on the storage folder
    // having been created yet.
    const auto [free, total] = FileSystemSpace(QFileInfo(m_pServer->StorageDir()).path());
    QVERIFY2(free >= 0 && total > 0, "PHP reports no free space");
    // The larger of the two counts. On a file system of 100 GiB one percent is 1 GiB and wins; on
    // one of 5 GiB it is about 51 MiB, so the 64 MiB apply. They meet at 6400 MiB.
    const qint64 reserve = std::max(64 * MiB, total / 100);
    // With less than 2 MiB of room above the reserve, other programs' writes could change the
    // outcome between the measurement and the announcement. The row is then skipped instead of
    // failing by chance.
    if (size == "half of the room" && free - reserve < 2 * MiB)
        QSKIP("too little free space on the test's file system");
    // The numeric rows are taken as they are. A text in words converts to 0 here and is replaced
    // below by a size worked out from the current free space.
    qint64 fileSize = size.toLongLong();
    if (size == "half of the room")
        fileSize = (free - reserve) / 2;
    else if (size == "free less 1 MiB")
        fileSize = free - MiB;
    else if (size == "free + 1")
        fileSize = free + 1;

    const CAnswer answer = Post(
        {{"filename", "big.iso"}, {"filesize", QByteArray::number(fileSize)}, {"command", "SET_FILE_INIT"}});

    QVERIFY2(answer.Field("result") == (accepted ? "success" : "error"), answer.page.constData());
    if (!accepted)
        QVERIFY2(answer.Field("message").contains("does not fit"), answer.page.constData());
}

// The web server's authentication (REMOTE_USER) binds an upload to the user who announced
// it. An empty user stands for a request without authentication.
void tst_ReferenceServer::uploadBelongsToAnnouncingUser_data()
{
    QTest::addColumn<bool>("authenticating");
    QTest::addColumn<QByteArray>("announcer");
    QTest::addColumn<QByteArray>("sender");
    QTest::addColumn<QString>("refusal");

    // A null refusal means that the sender's block must be accepted. The test takes this column
    // both as the expected outcome and as the text to look for.
    QTest::newRow("same user") << true << QByteArray("alice") << QByteArray("alice") << QString();
    QTest::newRow("another user") << true << QByteArray("alice") << QByteArray("bob")
                                  << "belongs to another user";
    QTest::newRow("user names compare exactly")
        << true << QByteArray("alice") << QByteArray("Alice") << "belongs to another user";
    QTest::newRow("unauthenticated request to an owned upload")
        << true << QByteArray("alice") << QByteArray() << "announced by a signed-in user";
    // An upload without an owner is open to any sender, so bob may go on with it.
    QTest::newRow("upload announced without authentication")
        << true << QByteArray() << QByteArray("bob") << QString();
    // Without the web server's authentication the header is just a header.
    QTest::newRow("header alone authenticates nobody")
        << false << QByteArray("alice") << QByteArray("bob") << QString();
}

void tst_ReferenceServer::uploadBelongsToAnnouncingUser()
{
    QFETCH(bool, authenticating);
    QFETCH(QByteArray, announcer);
    QFETCH(QByteArray, sender);
    QFETCH(QString, refusal);
    CReferenceServer server(authenticating ? AuthenticatingOptions() : CReferenceServer::Options());
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    // The announcer also sends the first five bytes, which gives the sender's block something to
    // overwrite. Those bytes show afterwards whether a refused block was written.
    const int id = Announce("mine.bin", 10, server.ScriptUrl(), announcer);
    const QByteArray fileid = QByteArray::number(id);
    QCOMPARE(Post(SendForm(fileid, "0", "01234"), server.ScriptUrl(), announcer).Field("result"),
             QByteArray("success"));

    // At start byte 0, as one who tried to overwrite another's upload would send it.
    const CAnswer answer = Post(SendForm(fileid, "0", "XXXXXXXXXX"), server.ScriptUrl(), sender);

    if (refusal.isEmpty()) {
        QVERIFY2(answer.Field("result") == "success", answer.page.constData());
        // The block starts at 0 over five held bytes and is longer than them. It replaces them and
        // completes the file, so an accepted sender may rewrite what is held.
        QCOMPARE(server.StoredFile(id), QByteArray("XXXXXXXXXX"));
        return;
    }
    QCOMPARE(answer.Field("result"), QByteArray("error"));
    QVERIFY2(answer.Field("message").contains(refusal.toUtf8()), answer.page.constData());
    QCOMPARE(server.StoredFile(id), QByteArray("01234"));
}

// The file id is all the client keeps; after a server restart the owner still sends on.
void tst_ReferenceServer::ownedUploadResumesAfterRestart()
{
    const QByteArray content = RandomBytes(300000, 7);
    auto before = std::make_unique<CReferenceServer>(AuthenticatingOptions());
    QVERIFY2(before->IsRunning(), qPrintable(before->ErrorText()));
    const QString storage = before->StorageDir();
    const int id = Announce("resumed.bin", content.size(), before->ScriptUrl(), "alice");
    const QByteArray fileid = QByteArray::number(id);
    QCOMPARE(Post(SendForm(fileid, "0", content.left(100000)), before->ScriptUrl(), "alice").Field("result"),
             QByteArray("success"));
    // Stop ends the server's process while its object lives on to the end of the test. The second
    // server can so take over the storage folder before anything that belongs to the first object
    // is destroyed.
    before->Stop();

    CReferenceServer after(AuthenticatingOptions(storage));
    QVERIFY2(after.IsRunning(), qPrintable(after.ErrorText()));
    // Bob sends the very bytes that alice sends next, so the user is the only thing to refuse. He
    // goes first: had his block been stored, his answer would not be an error.
    const CAnswer intruder = Post(SendForm(fileid, "100000", content.mid(100000)), after.ScriptUrl(), "bob");
    const CAnswer resumed = Post(SendForm(fileid, "100000", content.mid(100000)), after.ScriptUrl(), "alice");

    QCOMPARE(intruder.Field("result"), QByteArray("error"));
    QVERIFY2(resumed.Field("result") == "success", resumed.page.constData());
    QVERIFY(after.StoredFile(id) == content);
}

// Several web servers behind one name share the storage folder: the blocks of one file
// arrive through either of them, in turn.
void tst_ReferenceServer::serversOnSharedFolderStoreInterleavedBlocks()
{
    CReferenceServer first;
    CReferenceServer::Options options;
    options.storageDir = first.StorageDir();
    CReferenceServer second(options);
    QVERIFY2(first.IsRunning(), qPrintable(first.ErrorText()));
    QVERIFY2(second.IsRunning(), qPrintable(second.ErrorText()));
    // 1000017 bytes make 15 whole blocks of 65536 and a last one of 16977. The odd size makes sure
    // that a short block is part of the test.
    const QByteArray content = RandomBytes(1000000 + 17, 11);
    const qsizetype block = 65536;
    const int id = Announce("shared.bin", content.size(), second.ScriptUrl());
    QVERIFY(id > 0);

    for (qsizetype start = 0, n = 0; start < content.size(); start += block, ++n) {
        // Even blocks go through the first server and odd ones through the second, which also took
        // the announcement. Each server must therefore go on from bytes that the other one wrote,
        // which it can learn only from the shared folder.
        const CReferenceServer& through = n % 2 ? second : first;
        const CAnswer answer =
            Post(SendForm(QByteArray::number(id), QByteArray::number(start), content.mid(start, block)),
                 through.ScriptUrl());
        QVERIFY2(answer.Field("result") == "success", answer.page.constData());
    }

    QVERIFY(first.StoredFile(id) == content);
    QCOMPARE(first.StoredFileIds(), QList<int>{id});
}

// REMOVE_CHECK_UPLOAD, which only server/check-deployment.sh sends, removes the throw-away
// upload of a check and nothing else.
void tst_ReferenceServer::checkUploadIsRemovedOnRequest_data()
{
    QTest::addColumn<bool>("isCheck");
    QTest::addColumn<QByteArray>("announcer");
    QTest::addColumn<QByteArray>("remover");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("check's own upload") << true << QByteArray("alice") << QByteArray("alice") << QString();
    QTest::newRow("unauthenticated check") << true << QByteArray() << QByteArray() << QString();
    QTest::newRow("a client's upload")
        << false << QByteArray() << QByteArray() << "no deployment check's upload";
    QTest::newRow("another user's check upload")
        << true << QByteArray("alice") << QByteArray("bob") << "belongs to another user";
}

void tst_ReferenceServer::checkUploadIsRemovedOnRequest()
{
    QFETCH(bool, isCheck);
    QFETCH(QByteArray, announcer);
    QFETCH(QByteArray, remover);
    QFETCH(QString, refusal);
    CReferenceServer server(AuthenticatingOptions());
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    const int id = isCheck ? AnnounceCheck(server.ScriptUrl(), announcer)
                           : Announce("client.bin", 10, server.ScriptUrl(), announcer);
    QVERIFY(id > 0);
    // The upload is complete before its removal is asked for. The refused rows can then check that
    // all ten bytes are still there.
    QCOMPARE(Post(SendForm(QByteArray::number(id), "0", "0123456789"), server.ScriptUrl(), announcer)
                 .Field("result"),
             QByteArray("success"));

    const CAnswer answer = Post({{"fileid", QByteArray::number(id)}, {"command", "REMOVE_CHECK_UPLOAD"}},
                                server.ScriptUrl(), remover);

    if (refusal.isEmpty()) {
        QVERIFY2(answer.Field("result") == "success", answer.page.constData());
        // Not only the data but every visible file of the upload must be gone. This can be checked
        // on the whole folder because the server is this row's own and held nothing else.
        QVERIFY(QDir(server.StorageDir()).entryList(QDir::Files).isEmpty());
        return;
    }
    QCOMPARE(answer.Field("result"), QByteArray("error"));
    QVERIFY2(answer.Field("message").contains(refusal.toUtf8()), answer.page.constData());
    QCOMPARE(server.StoredFile(id), QByteArray("0123456789"));
}

// A check that was interrupted leaves its upload behind; the next check removes it once it
// is an hour old. Clients' uploads stay, however old.
void tst_ReferenceServer::staleCheckUploadsAreRemoved()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    const int stale = AnnounceCheck(server.ScriptUrl());
    const int recent = AnnounceCheck(server.ScriptUrl());
    const int client = Announce("old.bin", 1, server.ScriptUrl());
    QVERIFY(stale > 0 && recent > 0 && client > 0);
    const QDir storage(server.StorageDir());
    const QDateTime twoHoursAgo = QDateTime::currentDateTime().addSecs(-7200);
    for (const int id : {stale, client}) {
        // Some of these files need not exist for an upload. Opening a missing one for reading and
        // writing would create it, hence the check before the open.
        for (const char* suffix : {".data", ".json", ".check"}) {
            QFile file(storage.filePath(QString::number(id) + QLatin1String(suffix)));
            if (!file.exists())
                continue;
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Two hours is past the age of one hour at which a check's upload is removed. The
            // client's upload is aged alike, so its survival shows that age alone is not enough.
            // setFileTime needs the file to be open.
            QVERIFY(file.setFileTime(twoHoursAgo, QFileDevice::FileModificationTime));
        }
    }

    const int next = AnnounceCheck(server.ScriptUrl());

    QVERIFY(next > 0);
    const QList<int> kept = server.StoredFileIds();
    // Compared as sets, because ids are random and say nothing about the order of the
    // announcements. The recent check upload must stay, as another check may still be using it.
    QCOMPARE(QSet<int>(kept.cbegin(), kept.cend()), QSet<int>({recent, client, next}));
    QVERIFY(!QFileInfo::exists(storage.filePath(QString::number(stale) + QLatin1String(".data"))));
    QVERIFY(!QFileInfo::exists(storage.filePath(QString::number(stale) + QLatin1String(".check"))));
}

void tst_ReferenceServer::helpPageIsServed()
{
    const CAnswer answer = Get(m_pServer->BaseUrl() + QLatin1String(CReferenceServer::HelpPath));

    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.contentType, QByteArray("text/html; charset=UTF-8"));
    for (const char* topic : {"Check Availability", "Add Files", "Resume", "queue.dat", "applog.txt",
                              "Tavrenholt File Upload Utility.conf"})
        QVERIFY2(answer.page.contains(topic), topic);
}

// Every answer to an upload command names the digest, and every SET_FILE_SEND answer,
// success or error, tells the bytes held and their digest: after a block, after the same
// block again, after a block that overlaps held bytes, after a refused gap; an unknown id
// is told as such. The digests are XXH64 as xxhsum prints it.
void tst_ReferenceServer::answersProveWhatTheServerHolds()
{
    const QByteArray content = RandomBytes(250000, 7);
    const CAnswer announced =
        Post({{"filename", "proved.bin"}, {"filesize", "250000"}, {"command", "SET_FILE_INIT"}});
    QCOMPARE(announced.Field("digest_name"), QByteArray("xxh64"));
    const QByteArray id = announced.Field("fileid");
    struct CStep
    {
        qint64 start;
        qint64 length;
        const char* result;
        qint64 held;
    };
    // Each step builds on the bytes the one before has left. The third covers 50000 to 150000 with
    // 100000 held, so half of it is new; the fourth starts at 200000, beyond the 150000 held, and
    // must not change anything; the fifth starts exactly at 150000 and completes the file.
    const CStep steps[] = {
        {0, 100000, "success", 100000},      // a block
        {0, 100000, "success", 100000},      // the same block again
        {50000, 100000, "success", 150000},  // a resume from an earlier byte
        {200000, 50000, "error", 150000},    // a gap
        {150000, 100000, "success", 250000}, // the last block
    };
    for (const CStep& step : steps) {
        const CAnswer answer =
            Post(SendForm(id, QByteArray::number(step.start), content.mid(step.start, step.length)));
        QCOMPARE(answer.Field("result"), QByteArray(step.result));
        QCOMPARE(answer.Field("digest_name"), QByteArray("xxh64"));
        QCOMPARE(answer.Field("held_bytes"), QByteArray::number(step.held));
        // The digest covers the whole file up to the held bytes, not the last block. It must also
        // come out right after an error, when the block just sent was not stored.
        QCOMPARE(answer.Field("held_digest"), Xxh64(content.left(step.held)));
    }
    QCOMPARE(m_pServer->StoredFile(id.toInt()), content);
    QFile record(QDir(m_pServer->StorageDir()).filePath(QString::fromLatin1(id) + QLatin1String(".json")));
    QVERIFY(record.open(QIODevice::ReadOnly));
    // Compares the text of the record, including the space after the colon, so it depends on the
    // way the server lays out its JSON as well as on the digest.
    QVERIFY(record.readAll().contains("\"xxh64\": \"" + Xxh64(content) + "\""));

    const CAnswer small = Post(SendForm(QByteArray::number(Announce("abc.txt", 3)), "0", "abc"));
    // The published XXH64 of "abc" with seed 0. Written out here it checks the server without
    // CRunningDigest, which could otherwise be wrong in the same way.
    QCOMPARE(small.Field("held_digest"), QByteArray("44bc2cf5ad770999"));
    const CAnswer unknown = Post(SendForm("2147483647", "0", "abc"));
    QCOMPARE(unknown.Field("result"), QByteArray("error"));
    QCOMPARE(unknown.Field("file_status"), QByteArray("unknown"));
    QVERIFY(!unknown.rawFields.contains("held_bytes"));
}

// Verification switched off: the answers carry the design's fields and nothing else.
void tst_ReferenceServer::answersWithoutVerificationAreTheDesigns_data()
{
    QTest::addColumn<bool>("verify");
    QTest::newRow("verification off") << false;
    QTest::newRow("verification on") << true;
}

void tst_ReferenceServer::answersWithoutVerificationAreTheDesigns()
{
    QFETCH(bool, verify);
    CReferenceServer::Options options;
    options.environment << (verify ? QStringLiteral("QBEX_VERIFY=on") : QStringLiteral("QBEX_VERIFY=off"));
    CReferenceServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    const CAnswer announced = Post(
        {{"filename", "plain.bin"}, {"filesize", "3"}, {"command", "SET_FILE_INIT"}}, server.ScriptUrl());
    const QByteArray id = announced.Field("fileid");
    // Sent before any data is held, so the start byte 1 leaves a gap and gives an error answer.
    // The same upload is then completed by the block at 0.
    const CAnswer gap = Post(SendForm(id, "1", "bc"), server.ScriptUrl());
    const CAnswer sent = Post(SendForm(id, "0", "abc"), server.ScriptUrl());

    using Names = QList<QByteArray>;
    const Names proof = verify ? Names{"digest_name"} : Names{};
    const Names held = verify ? Names{"digest_name", "held_bytes", "held_digest"} : Names{};
    // Compares the names in order, so the proof fields must follow the others and not be mixed in.
    // max_block_size is expected in both rows, as it does not depend on verification.
    QCOMPARE(SpanNames(announced.page), Names({"command", "result", "fileid", "max_block_size"}) + proof);
    QCOMPARE(SpanNames(gap.page), Names({"command", "result", "message"}) + held);
    QCOMPARE(SpanNames(sent.page), Names({"command", "result"}) + held);
    QCOMPARE(server.StoredFile(id.toInt()), QByteArray("abc"));
}

// A byte of the stored copy changed on the disk after it arrived: the check before the
// last success finds it, the copy is dropped and the client is told that nothing is held.
// The client reads a plain page without the HTML5 parser, and with the same result; every
// kind of answer the server gives is such a page, however odd the name it repeats.
void tst_ReferenceServer::answersAreReadByTheQuickScanner()
{
    const CAnswer announced = Post(
        {{"filename", "Grüße \"1\" & <2> it's.txt"}, {"filesize", "6"}, {"command", "SET_FILE_INIT"}});
    const QByteArray id = announced.Field("fileid");
    // The elements of a braced list are evaluated from left to right, and this matters: "abc"
    // makes three bytes held, the block at 5 then leaves a gap and is refused, and "def" at 3
    // completes the six bytes.
    const QList<CAnswer> answers = {
        Post({{"command", "GET_INFO"}}),
        announced,
        Post(SendForm(id, "0", "abc")),
        Post(SendForm(id, "5", "f")),
        Post(SendForm(id, "3", "def")),
        Post(SendForm("2147483647", "0", "abc")),
        Post({{"filename", QByteArray(300, 'x')}, {"filesize", "1"}, {"command", "SET_FILE_INIT"}}),
        Post({{"command", "<b>NO & SUCH</b>"}}),
    };
    for (const CAnswer& answer : answers) {
        const std::optional<QList<CSpanElement>> scanned = CSimpleSpanScanner::Scan(answer.page);
        // The scanner returns nothing for a page it does not take as plain. That would still work
        // in a client that falls back to the parser, so the test demands a result before it
        // compares any.
        QVERIFY2(scanned.has_value(), answer.page.constData());
        const QList<CSpanElement> parsed = CHtmlSpanReader::ParseSpans(answer.page);
        // The counts are compared first, so the loop over the parsed spans does not reach past the
        // end of the scanned ones.
        QCOMPARE(scanned->size(), parsed.size());
        for (qsizetype i = 0; i < parsed.size(); ++i) {
            QCOMPARE((*scanned)[i].m_strId, parsed[i].m_strId);
            QCOMPARE((*scanned)[i].m_strText, parsed[i].m_strText);
        }
    }
}

// Damages a stored copy between two blocks. The server must notice it when the last block comes
// in, give up the copy and say that it holds nothing, after which the same id must take the whole
// file anew.
void tst_ReferenceServer::storedCopyChangedBeforeLastBlockIsDropped()
{
    const QByteArray content = RandomBytes(20000, 8);
    const QByteArray id = QByteArray::number(Announce("rots.bin", content.size()));
    QCOMPARE(Post(SendForm(id, "0", content.left(10000))).Field("result"), QByteArray("success"));
    QVERIFY(FlipByte(QDir(m_pServer->StorageDir()).filePath(QString::fromLatin1(id) + QLatin1String(".data")),
                     42));

    const CAnswer last = Post(SendForm(id, "10000", content.mid(10000)));

    QCOMPARE(last.Field("result"), QByteArray("error"));
    QCOMPARE(last.Field("held_bytes"), QByteArray("0"));
    // The published XXH64 of empty input with seed 0, which fits the 0 bytes held.
    QCOMPARE(last.Field("held_digest"), QByteArray("ef46db3751d8e999"));
    QCOMPARE(m_pServer->StoredFile(id.toInt()), QByteArray());
    // Starts again from byte 0 under the same id. The upload must still be known, or the client
    // would have to announce the file a second time.
    QCOMPARE(Post(SendForm(id, "0", content)).Field("result"), QByteArray("success"));
    QCOMPARE(m_pServer->StoredFile(id.toInt()), content);
}

// A partial upload not written to for the configured time is removed; a client that comes
// back to it hears that its id is unknown. Complete uploads stay.
void tst_ReferenceServer::stalePartialUploadIsRemovedAndUnknown()
{
    CReferenceServer::Options options;
    options.environment << QStringLiteral("QBEX_PARTIAL_LIFETIME=600");
    CReferenceServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    const QByteArray partial = QByteArray::number(Announce("partial.bin", 10, server.ScriptUrl()));
    QCOMPARE(Post(SendForm(partial, "0", "01234"), server.ScriptUrl()).Field("result"),
             QByteArray("success"));
    const int complete = Upload("complete.bin", "0123456789", server.ScriptUrl());
    QVERIFY(complete > 0);
    // Last written two hours ago, and the folder last looked through as long ago.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-7200);
    const QDir storage(server.StorageDir());
    // The marker .partials-swept is set back as well, since a sweep that has just run would not be
    // due again. The complete file gets the same age as the partial one, so that only its being
    // complete can spare it.
    for (const QString& name :
         {QString::fromLatin1(partial) + QLatin1String(".data"),
          QString::number(complete) + QLatin1String(".data"), QStringLiteral(".partials-swept")}) {
        QFile file(storage.filePath(name));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    }

    // The first request after the files were aged, so the sweep must take place within it and
    // before the block is stored. Otherwise the block at 5 would complete the upload.
    const CAnswer resumed = Post(SendForm(partial, "5", "56789"), server.ScriptUrl());

    QCOMPARE(resumed.Field("result"), QByteArray("error"));
    QCOMPARE(resumed.Field("file_status"), QByteArray("unknown"));
    QVERIFY(!storage.exists(QString::fromLatin1(partial) + QLatin1String(".data")));
    QCOMPARE(server.StoredFile(complete), QByteArray("0123456789"));
    // The id is never given out again: its record stays without a name.
    QVERIFY(storage.exists(QString::fromLatin1(partial) + QLatin1String(".json")));
}

// server/check-storage.php lists the stored copies that no longer match their digests.
void tst_ReferenceServer::checkStorageListsCopiesThatDiffer()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    const int intact = Upload("intact.bin", RandomBytes(5000, 9), server.ScriptUrl());
    const int rotten = Upload("rotten.bin", RandomBytes(5000, 10), server.ScriptUrl());
    QVERIFY(intact > 0 && rotten > 0);
    // Runs the script on the server's folder and returns its exit code: 0 when all copies match, 1
    // when one differs. The output replaces that of the call before.
    const auto check = [&server](QByteArray& output) {
        QProcess php;
        php.start(CReferenceServer::PhpProgram(),
                  {QStringLiteral(QBEX_SOURCE_DIR "/server/check-storage.php"), server.StorageDir()});
        php.waitForFinished(60000);
        output = php.readAllStandardOutput();
        return php.exitCode();
    };
    QByteArray output;
    QCOMPARE(check(output), 0);
    QVERIFY(
        FlipByte(QDir(server.StorageDir()).filePath(QString::number(rotten) + QLatin1String(".data")), 4999));

    QCOMPARE(check(output), 1);
    QVERIFY2(output.contains("DIFFERS  file id " + QByteArray::number(rotten) + " \"rotten.bin\""),
             output.constData());
    // The space after the number keeps a longer id that begins with the same digits from matching.
    QVERIFY(!output.contains("file id " + QByteArray::number(intact) + " "));
}

// A block of an upload whose lock another request holds (as one storing a large block
// does) waits for it, while other uploads go on, and then sees what the other request
// left: the upload as it was, its copy dropped (the start byte now lies beyond what is
// held: the block is refused with what the server holds), or the upload expired (its id
// is unknown, and the block does not bring its data back).
void tst_ReferenceServer::blockWaitsForTheLockOfItsUpload_data()
{
    // The first column goes to the script that holds the lock and says what it does to the upload
    // before it lets go. The others describe what the waiting block must find afterwards.
    QTest::addColumn<QByteArray>("then");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("message");

    QTest::newRow("upload as it was")
        << QByteArray("keep") << QByteArray("success") << QByteArray("0123456789") << QString();
    // The block starts at 5, which was right when it was sent. Once the copy is dropped there are
    // 0 bytes held, so it leaves a gap. The message shows that the server looked at the held bytes
    // after it got the lock, not before.
    QTest::newRow("copy dropped meanwhile") << QByteArray("drop") << QByteArray("error") << QByteArray()
                                            << "start byte 5 lies beyond the 0 bytes";
    QTest::newRow("expired meanwhile")
        << QByteArray("expire") << QByteArray("error") << QByteArray() << "is not known to this server";
}

void tst_ReferenceServer::blockWaitsForTheLockOfItsUpload()
{
    QFETCH(QByteArray, then);
    QFETCH(QByteArray, result);
    QFETCH(QByteArray, stored);
    QFETCH(QString, message);
    if (!QFileInfo::exists(QStringLiteral("/proc/locks")))
        QSKIP("No /proc/locks to see a request wait for a lock");
    CReferenceServer server(ConcurrentOptions());
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    const int id = Announce("locked.bin", 10, server.ScriptUrl());
    const QByteArray fileid = QByteArray::number(id);
    QCOMPARE(Post(SendForm(fileid, "0", "01234"), server.ScriptUrl()).Field("result"), QByteArray("success"));
    const QString upload = QDir(server.StorageDir()).filePath(QString::number(id));

    QNetworkReply* holder =
        PostAsync({{"fileid", fileid}, {"then", then}, {"command", "HOLD_UPLOAD_LOCK"}}, server.ScriptUrl());
    // The file .held appears when the script has the lock. The block may be sent only after that,
    // or it could take the lock first and be stored without waiting. The macro runs the event loop
    // meanwhile, which also sends the holder's request.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(upload + QLatin1String(".held")), 20000);
    QNetworkReply* block = PostAsync(SendForm(fileid, "5", "56789"), server.ScriptUrl());
    // A block that finishes ends the wait too, so a server that does not lock is noticed at once
    // and not after 20 seconds. The next line then fails and prints the answer; peek leaves the
    // data in the reply.
    QTRY_VERIFY_WITH_TIMEOUT(SomeoneWaitsForLock(upload + QLatin1String(".data")) || block->isFinished(),
                             20000);
    QVERIFY2(!block->isFinished(), block->peek(4096).constData());
    // Only now: a process of PHP's built-in server that is still reading a request may take
    // another connection as well, which then waits until that request is done.
    const int other = Upload("other.bin", "abc", server.ScriptUrl());
    QVERIFY(!block->isFinished());
    QVERIFY(!holder->isFinished());
    // Creating the file .release tells the holder to go on. The temporary QFile is closed at the
    // end of the statement, leaving an empty file.
    QVERIFY(QFile(upload + QLatin1String(".release")).open(QIODevice::WriteOnly));
    const CAnswer held = Wait(holder);
    const CAnswer answer = Wait(block);

    QCOMPARE(held.page, then);
    QVERIFY(other > 0);
    QCOMPARE(server.StoredFile(other), QByteArray("abc"));
    QCOMPARE(answer.Field("result"), result);
    // The row that expects success has no message text, and a search for an empty text succeeds,
    // so this line asks nothing of it.
    QVERIFY2(answer.Field("message").contains(message.toUtf8()), answer.page.constData());
    QCOMPARE(server.StoredFile(id), stored);
    if (then == "expire") {
        QCOMPARE(answer.Field("file_status"), QByteArray("unknown"));
        QVERIFY(!answer.rawFields.contains("held_bytes"));
        QVERIFY(!QFileInfo::exists(upload + QLatin1String(".data")));
        return;
    }
    QCOMPARE(answer.Field("held_bytes"), QByteArray::number(stored.size()));
    // After "keep" this is the digest of all ten bytes, after "drop" that of empty input.
    QCOMPARE(answer.Field("held_digest"), Xxh64(stored));
}

// A block sent again while the server still stores the first copy (a client whose request
// timed out sends it anew, over another connection): two requests at once on two of the
// server's processes; both are answered with the bytes held, written once.
void tst_ReferenceServer::sameBlockTwiceAtOnceIsStoredOnce()
{
    CReferenceServer server(ConcurrentOptions());
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    // Large enough that the server is still busy with the first copy when the second arrives. A
    // few bytes would be stored before the two could meet.
    const QByteArray content = RandomBytes(16 * MiB, 12);
    const QByteArray fileid = QByteArray::number(Announce("twice.bin", content.size(), server.ScriptUrl()));

    QNetworkReply* first = PostAsync(SendForm(fileid, "0", content), server.ScriptUrl());
    QNetworkReply* second = PostAsync(SendForm(fileid, "0", content), server.ScriptUrl());
    // Waiting for the first runs the event loop for both. The second may therefore be finished
    // when its turn comes, which Wait allows for.
    const CAnswer answers[] = {Wait(first), Wait(second)};

    for (const CAnswer& answer : answers) {
        QVERIFY2(answer.Field("result") == "success", answer.page.constData());
        QCOMPARE(answer.Field("held_bytes"), QByteArray::number(content.size()));
        QCOMPARE(answer.Field("held_digest"), Xxh64(content));
    }
    QVERIFY(server.StoredFile(fileid.toInt()) == content);
}

// Sends the next request of a chain and returns. The finished handler reads the answer and calls
// this again, so the calls follow one another through the event loop and do not pile up. The
// handler keeps a reference to the chain, which must stay in place until it is done or has failed.
void tst_ReferenceServer::SendNext(CUploadChain& chain, const QString& url)
{
    const bool announce = chain.fileid.isEmpty();
    // The last block is whatever is left. A file of 65537 bytes takes the announcement, a block of
    // 65536 and a block of 1. For an empty file the length is 0.
    const qsizetype length = std::min(ChainBlock, chain.content.size() - chain.sent);
    CForm form =
        SendForm(chain.fileid, QByteArray::number(chain.sent), chain.content.mid(chain.sent, length));
    if (announce)
        form = {{"filename", chain.name},
                {"filesize", QByteArray::number(chain.content.size())},
                {"command", "SET_FILE_INIT"}};
    QNetworkReply* reply = PostAsync(form, url);
    connect(reply, &QNetworkReply::finished, this, [this, reply, &chain, url, announce, length] {
        // The reply is already finished here, so Wait starts no event loop and just reads the
        // answer and disposes of the reply.
        const CAnswer answer = Wait(reply);
        if (answer.Field("result") != "success") {
            chain.failure = chain.name + ": " + answer.page;
            return;
        }
        if (announce)
            chain.fileid = answer.Field("fileid");
        else
            chain.sent += length;
        // The announcement itself does not finish a chain. For an empty file sent and size are
        // both 0 at that point, and without the first condition its empty block would not be sent.
        chain.done = !announce && chain.sent == chain.content.size();
        if (!chain.done)
            SendNext(chain, url);
    });
}

// Eight files uploaded at once, block by block, each over its own chain of requests, while
// a sweep for stale partials comes due: every file arrives whole under an id of its own,
// and the sweep removes the stale partial and nothing else.
void tst_ReferenceServer::manyUploadsAtOnceAreStoredIntact()
{
    CReferenceServer::Options options = ConcurrentOptions();
    options.environment << QStringLiteral("QBEX_PARTIAL_LIFETIME=600");
    CReferenceServer server(options);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    const int stale = Announce("stale.bin", 10, server.ScriptUrl());
    QCOMPARE(Post(SendForm(QByteArray::number(stale), "0", "01234"), server.ScriptUrl()).Field("result"),
             QByteArray("success"));
    const QDir storage(server.StorageDir());
    // The partial upload and the marker of the last sweep are both set back two hours, past the
    // lifetime of 600 seconds. The sweep thus falls due among the first requests of the chains,
    // when several processes may want to do it.
    for (const QString& name :
         {QString::number(stale) + QLatin1String(".data"), QStringLiteral(".partials-swept")}) {
        QFile file(storage.filePath(name));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime));
    }
    // The sizes lie around the borders of a block: none, one byte, less than a block, exactly one,
    // one byte more, and several. 200000 bytes take four blocks and 500000 take eight. All in all
    // there are 8 announcements and 23 blocks.
    const qsizetype sizes[] = {0, 1, 1000, ChainBlock, ChainBlock + 1, 200000, 300007, 500000};
    // Created at its full size and not enlarged afterwards. The handlers keep references to the
    // elements, which growing the vector would invalidate.
    std::vector<CUploadChain> chains(std::size(sizes));
    for (size_t i = 0; i < chains.size(); ++i) {
        chains[i].name = "file" + QByteArray::number(qulonglong(i)) + ".bin";
        // A seed of its own for each file, so that a block stored under a wrong id shows up as
        // wrong content.
        chains[i].content = RandomBytes(sizes[i], quint32(100 + i));
    }

    for (CUploadChain& chain : chains)
        SendNext(chain, server.ScriptUrl());
    const auto finished = [&chains] {
        // A failed chain counts as finished, so the wait ends early and the loop below reports the
        // server's page instead of a time-out.
        return std::all_of(chains.cbegin(), chains.cend(),
                           [](const CUploadChain& chain) { return chain.done || !chain.failure.isEmpty(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(finished(), 60000);

    QSet<int> ids;
    for (const CUploadChain& chain : chains) {
        QVERIFY2(chain.failure.isEmpty(), chain.failure.constData());
        QCOMPARE(server.StoredName(chain.fileid.toInt()), QString::fromLatin1(chain.name));
        QVERIFY2(server.StoredFile(chain.fileid.toInt()) == chain.content, chain.name.constData());
        ids.insert(chain.fileid.toInt());
    }
    QCOMPARE(ids.size(), qsizetype(chains.size()));
    QVERIFY(server.HasFile(stale));
    // The swept upload keeps its record, so its id stays taken, but the name is gone from it and
    // the data file is deleted.
    QCOMPARE(server.StoredName(stale), QString());
    QVERIFY(!storage.exists(QString::number(stale) + QLatin1String(".data")));
}

// Builds a main function with a QCoreApplication, which gives the network classes their event loop
// without needing a display. The moc file has to be included after it because the class with
// Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(tst_ReferenceServer)
#include "tst_referenceserver.moc"
