// The reference server over real HTTP on 127.0.0.1, with request bodies built by hand
// in the client's multipart layout.
#include "common/CReferenceServer.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// One form field; a file part carries the filename attribute and the octet-stream type
// the client gives its blocks.
struct CFormPart
{
    QByteArray name;
    QByteArray value;
    bool isFile = false;
};
using CForm = QList<CFormPart>;

// What came back: the HTTP facts, the raw page and its span fields as sent (still escaped).
struct CAnswer
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray contentType;
    QByteArray page;
    QMap<QByteArray, QByteArray> rawFields;

    [[nodiscard]] QByteArray Field(const QByteArray& name) const;
};

const QByteArray Boundary = "6576A1B2-30230E47--QBEX--CF8954F4-5A5A7D3B";
constexpr int ReplyTimeoutMs = 120000;

QByteArray MultipartBody(const CForm& form)
{
    QByteArray body;
    for (const CFormPart& part : form) {
        body += "--" + Boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
        if (part.isFile)
            body += "; filename=\"140734799804416l\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + part.value + "\r\n";
    }
    return body + "--" + Boundary + "--";
}

QByteArray Unescape(QByteArray text)
{
    return text.replace("&lt;", "<")
        .replace("&gt;", ">")
        .replace("&quot;", "\"")
        .replace("&apos;", "'")
        .replace("&#039;", "'")
        .replace("&amp;", "&");
}

QByteArray CAnswer::Field(const QByteArray& name) const
{
    return Unescape(rawFields.value(name));
}

QMap<QByteArray, QByteArray> SpanFields(const QByteArray& page)
{
    static const QRegularExpression span(QStringLiteral("<span id=\"([^\"]*)\">([^<]*)</span>"));
    QMap<QByteArray, QByteArray> fields;
    for (const QRegularExpressionMatch& match : span.globalMatch(QString::fromUtf8(page)))
        fields.insert(match.captured(1).toUtf8(), match.captured(2).toUtf8());
    return fields;
}

CForm SendForm(const QByteArray& fileid, const QByteArray& startbyte, const QByteArray& body)
{
    return {{"body", body, true},
            {"bodylen", QByteArray::number(body.size())},
            {"fileid", fileid},
            {"startbyte", startbyte},
            {"command", "SET_FILE_SEND"}};
}

} // namespace

class tst_ReferenceServer final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
    void helpPageIsServed();

private:
    CAnswer Post(const CForm& form, const QString& url = {});
    CAnswer Get(const QString& url);
    CAnswer Wait(QNetworkReply* reply);
    int Announce(const QByteArray& name, qint64 size, const QString& url = {});

    QNetworkAccessManager m_network;
    std::unique_ptr<CReferenceServer> m_pServer;
};

void tst_ReferenceServer::initTestCase()
{
    m_network.setProxy(QNetworkProxy::NoProxy);
    m_pServer = std::make_unique<CReferenceServer>();
    QVERIFY2(m_pServer->IsRunning(), qPrintable(m_pServer->ErrorText()));
}

CAnswer tst_ReferenceServer::Post(const CForm& form, const QString& url)
{
    QNetworkRequest request(QUrl(url.isEmpty() ? m_pServer->ScriptUrl() : url));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=" + Boundary);
    return Wait(m_network.post(request, MultipartBody(form)));
}

CAnswer tst_ReferenceServer::Get(const QString& url)
{
    return Wait(m_network.get(QNetworkRequest(QUrl(url))));
}

CAnswer tst_ReferenceServer::Wait(QNetworkReply* reply)
{
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(ReplyTimeoutMs, reply, &QNetworkReply::abort);
    if (!reply->isFinished())
        loop.exec();
    CAnswer answer;
    answer.error = reply->error();
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    answer.page = reply->readAll();
    answer.rawFields = SpanFields(answer.page);
    reply->deleteLater();
    return answer;
}

// The new file's id, or 0 when the server did not accept the announcement.
int tst_ReferenceServer::Announce(const QByteArray& name, qint64 size, const QString& url)
{
    const CAnswer answer =
        Post({{"filename", name}, {"filesize", QByteArray::number(size)}, {"command", "SET_FILE_INIT"}}, url);
    if (answer.Field("result") != "success")
        return 0;
    return answer.Field("fileid").toInt();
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
    const int third = Announce("a.txt", 1);

    QVERIFY(first > 0);
    QCOMPARE(QSet<int>({first, second, third}).size(), 3);
    QCOMPARE(m_pServer->StoredName(second), QStringLiteral("b.txt"));
    QVERIFY(m_pServer->HasFile(third));
    QCOMPARE(m_pServer->StoredFile(third), QByteArray());
}

void tst_ReferenceServer::initKeepsFileNameAsDataOnly_data()
{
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
    QCOMPARE(m_pServer->StoredName(id), QString::fromUtf8(name));
    QVERIFY(answer.page.contains(escapedOnPage));
    QVERIFY(!answer.page.contains("<script>"));
    // Taken as a path from the storage folder, the name leads to no file.
    QVERIFY(!QFileInfo(QDir(m_pServer->StorageDir()).filePath(QString::fromUtf8(name))).isFile());
    // Nothing but records by id in the storage folder, and nothing new beside it.
    static const QRegularExpression byId(QStringLiteral("^([0-9]+\\.(data|json)|fileid\\.counter)$"));
    const QStringList stored =
        QDir(m_pServer->StorageDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& entry : stored)
        QVERIFY2(byId.match(entry).hasMatch(), qPrintable(entry));
    const QStringList beside =
        QFileInfo(m_pServer->StorageDir()).dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QCOMPARE(beside, QStringList({"server.log", "storage", "upload-tmp"}));
}

void tst_ReferenceServer::initRejectsBadFields_data()
{
    QTest::addColumn<CForm>("form");
    QTest::addColumn<QString>("messagePart");

    // A null field value leaves the field out.
    const auto init = [](const char* filename, const char* filesize) {
        CForm form;
        if (filename)
            form.append(CFormPart{"filename", filename});
        if (filesize)
            form.append(CFormPart{"filesize", filesize});
        form.append(CFormPart{"command", "SET_FILE_INIT"});
        return form;
    };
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
    QCOMPARE(m_pServer->StoredFileIds(), before);
}

void tst_ReferenceServer::sendWritesBlocksAtStartbyte()
{
    const int id = Announce("ten.bin", 10);
    const QByteArray fileid = QByteArray::number(id);

    const CAnswer first = Post(SendForm(fileid, "0", "01234"));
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
    QCOMPARE(m_pServer->StoredFile(id), QByteArray("01234"));
    QCOMPARE(Post(SendForm(fileid, "5", "56789")).Field("result"), QByteArray("success"));
    QCOMPARE(m_pServer->StoredFile(id), QByteArray("0123456789"));
}

void tst_ReferenceServer::resumedBlockOverlapsHeldBytes()
{
    const int id = Announce("resumed.bin", 10);
    const QByteArray fileid = QByteArray::number(id);
    QCOMPARE(Post(SendForm(fileid, "0", "0123456")).Field("result"), QByteArray("success"));

    const CAnswer resumed = Post(SendForm(fileid, "4", "456789"));

    QCOMPARE(resumed.Field("result"), QByteArray("success"));
    QCOMPARE(m_pServer->StoredFile(id), QByteArray("0123456789"));
}

void tst_ReferenceServer::zeroByteFileTakesEmptyBlock()
{
    const int id = Announce("empty.txt", 0);
    QVERIFY(id > 0);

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

    const auto send = [](QByteArray fileid, QByteArray start, QByteArray length, QByteArray body) {
        return CForm{{"body", body, true},
                     {"bodylen", length},
                     {"fileid", fileid},
                     {"startbyte", start},
                     {"command", "SET_FILE_SEND"}};
    };
    const auto without = [&send](const QByteArray& name) {
        CForm form = send("ID", "5", "5", "56789");
        form.removeIf([&name](const CFormPart& part) { return part.name == name; });
        return form;
    };

    QTest::newRow("unknown fileid") << send("2000000000", "5", "5", "56789") << "not known";
    QTest::newRow("fileid zero") << send("0", "5", "5", "56789") << "not known";
    QTest::newRow("fileid beyond 32 bits") << send("4294967297", "5", "5", "56789") << "not known";
    QTest::newRow("fileid negative") << send("-1", "5", "5", "56789") << "fileid";
    QTest::newRow("fileid not a number") << send("abc", "5", "5", "56789") << "fileid";
    QTest::newRow("fileid missing") << without("fileid") << "fileid";
    QTest::newRow("startbyte beyond held bytes") << send("ID", "6", "4", "6789") << "beyond";
    QTest::newRow("startbyte negative") << send("ID", "-1", "5", "56789") << "startbyte";
    QTest::newRow("startbyte not decimal") << send("ID", "1e3", "5", "56789") << "startbyte";
    QTest::newRow("startbyte huge") << send("ID", "123456789012345678901234", "5", "56789") << "startbyte";
    QTest::newRow("startbyte missing") << without("startbyte") << "startbyte";
    QTest::newRow("bodylen above bytes received") << send("ID", "5", "5", "5678") << "differs";
    QTest::newRow("bodylen below bytes received") << send("ID", "5", "4", "56789") << "differs";
    QTest::newRow("bodylen not decimal") << send("ID", "5", "five", "56789") << "bodylen";
    QTest::newRow("bodylen missing") << without("bodylen") << "bodylen";
    QTest::newRow("body missing") << without("body") << "body";
    QTest::newRow("block past announced size") << send("ID", "5", "6", "56789X") << "announced size";
    CForm textBody = send("ID", "5", "5", "56789");
    textBody.first().isFile = false;
    QTest::newRow("body as text field") << textBody << "file part";
}

void tst_ReferenceServer::sendRejectsBadBlock()
{
    QFETCH(CForm, form);
    QFETCH(QString, messagePart);
    const int id = Announce("held.bin", 10);
    QCOMPARE(Post(SendForm(QByteArray::number(id), "0", "01234")).Field("result"), QByteArray("success"));
    for (CFormPart& part : form) {
        if (part.value == "ID")
            part.value = QByteArray::number(id);
    }

    const CAnswer answer = Post(form);

    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.Field("command"), QByteArray("SET_FILE_SEND"));
    QCOMPARE(answer.Field("result"), QByteArray("error"));
    QVERIFY2(answer.Field("message").contains(messagePart.toUtf8()), answer.page.constData());
    QCOMPARE(m_pServer->StoredFile(id), QByteArray("01234"));
}

void tst_ReferenceServer::echoedRequestValuesAreEscaped()
{
    const CAnswer answer = Post(SendForm("<b>7</b>", "0", "x"));

    QCOMPARE(answer.Field("result"), QByteArray("error"));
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
    QTest::newRow("empty") << CForm{{"command", ""}} << QByteArray();
    QTest::newRow("missing") << CForm{{"filename", "x"}} << QByteArray();
}

void tst_ReferenceServer::unknownCommandIsError()
{
    QFETCH(CForm, form);
    QFETCH(QByteArray, echoedCommand);

    const CAnswer answer = Post(form);

    QCOMPARE(answer.status, 200);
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
    options.storageDir = first.StorageDir();
    CReferenceServer second(options);
    QVERIFY2(first.IsRunning(), qPrintable(first.ErrorText()));
    QVERIFY2(second.IsRunning(), qPrintable(second.ErrorText()));
    const CForm form{{"filename", "same.txt"}, {"filesize", "1"}, {"command", "SET_FILE_INIT"}};
    const int announcements = 40;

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

    QCOMPARE(ids.size(), announcements);
    QCOMPARE(first.StoredFileIds().size(), announcements);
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

QTEST_GUILESS_MAIN(tst_ReferenceServer)
#include "tst_referenceserver.moc"
