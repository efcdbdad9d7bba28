// The encoded body read back by an independent multipart parser: PHP's own, behind
// its built-in web server on 127.0.0.1.
#include "common/CPhpRouterServer.h"
#include "protocol/CRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Reports every form field and uploaded file PHP found in a posted body, as JSON.
constexpr char kRouter[] = R"php(<?php
$files = [];
foreach ($_FILES as $name => $file) {
    $files[$name] = ['name' => $file['name'], 'type' => $file['type'], 'size' => $file['size'],
                     'error' => $file['error'],
                     'data' => $file['error'] === UPLOAD_ERR_OK ? base64_encode(file_get_contents($file['tmp_name'])) : ''];
}
header('Content-Type: application/json');
echo json_encode(['post' => (object)$_POST, 'files' => (object)$files]);
)php";

// PHP's built-in server with the router above, for the life of the object.
class CPhpFormParser final
{
public:
    // The limits sit far above what the rows post, which is at most 14 fields with blocks under
    // 200000 bytes each, so a part missing from the answer cannot be blamed on a PHP limit.
    bool Start(const QString& folder)
    {
        // Keeps requests to the local server away from a proxy set for the application.
        m_network.setProxy(QNetworkProxy::NoProxy);
        return m_server.Start(folder, kRouter,
                              {QStringLiteral("upload_max_filesize=64M"), QStringLiteral("post_max_size=64M"),
                               QStringLiteral("max_file_uploads=50")});
    }

    // Posts the body with the request's header line and returns what PHP found.
    QJsonObject Parse(const QByteArray& body, const QByteArray& headerLine)
    {
        QNetworkRequest request(QUrl(m_server.Url(QStringLiteral("/"))));
        const QByteArray prefix = "Content-Type: ";
        // A line without this exact prefix or without a final line feed gives an empty object,
        // which the test reports as no answer.
        if (!headerLine.startsWith(prefix) || !headerLine.endsWith('\n'))
            return {};
        // Qt writes the header name and line end itself, so only the value is passed on:
        // "Content-Type: a/b\n" becomes "a/b". The value also carries the boundary PHP needs to
        // split the body.
        request.setHeader(QNetworkRequest::ContentTypeHeader, headerLine.mid(prefix.size()).chopped(1));
        std::unique_ptr<QNetworkReply> reply(m_network.post(request, body));
        // The spy may be attached after the post because the reply finishes only once the event
        // loop runs, and that happens inside wait.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(30000) || reply->error() != QNetworkReply::NoError)
            return {};
        // A good answer holds the keys post and files even when PHP found nothing in them, so an
        // empty object can only mean a failure, including text that is not JSON.
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

private:
    CPhpRouterServer m_server;
    QNetworkAccessManager m_network;
};

QByteArray RandomBytes(QRandomGenerator& random, qsizetype length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

} // namespace

// Each data row is turned into a CRequest, encoded, posted to PHP and compared with what PHP
// reports. One server, started in initTestCase, serves all rows.
class TestRequestPhp final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip inside initTestCase skips the remaining test functions too, so a machine without
        // PHP reports a skip and not a failure.
        if (QByteArray(QBEX_PHP).isEmpty())
            QSKIP("php is not installed");
        QVERIFY(m_folder.isValid());
        QVERIFY2(m_php.Start(m_folder.path()), "PHP's built-in server did not start");
    }

    // kinds holds one letter per field: t text, n number, b bytes.
    void phpFindsEveryFieldAndFile_data()
    {
        // The three columns run in step: letter i of kinds chooses the Add call that gets names[i]
        // and values[i]. Numbers are kept as decimal text so that every kind can be compared as
        // bytes.
        QTest::addColumn<QByteArray>("kinds");
        QTest::addColumn<QByteArrayList>("names");
        QTest::addColumn<QByteArrayList>("values");

        QTest::newRow("GET_INFO") << QByteArray("t") << QByteArrayList{"command"}
                                  << QByteArrayList{"GET_INFO"};
        // The file name mixes one-, two- and three-byte UTF-8 characters, and the size is 2^64 -
        // 1, the largest quint64, which a signed 64-bit conversion would spoil.
        QTest::newRow("SET_FILE_INIT")
            << QByteArray("ttn") << QByteArrayList{"command", "filename", "filesize"}
            << QByteArrayList{"SET_FILE_INIT", "R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC.txt",
                              "18446744073709551615"};
        // Holds each byte value once, so zero bytes, CR and LF must pass through unchanged.
        QByteArray everyByte(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            everyByte[i] = char(i);
        QTest::newRow("SET_FILE_SEND")
            << QByteArray("ttnnb") << QByteArrayList{"command", "fileid", "startbyte", "bodylen", "body"}
            << QByteArrayList{"SET_FILE_SEND", "17", "0", "256", everyByte};
        // Dashes, line ends and a header look-alike inside a block must be taken as content and
        // must not end the part early.
        QTest::newRow("block that looks like part delimiters")
            << QByteArray("b") << QByteArrayList{"body"}
            << QByteArrayList{"\r\n--\r\n--00000000-55555555--QBEX--\r\n\r\nContent-Disposition: x\r\n--"};
        // An empty block still has to arrive as a file with error 0 and size 0.
        QTest::newRow("zero-length block") << QByteArray("tb") << QByteArrayList{"command", "body"}
                                           << QByteArrayList{"SET_FILE_SEND", QByteArray()};
        QTest::newRow("empty text") << QByteArray("tt") << QByteArrayList{"command", "message"}
                                    << QByteArrayList{"X", QByteArray()};

        // The fixed seed gives the same four rows on every run, so a failure can be repeated.
        QRandomGenerator random(77);
        for (int row = 0; row < 4; ++row) {
            QByteArray kinds;
            QByteArrayList names, values;
            const int count = int(random.bounded(1, 15));
            for (int i = 0; i < count; ++i) {
                kinds += "tnb"[random.bounded(3)];
                // The index keeps names unique within a row, since PHP would let a later field
                // replace an earlier one of the same name. Letters, digits and underscores are
                // also characters PHP leaves alone in field names.
                names += "f" + QByteArray::number(i) + "_" + QByteArray::number(random.bounded(1000));
                // Text is one letter repeated 0 to 299 times, 'a' for field 0 up to 'n' for field
                // 13, so swapped fields show up unless both are empty.
                values += kinds.back() == 'n' ? QByteArray::number(random.generate64())
                          : kinds.back() == 'b'
                              ? RandomBytes(random, random.bounded(0, 200000))
                              : QByteArray(qsizetype(random.bounded(0, 300)), 'a' + char(i));
            }
            QTest::addRow("random mix %d", row) << kinds << names << values;
        }
    }

    void phpFindsEveryFieldAndFile()
    {
        QFETCH(QByteArray, kinds);
        QFETCH(QByteArrayList, names);
        QFETCH(QByteArrayList, values);

        // Nothing is sent to this address: only the encoded body and header line are used, and the
        // parser posts them to its own server.
        CRequest request(QStringLiteral("http://127.0.0.1"), QStringLiteral("/"));
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            const QString name = QString::fromLatin1(names[i]);
            if (kinds[i] == 't')
                request.AddField(name, values[i]);
            else if (kinds[i] == 'n')
                request.AddNumber(name, values[i].toULongLong());
            else
                request.AddBinary(name, values[i]);
        }
        QByteArray headers;
        // Parse takes the headers by reference, so it sees what Encode wrote there whichever
        // argument is evaluated first.
        const QJsonObject found = m_php.Parse(request.Encode(headers), headers);
        QVERIFY2(!found.isEmpty(), "PHP gave no answer");

        const QJsonObject post = found.value(QStringLiteral("post")).toObject();
        const QJsonObject files = found.value(QStringLiteral("files")).toObject();
        // With unique names, this total exposes both lost parts and extra ones that the loop below
        // would not look up.
        QCOMPARE(post.size() + files.size(), kinds.size());
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            const QString name = QString::fromLatin1(names[i]);
            if (kinds[i] != 'b') {
                // PHP hands form values over as strings, so a number such as 18446744073709551615
                // is compared digit by digit and is not rounded to a double.
                QCOMPARE(post.value(name).toString().toUtf8(), values[i]);
                continue;
            }
            const QJsonObject file = files.value(name).toObject();
            // 0 is PHP's code for a complete upload. The default of -1 makes a missing file entry
            // fail here instead of passing as 0.
            QCOMPARE(file.value(QStringLiteral("error")).toInt(-1), 0);
            // The file name sent with a block must be digits followed by a lower-case L, for
            // example 17l; which number it is does not matter here.
            QVERIFY(QRegularExpression(QStringLiteral("^\\d+l$"))
                        .match(file.value(QStringLiteral("name")).toString())
                        .hasMatch());
            QCOMPARE(file.value(QStringLiteral("type")).toString(),
                     QStringLiteral("application/octet-stream"));
            QCOMPARE(file.value(QStringLiteral("size")).toInteger(-1), values[i].size());
            // The router sends content as base64 because JSON strings cannot carry arbitrary
            // bytes.
            QCOMPARE(QByteArray::fromBase64(file.value(QStringLiteral("data")).toString().toLatin1()),
                     values[i]);
        }
    }

private:
    // Declared before the parser so that the server is gone before its folder is deleted.
    QTemporaryDir m_folder;
    CPhpFormParser m_php;
};

QTEST_GUILESS_MAIN(TestRequestPhp)
#include "tst_request_php.moc"
