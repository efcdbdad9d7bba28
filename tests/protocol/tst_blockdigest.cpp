// A block's digest taken from the bytes a request body reads from its file while it is
// sent: read in pieces, read again from the start (libcurl rewinds a body to resend it
// after a redirect or a demand for credentials), or read out of order, when the digest
// must not be trusted and the block is read from the file once more.
#include "protocol/CBlockDigest.h"
#include "protocol/CRequestBody.h"
#include "protocol/CRunningDigest.h"

#include <QTemporaryFile>
#include <QTest>

#include <memory>

namespace {

CRunningDigest DigestOf(const QByteArray& bytes)
{
    CRunningDigest digest;
    digest.Update(bytes.constData(), bytes.size());
    return digest;
}

// Reads the body's bytes [from, from + length) in pieces of piece bytes.
bool ReadBody(const CRequestBody& body, qint64 from, qint64 length, qint64 piece)
{
    QByteArray out(qsizetype(piece), Qt::Uninitialized);
    for (qint64 at = from; at < from + length; at += piece) {
        const qint64 wanted = std::min(piece, from + length - at);
        if (body.Read(at, out.data(), wanted) != wanted)
            return false;
    }
    return true;
}

} // namespace

class TestBlockDigest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void digestFollowsTheBytesSent_data();
    void digestFollowsTheBytesSent();
};

void TestBlockDigest::digestFollowsTheBytesSent_data()
{
    QTest::addColumn<QString>("reads"); // body offset:length pairs, in order
    QTest::addColumn<bool>("finished");

    // The body: 10 bytes of framing, then the block (file bytes 1000..1999), then 10 more.
    QTest::newRow("whole body at once") << "0:1020" << true;
    QTest::newRow("in pieces") << "0:10,10:300,310:700,1010:10" << true;
    QTest::newRow("rewound halfway, sent again") << "0:510,0:1020" << true;
    QTest::newRow("rewound after the end, sent again") << "0:1020,0:1020" << true;
    QTest::newRow("stopped halfway") << "0:510" << false;
    QTest::newRow("a piece skipped") << "0:300,600:420" << false;
    QTest::newRow("a piece read twice") << "0:300,200:820" << false;
}

void TestBlockDigest::digestFollowsTheBytesSent()
{
    QFETCH(QString, reads);
    QFETCH(bool, finished);
    QByteArray content(3000, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + i / 256);
    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(content), qint64(content.size()));
    QVERIFY(file.flush());
    // The bytes before the block were confirmed earlier.
    const CRunningDigest confirmed = DigestOf(content.left(1000));
    const auto digest = std::make_shared<CBlockDigest>(confirmed, 1000, 1000);
    CRequestBody body;
    body.Append(QByteArray(10, '-'));
    QVERIFY(body.AppendFileRange(file.handle(), 1000, 1000, digest));
    body.Append(QByteArray(10, '-'));

    for (const QString& read : reads.split(u',')) {
        const qint64 from = read.section(u':', 0, 0).toLongLong();
        QVERIFY(ReadBody(body, from, read.section(u':', 1, 1).toLongLong(), 97));
    }

    QCOMPARE(digest->Finished() != nullptr, finished);
    if (finished) {
        QCOMPARE(digest->Finished()->Count(), quint64(2000));
        QCOMPARE(digest->Finished()->Hex(), DigestOf(content.left(2000)).Hex());
    }
}

QTEST_GUILESS_MAIN(TestBlockDigest)
#include "tst_blockdigest.moc"
