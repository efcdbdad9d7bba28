/*
 * Pins down, byte for byte, the multipart/form-data body that CRequest builds and the ways
 * CRequestBody hands it out. The request tests compare an encoding with literal text, then the
 * piecewise form with the whole one. The later tests build bodies directly from copied bytes,
 * shared blocks and file ranges and read windows out of them. Boundaries draw on the process-wide
 * random generator and filenames on a running number, so expectations take both from the request
 * at hand.
 */
#include "protocol/CLcgRandom.h"
#include "protocol/CRequest.h"

#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtTest>

#include <memory>

namespace {

const QString kServer = QStringLiteral("http://127.0.0.1:8080");
const QString kScript = QStringLiteral("/intranet/documents/zem_handle.php");

// A literal body in which {B} stands for the request's boundary and {N} for the
// number in the filename attribute of its byte field.
QByteArray Expected(QByteArray text, const QByteArray& boundary, const QByteArray& number = QByteArray())
{
    // The text is taken by value, so the replacements work on the function's own copy. The default
    // empty number suits bodies without a byte field, which have no {N}.
    return text.replace("{B}", boundary).replace("{N}", number);
}

// The number the filename attribute of the request's byte field carries.
QByteArray UploadNumber(const QByteArray& body)
{
    // Latin-1 turns each byte into one character whatever its value, so binary content does not
    // disturb the search. The first match counts, and without one the result is empty.
    static const QRegularExpression pattern(QStringLiteral("; filename=\"(\\d+)l\"\r\n"));
    return pattern.match(QString::fromLatin1(body)).captured(1).toLatin1();
}

// Encodes into a buffer of exactly GetLength() bytes followed by guard bytes, so that a
// write past the promised length shows.
QByteArray EncodeGuarded(const CRequest& request, QByteArray& headers)
{
    constexpr int guard = 64;
    // The cast comes before the addition, so the sum is made in qsizetype and not in the 32 bits
    // of the length. A promised byte that Encode leaves unwritten still holds A5 and shows in the
    // caller's comparison.
    QByteArray buffer(qsizetype(request.GetLength()) + guard, '\xA5');
    request.Encode(buffer.data(), headers);
    if (buffer.right(guard) != QByteArray(guard, '\xA5'))
        return QByteArray("<written past GetLength()>");
    buffer.chop(guard);
    return buffer;
}

QList<QByteArray> FieldOrder(const CRequest& request)
{
    const std::vector<QByteArray> names = request.FieldOrder();
    return QList<QByteArray>(names.begin(), names.end());
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the test of the same name, which runs once per row, so the two must be renamed together.
class TestRequest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void getInfoIsTheWorkedExampleOf152Bytes()
    {
        CRequest request(kServer, kScript);
        request.AddField(QStringLiteral("command"), QStringLiteral("GET_INFO"));
        QByteArray headers;
        const QByteArray body = EncodeGuarded(request, headers);
        QCOMPARE(body, Expected("--{B}\r\n"
                                "Content-Disposition: form-data; name=\"command\"\r\n"
                                "\r\n"
                                "GET_INFO\r\n"
                                "--{B}--",
                                request.m_boundary));
        // With a 42-character boundary: 46 bytes for the opening line, 48 for the disposition
        // line, 2 for the blank line, 10 for the value with its line end, and 46 for the closing
        // line, which has no line end.
        QCOMPARE(body.size(), 152);
        QCOMPARE(request.GetLength(), 152u);
        // The request header ends in a bare line feed, while the lines of the body end in carriage
        // return and line feed.
        QCOMPARE(headers, Expected("Content-Type: multipart/form-data; boundary={B}\n", request.m_boundary));
        QCOMPARE(request.Dump(), QStringLiteral("Request: command: 'GET_INFO' "));
    }

    void setFileInitListsFilenameFilesizeCommand()
    {
        CRequest request(kServer, kScript);
        request.AddField(QStringLiteral("command"), QStringLiteral("SET_FILE_INIT"));
        // Given as bytes, the name must reach the body unchanged, with é as C3 A9 whatever the
        // locale. The command is added first and still comes out last, since the order does not
        // follow the calls.
        request.AddField(QStringLiteral("filename"), QByteArray("R\xC3\xA9sum\xC3\xA9 2024.pdf"));
        request.AddNumber(QStringLiteral("filesize"), 1234567);
        QByteArray headers;
        QCOMPARE(EncodeGuarded(request, headers),
                 Expected("--{B}\r\n"
                          "Content-Disposition: form-data; name=\"filename\"\r\n"
                          "\r\n"
                          "R\xC3\xA9sum\xC3\xA9 2024.pdf\r\n"
                          "--{B}\r\n"
                          "Content-Disposition: form-data; name=\"filesize\"\r\n"
                          "\r\n"
                          "1234567\r\n"
                          "--{B}\r\n"
                          "Content-Disposition: form-data; name=\"command\"\r\n"
                          "\r\n"
                          "SET_FILE_INIT\r\n"
                          "--{B}--",
                          request.m_boundary));
        QCOMPARE(request.Dump(),
                 QString::fromUtf8(
                     "Request: filename: 'Résumé 2024.pdf' filesize: '1234567' command: 'SET_FILE_INIT' "));
    }

    void setFileSendListsBodyBodylenFileidStartbyteCommand()
    {
        CRequest request(kServer, kScript);
        request.AddField(QStringLiteral("command"), QStringLiteral("SET_FILE_SEND"));
        request.AddField(QStringLiteral("fileid"), QStringLiteral("17"));
        request.AddNumber(QStringLiteral("startbyte"), 1048576);
        request.AddNumber(QStringLiteral("bodylen"), 6);
        // Six bytes: 0, 1, carriage return, line feed, FF and a quote. QByteArrayLiteral takes its
        // length from the literal, whereas a QByteArray built from a plain char pointer would end
        // at the leading zero. The expected body needs it for the same reason.
        request.AddBinary(QStringLiteral("body"), QByteArrayLiteral("\0\x01\r\n\xFF\""));
        QByteArray headers;
        const QByteArray body = EncodeGuarded(request, headers);
        QCOMPARE(body, Expected(QByteArrayLiteral(
                                    "--{B}\r\n"
                                    "Content-Disposition: form-data; name=\"body\"; filename=\"{N}l\"\r\n"
                                    "Content-Type: application/octet-stream\r\n"
                                    "\r\n"
                                    "\0\x01\r\n\xFF\"\r\n"
                                    "--{B}\r\n"
                                    "Content-Disposition: form-data; name=\"bodylen\"\r\n"
                                    "\r\n"
                                    "6\r\n"
                                    "--{B}\r\n"
                                    "Content-Disposition: form-data; name=\"fileid\"\r\n"
                                    "\r\n"
                                    "17\r\n"
                                    "--{B}\r\n"
                                    "Content-Disposition: form-data; name=\"startbyte\"\r\n"
                                    "\r\n"
                                    "1048576\r\n"
                                    "--{B}\r\n"
                                    "Content-Disposition: form-data; name=\"command\"\r\n"
                                    "\r\n"
                                    "SET_FILE_SEND\r\n"
                                    "--{B}--"),
                                request.m_boundary, UploadNumber(body)));
        QCOMPARE(request.Dump(),
                 QStringLiteral("Request: body: <binary> bodylen: '6' fileid: '17' startbyte: '1048576' "
                                "command: 'SET_FILE_SEND' "));
    }

    void edgeCasesEncodeAsLiteralBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("expected");

        // An empty kind matches no branch in the test, so nothing is added and only the closing
        // line remains.
        QTest::newRow("no parts") << QByteArray() << QByteArray() << QByteArray() << QByteArray("--{B}--");
        QTest::newRow("empty text value")
            << QByteArray("message") << QByteArray("text") << QByteArray()
            << QByteArray("--{B}\r\nContent-Disposition: form-data; name=\"message\"\r\n\r\n\r\n--{B}--");
        QTest::newRow("number zero")
            << QByteArray("startbyte") << QByteArray("number") << QByteArray("0")
            << QByteArray("--{B}\r\nContent-Disposition: form-data; name=\"startbyte\"\r\n\r\n0\r\n--{B}--");
        QTest::newRow("number 2^64 - 1")
            << QByteArray("filesize") << QByteArray("number") << QByteArray("18446744073709551615")
            << QByteArray("--{B}\r\nContent-Disposition: form-data; name=\"filesize\"\r\n\r\n"
                          "18446744073709551615\r\n--{B}--");
        QTest::newRow("zero-length bytes")
            << QByteArray("body") << QByteArray("binary") << QByteArray()
            << QByteArray("--{B}\r\nContent-Disposition: form-data; name=\"body\"; filename=\"{N}l\"\r\n"
                          "Content-Type: application/octet-stream\r\n\r\n\r\n--{B}--");
        // Quotes and line ends in a name or value go out unchanged: the protocol has no
        // escaping, and the system's own names never need any.
        QTest::newRow("name and value without escaping")
            << QByteArray("a\"b") << QByteArray("text") << QByteArray("x\r\n--y\"z\\")
            << QByteArray(
                   "--{B}\r\nContent-Disposition: form-data; name=\"a\"b\"\r\n\r\nx\r\n--y\"z\\\r\n--{B}--");
    }

    void edgeCasesEncodeAsLiteralBytes()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, expected);

        CRequest request(kServer, kScript);
        const QString fieldName = QString::fromLatin1(name);
        if (kind == "text")
            request.AddField(fieldName, value);
        else if (kind == "number")
            request.AddNumber(fieldName, value.toULongLong());
        else if (kind == "binary")
            request.AddBinary(fieldName, value);
        QByteArray headers;
        const QByteArray body = EncodeGuarded(request, headers);
        // The running number depends on the byte fields added earlier in the process, so it is
        // read back from the body itself. Rows without a byte field have no {N} to fill.
        QCOMPARE(body, Expected(expected, request.m_boundary, UploadNumber(body)));
        QCOMPARE(qsizetype(request.GetLength()), body.size());
    }

    void zeroLengthBytesStillAddHeadersAndFilename()
    {
        CRequest request(kServer, kScript);
        const quint32 before = request.GetLength();
        request.AddBinary(QStringLiteral("body"), QByteArray());
        QByteArray headers;
        const QByteArray body = EncodeGuarded(request, headers);
        const QByteArray disposition =
            "Content-Disposition: form-data; name=\"body\"; filename=\"" + UploadNumber(body) + "l\"";
        // The empty request already counts its closing line, so the difference is the part alone:
        // boundary (42), disposition, two dashes and four line ends (10), content type (38) and
        // the line end after the empty value (2). With a one-digit number the disposition has 58
        // characters and the part 150 bytes.
        QCOMPARE(request.GetLength() - before, quint32(42 + disposition.size() + 10 + 38 + 2));
    }

    void filenameAttributeCountsAndRevealsNoAddress()
    {
        QByteArray block("data");
        const auto address = quintptr(block.constData());
        CRequest first(kServer, kScript);
        first.AddBinary(QStringLiteral("body"), block);
        CRequest second(kServer, kScript);
        // The same block goes into both requests, so a number derived from its address would come
        // out the same twice instead of one higher.
        second.AddBinary(QStringLiteral("body"), block);
        QByteArray headers;
        const QByteArray firstNumber = UploadNumber(first.Encode(headers));
        const QByteArray secondNumber = UploadNumber(second.Encode(headers));
        QVERIFY(!firstNumber.isEmpty());
        QCOMPARE(secondNumber.toULongLong(), firstNumber.toULongLong() + 1);
        QVERIFY(firstNumber.toULongLong() != address && firstNumber.toULongLong() != quint32(address));
    }

    void boundaryComesFromTimeAndNextRandomValue()
    {
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        // A generator started from the shared state foretells the constructor's draw without using
        // it up, so it must be made before the request. The clock is read on both sides because
        // the second may change in between; the request's own reading must fall within that range.
        CLcgRandom probe(CLcgRandom::Process().State());
        const quint32 random = quint32(probe.Next());
        CRequest request(kServer, kScript);
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        static const QRegularExpression format(
            QStringLiteral("^([0-9A-F]{8})-([0-9A-F]{8})--QBEX--([0-9A-F]{8})-([0-9A-F]{8})$"));
        const QRegularExpressionMatch match = format.match(QString::fromLatin1(request.m_boundary));
        QVERIFY2(match.hasMatch(), request.m_boundary.constData());
        // Four groups of eight digits, a single dash inside each pair and the eight characters of
        // --QBEX-- make 32 + 2 + 8.
        QCOMPARE(request.m_boundary.size(), 42);
        const auto group = [&match](int n) { return match.captured(n).toUInt(nullptr, 16); };
        const quint32 time = group(1);
        QVERIFY(time >= quint32(before) && time <= quint32(after));
        // The first three groups carry the same time. For 60000000 hex they would be 60000000,
        // 35555555 and CAAAAAAA, the last two being complements of each other as their masks are.
        QCOMPARE(group(2), time ^ 0x55555555u);
        QCOMPARE(group(3), time ^ 0xAAAAAAAAu);
        // A draw has at most 15 bits, so the last group starts with 5A5A in every boundary: a draw
        // of 16838, which is 41C6 hex, gives 5A5A1B9C.
        QCOMPARE(group(4), random ^ 0x5A5A5A5Au);

        // Every request takes the next value.
        const quint32 nextRandom = quint32(probe.Next());
        // One draw per request keeps probe in step with the shared generator; a second draw in the
        // constructor would shift this group.
        CRequest next(kServer, kScript);
        QCOMPARE(next.m_boundary.right(8).toUInt(nullptr, 16), nextRandom ^ 0x5A5A5A5Au);
    }

    void addressHalvesAreKeptAsGiven()
    {
        const CRequest request(QStringLiteral("https://host.example:8443"), kScript);
        QCOMPARE(request.m_serverUrl + request.m_scriptPath,
                 QStringLiteral("https://host.example:8443/intranet/documents/zem_handle.php"));
    }

    void partsFollowBucketsNewestFirst_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QList<QByteArray>>("order");

        // command and startbyte share a bucket: the one added later comes first.
        QTest::newRow("startbyte after command")
            << QStringList{"command", "startbyte"} << QList<QByteArray>{"startbyte", "command"};
        QTest::newRow("command after startbyte")
            << QStringList{"startbyte", "command"} << QList<QByteArray>{"command", "startbyte"};
        // The hash takes bytes as signed: "é" (C3 A9) lands in bucket 9 beside filesize,
        // not in bucket 8 beside fileid as unsigned bytes would put it.
        QTest::newRow("signed bytes") << QStringList{QString::fromUtf8("é"), "fileid", "filesize"}
                                      << QList<QByteArray>{"fileid", "filesize", "\xC3\xA9"};
        QTest::newRow("empty name in bucket 0")
            << QStringList{"command", ""} << QList<QByteArray>{"", "command"};
    }

    void partsFollowBucketsNewestFirst()
    {
        QFETCH(QStringList, added);
        QFETCH(QList<QByteArray>, order);
        CRequest request(kServer, kScript);
        for (const QString& name : added)
            request.AddField(name, QStringLiteral("v"));
        QCOMPARE(FieldOrder(request), order);
    }

    void textFieldsAreLocal8Bit()
    {
        CRequest request(kServer, kScript);
        // Text given as QString is converted to the local 8-bit encoding, name and value alike.
        // The expectation goes through toLocal8Bit too instead of fixed bytes, so it follows the
        // locale the test runs under.
        request.AddField(QString::fromUtf8("größe"), QString::fromUtf8("€ 5"));
        QByteArray headers;
        QCOMPARE(EncodeGuarded(request, headers),
                 Expected("--{B}\r\nContent-Disposition: form-data; name=\"" +
                              QString::fromUtf8("größe").toLocal8Bit() + "\"\r\n\r\n" +
                              QString::fromUtf8("€ 5").toLocal8Bit() + "\r\n--{B}--",
                          request.m_boundary));
    }

    void addingANameAgainReplacesItsPartInPlace()
    {
        CRequest request(kServer, kScript);
        request.AddField(QStringLiteral("command"), QStringLiteral("GET_INFO"));
        request.AddField(QStringLiteral("startbyte"), QStringLiteral("1"));
        // The field changes from text to bytes and back. It must keep its old place behind
        // startbyte, which was added later and shares its bucket. A length that still counted the
        // 1000 bytes would leave unwritten A5 bytes at the end of the guarded result.
        request.AddBinary(QStringLiteral("command"), QByteArray(1000, 'x'));
        request.AddField(QStringLiteral("command"), QStringLiteral("SET_FILE_SEND"));
        QByteArray headers;
        QCOMPARE(
            EncodeGuarded(request, headers),
            Expected(
                "--{B}\r\nContent-Disposition: form-data; name=\"startbyte\"\r\n\r\n1\r\n"
                "--{B}\r\nContent-Disposition: form-data; name=\"command\"\r\n\r\nSET_FILE_SEND\r\n--{B}--",
                request.m_boundary));
    }

    void encodeWritesExactlyGetLengthForAnyMix()
    {
        // Fixed seeds make every run build the same fields, so a failing round can be repeated.
        // Adding or removing a draw shifts everything that follows from the same generator.
        QRandomGenerator random(20240615);
        QRandomGenerator extra(615);
        for (int round = 0; round < 300; ++round) {
            CRequest request(kServer, kScript);
            QSet<QByteArray> names;
            const int count = int(random.bounded(12));
            for (int i = 0; i < count; ++i) {
                QByteArray name(qsizetype(random.bounded(1, 12)), Qt::Uninitialized);
                for (char& c : name)
                    c = char(random.bounded(1, 256)); // any byte but zero, high bytes included
                // Each byte becomes one character and is converted again for the request: under
                // UTF-8, E9 turns into C3 A9. The set therefore holds converted names, and a name
                // drawn twice counts once, just as it makes one part.
                const QString fieldName = QString::fromLatin1(name);
                names.insert(fieldName.toLocal8Bit());
                QByteArray value(qsizetype(random.bounded(0, 3000)), Qt::Uninitialized);
                for (char& c : value)
                    c = char(random.bounded(256));
                switch (random.bounded(3)) {
                case 0:
                    request.AddField(fieldName, value);
                    break;
                case 1:
                    request.AddNumber(fieldName, random.generate64());
                    break;
                default:
                    request.AddBinary(fieldName, value);
                    break;
                }
            }
            // Now and then a byte field large enough to be shared rather than copied,
            // from a generator of its own so that the mix above stays as it was.
            if (extra.bounded(3) == 0) {
                const QString fieldName = QStringLiteral("large%1").arg(round);
                names.insert(fieldName.toLocal8Bit());
                const qsizetype size = CRequestBody::ShareThreshold - 2 + qsizetype(extra.bounded(5));
                // Zeroed first because fillRange writes whole 32-bit words: of 65534 bytes, 16383
                // words cover 65532, and the last two stay zero instead of undefined.
                QByteArray value(size, '\0');
                extra.fillRange(reinterpret_cast<quint32*>(value.data()), size / 4);
                request.AddBinary(fieldName, value);
            }
            QByteArray headers;
            const QByteArray body = EncodeGuarded(request, headers);
            QCOMPARE(qsizetype(request.GetLength()), body.size());
            QVERIFY(body.endsWith("--" + request.m_boundary + "--"));
            // Opening lines end in a line end and the closing one in two dashes, so this counts
            // the parts alone, one for each different name.
            QCOMPARE(body.count("--" + request.m_boundary + "\r\n"), qsizetype(names.size()));
            QByteArray wholeHeaders;
            // Encoding again must give the same bytes, so the boundary and a field's upload number
            // have to stay fixed from one encoding to the next.
            QCOMPARE(request.Encode(wholeHeaders), body);
            QCOMPARE(wholeHeaders, headers);

            QByteArray pieceHeaders;
            const CRequestBody pieces = request.EncodeBody(pieceHeaders);
            QCOMPARE(pieceHeaders, headers);
            QCOMPARE(pieces.Size(), qint64(body.size()));
            QCOMPARE(pieces.ToByteArray(), body);
            // Any window of the pieces reads as the same window of the whole body.
            for (int probe = 0; probe < 8; ++probe) {
                // The offset may equal the size and the length may exceed it by one, so empty
                // windows and reads past the end can come up too. The expected count cannot go
                // negative.
                const qint64 offset = extra.bounded(qint64(body.size()) + 1);
                const qint64 length = extra.bounded(qint64(body.size()) + 2);
                QByteArray window(qsizetype(length), '\0');
                const qint64 count = pieces.Read(offset, window.data(), length);
                QCOMPARE(count, qMin(length, qint64(body.size()) - offset));
                window.truncate(qsizetype(count));
                QCOMPARE(window, body.mid(qsizetype(offset), qsizetype(length)));
            }
        }
    }

    void encodeBodySharesLargeByteFieldsAndCopiesSmallOnes_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("shared");

        QTest::newRow("64 KiB - 1 is copied") << CRequestBody::ShareThreshold - 1 << false;
        QTest::newRow("64 KiB is shared") << CRequestBody::ShareThreshold << true;
        QTest::newRow("64 KiB + 1 is shared") << CRequestBody::ShareThreshold + 1 << true;
        QTest::newRow("1 MiB is shared") << qsizetype(1024 * 1024) << true;
    }

    void encodeBodySharesLargeByteFieldsAndCopiesSmallOnes()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, shared);

        QByteArray block(size, 'b');
        // Taken with constData, which never detaches, so this stays the address of the caller's
        // allocation. Calling data() on block while it is shared would move it and spoil the
        // comparisons below.
        const char* const blockData = block.constData();
        // A small byte field and a text field around the block, each copied in.
        const QByteArray small(100, 's');
        // Held by pointers so that request and body can be destroyed one at a time further down,
        // while block stays in scope to show who still shares it.
        std::unique_ptr<CRequest> request = std::make_unique<CRequest>(kServer, kScript);
        request->AddField(QStringLiteral("command"), QStringLiteral("SET_FILE_SEND"));
        request->AddBinary(QStringLiteral("body"), block);
        request->AddBinary(QStringLiteral("tail"), small);
        QByteArray headers;
        std::unique_ptr<CRequestBody> body = std::make_unique<CRequestBody>(request->EncodeBody(headers));
        const QByteArray expected = request->Encode(headers);
        QCOMPARE(body->ToByteArray(), expected);

        // Asks whether an address lies inside a piece. The pointers are compared as integers,
        // since C++ leaves the order of pointers into different arrays unspecified.
        const auto holds = [&body](const char* data) {
            const auto address = quintptr(data);
            for (const QByteArray& piece : body->Pieces()) {
                const auto start = quintptr(piece.constData());
                if (address >= start && address < start + quintptr(piece.size()))
                    return true;
            }
            return false;
        };
        // Stricter than holds: the piece must begin at the address and have exactly this length,
        // so a block embedded in a larger piece does not count.
        const auto isPiece = [&body](const char* data, qsizetype length) {
            for (const QByteArray& piece : body->Pieces()) {
                if (piece.constData() == data && piece.size() == length)
                    return true;
            }
            return false;
        };
        QCOMPARE(isPiece(blockData, size), shared);
        QCOMPARE(holds(blockData), shared);
        QVERIFY(!holds(small.constData()));
        // A shared block keeps the pieces apart: framing before and after is no part
        // of it, and every piece that is not the block is the framing copied together.
        QCOMPARE(body->Pieces().size(), shared ? 3 : 1);

        // Only the request and the body share the caller's block; once both are gone
        // it is the caller's alone again.
        request.reset();
        // In the shared case the body's piece still refers to the block, so it is not detached
        // although the request is gone. A copied block has lost its last other holder at this
        // point.
        QCOMPARE(block.isDetached(), !shared);
        body.reset();
        QVERIFY(block.isDetached());
        QVERIFY(block.constData() == blockData);
    }

    // The fixture: "abc", a shared block of 64 KiB, "de" and a small field appended as
    // data (copied into the same piece), a second shared block of 64 KiB + 1, "xyz".
    void readCopiesAcrossPieceBorders_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");

        // With k = 65536 the borders lie at 3, 65539, 65551 and 131088, and the body ends at
        // 131091. The rows are written relative to them and move along with the threshold.
        constexpr qint64 k = CRequestBody::ShareThreshold;
        constexpr qint64 firstBlock = 3;                // first byte of the first block
        constexpr qint64 middle = firstBlock + k;       // first byte of "de" + small
        constexpr qint64 secondBlock = middle + 2 + 10; // first byte of the second block
        constexpr qint64 tail = secondBlock + k + 1;    // first byte of "xyz"
        constexpr qint64 size = tail + 3;

        QTest::newRow("start of the first piece") << false << qint64(0) << qint64(2);
        QTest::newRow("ends at the first border") << false << qint64(0) << firstBlock;
        QTest::newRow("starts at a shared piece") << false << firstBlock << qint64(5);
        QTest::newRow("straddles into a shared piece") << false << qint64(1) << qint64(4);
        QTest::newRow("exactly one shared piece") << false << firstBlock << k;
        // The last two bytes of the block, then "de" and the 0 that begins the small field, which
        // sits in the same piece.
        QTest::newRow("straddles out of a shared piece") << false << middle - 2 << qint64(5);
        QTest::newRow("spans a whole shared piece") << false << qint64(2) << k + 2;
        QTest::newRow("spans every border") << false << qint64(1) << size - 2;
        QTest::newRow("small data piece alone") << false << middle << secondBlock - middle;
        QTest::newRow("ends at the last border") << false << secondBlock << tail - secondBlock;
        QTest::newRow("whole body") << false << qint64(0) << size;
        QTest::newRow("last byte") << false << size - 1 << qint64(1);
        // Four bytes are left from here, the last one of the second block and "xyz", so the count
        // is 4.
        QTest::newRow("past the end gives a short count") << false << tail - 1 << qint64(100);
        QTest::newRow("more than the whole body") << false << qint64(0) << size + 1000;
        QTest::newRow("length 0 inside") << false << middle << qint64(0);
        QTest::newRow("length 0 at a border") << false << secondBlock << qint64(0);
        QTest::newRow("offset at the end") << false << size << qint64(10);
        QTest::newRow("offset past the end") << false << size + 5 << qint64(10);
        QTest::newRow("empty body, nothing asked") << true << qint64(0) << qint64(0);
        QTest::newRow("empty body, bytes asked") << true << qint64(0) << qint64(10);
    }

    void readCopiesAcrossPieceBorders()
    {
        QFETCH(bool, empty);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);

        CRequestBody body;
        QByteArray expected;
        if (!empty) {
            QByteArray first(CRequestBody::ShareThreshold, Qt::Uninitialized);
            QByteArray second(CRequestBody::ShareThreshold + 1, Qt::Uninitialized);
            // Steps 7 and 13 are odd, so each block runs through all 256 byte values before
            // repeating, and a read inside a block that is off by fewer than 256 bytes shows.
            for (qsizetype i = 0; i < first.size(); ++i)
                first[i] = char(i * 7 + 1);
            for (qsizetype i = 0; i < second.size(); ++i)
                second[i] = char(i * 13 + 5);
            const QByteArray small("0123456789");
            body.Append("abc", 3);
            body.AppendData(first);
            body.Append(QByteArray("de"));
            body.AppendData(small);
            body.AppendData(second);
            body.Append("xyz", 3);
            expected = "abc" + first + "de" + small + second + "xyz";
            QCOMPARE(body.Pieces().size(), 5);
        }
        QCOMPARE(body.Size(), qint64(expected.size()));

        // Guard bytes after the asked length show a write past it.
        constexpr qsizetype guard = 16;
        QByteArray out(qsizetype(length) + guard, '\xA5');
        const qint64 count = body.Read(offset, out.data(), length);
        // Clamped at zero for the row whose offset lies past the end, where the difference is -5
        // and Read must still return 0.
        const qint64 available = qMax(qint64(0), qint64(expected.size()) - offset);
        QCOMPARE(count, qMin(length, available));
        QCOMPARE(out.left(qsizetype(count)), expected.mid(qsizetype(offset), qsizetype(count)));
        // Starts at the count, not at the asked length: after a short read the rest of the window
        // must be untouched as well as the guard.
        QCOMPARE(out.mid(qsizetype(count)), QByteArray(out.size() - qsizetype(count), '\xA5'));
    }

    // File ranges are read at Read time. The fixture: "abc", 1000 bytes of a file from
    // its byte 7 on, "de", a shared block of 64 KiB, 3000 bytes of the same file from its
    // byte 5000 on, "xyz". shortenTo cuts the file after the body was built; a window
    // that needs a lost byte reads as ReadShortened, any other window as before.
    void readCopiesAcrossFileRangeBorders_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("shortenTo"); // -1: the file keeps its 10,000 bytes
        QTest::addColumn<bool>("shortened");

        // The borders lie at 3, 1003, 1005, 66541 and 69541, and the body ends at 69544.
        constexpr qint64 k = CRequestBody::ShareThreshold;
        constexpr qint64 firstRange = 3;
        constexpr qint64 middle = firstRange + 1000; // "de"
        constexpr qint64 block = middle + 2;
        constexpr qint64 secondRange = block + k;
        constexpr qint64 tail = secondRange + 3000; // "xyz"
        constexpr qint64 size = tail + 3;
        constexpr qint64 none = -1;

        QTest::newRow("inside the first range") << qint64(10) << qint64(100) << none << false;
        QTest::newRow("straddles into the first range") << qint64(1) << qint64(10) << none << false;
        QTest::newRow("exactly the first range") << firstRange << qint64(1000) << none << false;
        QTest::newRow("straddles out of the first range") << middle - 5 << qint64(10) << none << false;
        QTest::newRow("from a shared block into a range") << secondRange - 4 << qint64(8) << none << false;
        QTest::newRow("spans every border") << qint64(1) << size - 2 << none << false;
        QTest::newRow("whole body") << qint64(0) << size << none << false;
        QTest::newRow("past the end gives a short count") << tail - 1 << qint64(100) << none << false;
        QTest::newRow("length 0 at a range's border") << secondRange << qint64(0) << none << false;
        // The file cut to 500 bytes: the first range keeps its bytes 7 to 499 only.
        QTest::newRow("cut file, window before the ranges") << qint64(0) << qint64(3) << qint64(500) << false;
        QTest::newRow("cut file, kept part of a range") << firstRange << qint64(493) << qint64(500) << false;
        // Body offset 496 is 493 bytes into the range and so byte 500 of the file, the first one
        // gone after the cut. The row above stops just short of it.
        QTest::newRow("cut file, first lost byte") << firstRange + 493 << qint64(1) << qint64(500) << true;
        QTest::newRow("cut file, window reaching into the lost part")
            << qint64(0) << firstRange + 494 << qint64(500) << true;
        // The block lives in memory, so it reads as before although the ranges on either side have
        // lost bytes.
        QTest::newRow("cut file, shared block between lost parts") << block << k << qint64(500) << false;
        QTest::newRow("cut file, whole body") << qint64(0) << size << qint64(500) << true;
        // Cut to 7,999 bytes: only the second range's last byte is lost.
        QTest::newRow("cut by one byte, last byte of the range")
            << tail - 1 << qint64(1) << qint64(7999) << true;
        QTest::newRow("cut by one byte, the rest of the range")
            << secondRange << qint64(2999) << qint64(7999) << false;
        QTest::newRow("cut by one byte, the tail") << tail << qint64(3) << qint64(7999) << false;
    }

    void readCopiesAcrossFileRangeBorders()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(qint64, shortenTo);
        QFETCH(bool, shortened);

        QByteArray contents(10000, Qt::Uninitialized);
        for (qsizetype i = 0; i < contents.size(); ++i)
            contents[i] = char(i * 11 + 3);
        QByteArray block(CRequestBody::ShareThreshold, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char(i * 7 + 1);
        QTemporaryFile file;
        QVERIFY(file.open());
        QCOMPARE(file.write(contents), qint64(contents.size()));
        // QFile buffers its writes, while the body reads through a descriptor. Without the flush,
        // bytes still in the buffer would be missing from the file and the range would look
        // shortened.
        QVERIFY(file.flush());

        CRequestBody body;
        body.Append("abc", 3);
        // Covers bytes 7 to 1006 of the file. The start within the file is independent of the
        // offset in the body, which is 3 here.
        QVERIFY(body.AppendFileRange(file.handle(), 7, 1000));
        body.Append(QByteArray("de"));
        body.AppendData(block);
        QVERIFY(body.AppendFileRange(file.handle(), 5000, 3000));
        body.Append("xyz", 3);
        const QByteArray expected =
            "abc" + contents.mid(7, 1000) + "de" + block + contents.mid(5000, 3000) + "xyz";
        QCOMPARE(body.Size(), qint64(expected.size()));
        QCOMPARE(body.Pieces().size(), 6);
        if (shortenTo >= 0)
            QVERIFY(file.resize(shortenTo));

        constexpr qsizetype guard = 16;
        QByteArray out(qsizetype(length) + guard, '\xA5');
        const qint64 count = body.Read(offset, out.data(), length);
        // One lost byte fails the whole read: the result is ReadShortened, not a count of the
        // bytes before the loss. ToByteArray needs the lost bytes too and returns a null array.
        // What the failed read left in out is not checked.
        if (shortened) {
            QCOMPARE(count, CRequestBody::ReadShortened);
            QVERIFY(body.ToByteArray().isNull());
            return;
        }
        const qint64 available = qMax(qint64(0), qint64(expected.size()) - offset);
        QCOMPARE(count, qMin(length, available));
        QCOMPARE(out.left(qsizetype(count)), expected.mid(qsizetype(offset), qsizetype(count)));
        QCOMPARE(out.mid(qsizetype(count)), QByteArray(out.size() - qsizetype(count), '\xA5'));
        // After a cut the whole body can no longer be read, even where the window could, so this
        // holds only for rows that leave the file alone.
        if (shortenTo < 0)
            QCOMPARE(body.ToByteArray(), expected);
    }

    // The body reads the file through a descriptor of its own: the caller may close its
    // one at once, and the body's goes with the last copy of the body.
    void fileRangeKeepsItsOwnDescriptor()
    {
        // System is needed to list descriptors whose link has no ordinary target, such as pipes
        // and sockets. The listing may hold a descriptor of its own while it runs, but equally in
        // each count, so only differences matter.
        const auto openDescriptors = [] {
            return QDir(QStringLiteral("/proc/self/fd"))
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                .size();
        };
        QTemporaryFile file;
        QVERIFY(file.open());
        QCOMPARE(file.write("0123456789"), qint64(10));
        QVERIFY(file.flush());
        const QString path = file.fileName();
        // A second file object on the same path, so that its descriptor can be closed while the
        // temporary file stays open and in place.
        QFile reader(path);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        const qsizetype before = openDescriptors();
        auto body = std::make_unique<CRequestBody>();
        QVERIFY(body->AppendFileRange(reader.handle(), 2, 5));
        reader.close();
        // Copied before the original goes. From then on the copy is the only holder, and it must
        // still read although the caller's descriptor is closed too.
        CRequestBody copy = *body;
        body.reset();
        QCOMPARE(copy.ToByteArray(), QByteArray("23456"));
#if defined(__linux__)
        QCOMPARE(openDescriptors(), before); // the caller's one closed, the body's one open
        // Assigning an empty body drops the last holder, and its descriptor is closed at that
        // moment, leaving one fewer than while reader was open.
        copy = CRequestBody();
        QCOMPARE(openDescriptors(), before - 1);
#else
        Q_UNUSED(before)
#endif

        // Nothing is appended for a descriptor that is not open, or a negative range.
        CRequestBody bad;
        // The return value alone is not enough: a refused range must leave no trace, neither
        // counted in the size nor kept as an empty piece.
        QVERIFY(!bad.AppendFileRange(-1, 0, 5));
        QVERIFY(!bad.AppendFileRange(file.handle(), -1, 5));
        QVERIFY(!bad.AppendFileRange(file.handle(), 0, -5));
        QCOMPARE(bad.Size(), qint64(0));
        QVERIFY(bad.Pieces().isEmpty());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The class is declared in a
// source file, so moc's output has to be included after it for its Q_OBJECT code to be built.
QTEST_GUILESS_MAIN(TestRequest)
#include "tst_request.moc"
