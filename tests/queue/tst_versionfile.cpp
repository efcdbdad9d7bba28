// The queue file's companion against literal bytes: the lines it writes for the entries
// the server knows, with the digest of their confirmed bytes, and the lines it reads,
// also those written before digests were kept.
#include "queue/CFileDescriptor.h"
#include "queue/CVersionFile.h"

#include <QTest>

#include <memory>

namespace {

// Tests CVersionFile::Encode and CVersionFile::Apply wholly in memory, on byte strings, so no
// queue file is needed. One table gives the line expected for an entry, the other the lines to be
// read into an entry whose version has been cleared. Both use the same sample entry and digest, so
// a change of format has to be made in both tables. This header must come first in the data on
// either side.
const QByteArray kHeader = "qbex file versions 1\n";

// Sets a known version in every case, so whether a line is written depends on the state, id and
// digest that the test passes.
std::unique_ptr<CFileDescriptor> Entry(qint32 state, qint32 fileId, std::optional<CFileDigest> digest)
{
    auto file =
        std::make_unique<CFileDescriptor>(QStringLiteral("a b.bin"), QStringLiteral("/data/a b.bin"), 300);
    file->m_nState = state;
    file->m_nFileId = fileId;
    file->m_knownVersion = CFileVersion{300, 1700000000123456789, 2049, 77};
    file->m_confirmedDigest = std::move(digest);
    return file;
}

// The hash is fixed text and not worked out from any content: the tests check how a digest is
// carried, not how it is computed.
CFileDigest Digest(quint64 count, bool serverVerified)
{
    return {QStringLiteral("xxh64"), count, QByteArrayLiteral("44bc2cf5ad770999"), serverVerified};
}

} // namespace

class TestVersionFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesVersionAndDigestOfKnownEntries_data();
    void writesVersionAndDigestOfKnownEntries();
    void readsLinesOldAndNew_data();
    void readsLinesOldAndNew();
};

void TestVersionFile::writesVersionAndDigestOfKnownEntries_data()
{
    QTest::addColumn<qint32>("state");
    QTest::addColumn<bool>("withDigest");
    QTest::addColumn<bool>("serverVerified");
    QTest::addColumn<QByteArray>("line");

    // Fields are separated by tabs: the file id, the four numbers of the version, then the path
    // with slash and space percent-encoded.
    const QByteArray version = "7\t300\t1700000000123456789\t2049\t77\t%2Fdata%2Fa%20b.bin";
    QTest::newRow("partial, no digest") << qint32(statePartial) << false << false << version + '\n';
    QTest::newRow("partial, own digest")
        << qint32(statePartial) << true << false << version + "\txxh64\t200\t44bc2cf5ad770999\town\n";
    QTest::newRow("partial, proved by the server")
        << qint32(statePartial) << true << true << version + "\txxh64\t200\t44bc2cf5ad770999\tserver\n";
    // A complete file is kept only for its proof, so that the list still shows it after a restart.
    QTest::newRow("complete, proved")
        << qint32(stateComplete) << true << true << version + "\txxh64\t300\t44bc2cf5ad770999\tserver\n";
    // An empty line here means that the output is the header alone: without the server's proof a
    // complete entry is left out.
    QTest::newRow("complete, not proved") << qint32(stateComplete) << true << false << QByteArray();
}

void TestVersionFile::writesVersionAndDigestOfKnownEntries()
{
    QFETCH(qint32, state);
    QFETCH(bool, withDigest);
    QFETCH(bool, serverVerified);
    QFETCH(QByteArray, line);

    CVersionFile::Queue queue;
    // A complete entry has all 300 bytes confirmed, a partial one 200, to match the counts in the
    // expected lines.
    const quint64 count = state == stateComplete ? 300 : 200;
    // The explicit std::optional gives both branches a common type; a bare CFileDigest and
    // std::nullopt have none.
    queue.push_back(
        Entry(state, 7, withDigest ? std::optional(Digest(count, serverVerified)) : std::nullopt));
    queue.push_back(Entry(stateNew, 0, std::nullopt)); // the server knows nothing of it

    // Compares the whole output, so anything written for the new entry with id 0 would fail too.
    QCOMPARE(CVersionFile::Encode(queue), kHeader + line);
}

void TestVersionFile::readsLinesOldAndNew_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("versionRead");
    QTest::addColumn<bool>("digestRead");

    const QByteArray version = "7\t300\t1700000000123456789\t2049\t77\t%2Fdata%2Fa%20b.bin";
    QTest::newRow("written before digests were kept") << version << true << false;
    QTest::newRow("with a digest") << version + "\txxh64\t200\t44bc2cf5ad770999\tserver" << true << true;
    // One bad field rejects the whole line: the version is not taken either, although its part
    // reads well.
    QTest::newRow("digest of unknown proof: the line is not trusted")
        << version + "\txxh64\t200\t44bc2cf5ad770999\tmaybe" << false << false;
    QTest::newRow("digest without a count") << version + "\txxh64\t\t44bc2cf5ad770999\town" << false << false;
    // The path matches but the id is 8 and the entry's is 7, so nothing may be applied.
    QTest::newRow("other id") << QByteArray("8\t300\t1700000000123456789\t2049\t77\t%2Fdata%2Fa%20b.bin")
                              << false << false;
}

void TestVersionFile::readsLinesOldAndNew()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, versionRead);
    QFETCH(bool, digestRead);

    CVersionFile::Queue queue;
    queue.push_back(Entry(statePartial, 7, std::nullopt));
    // Entry() fills the version in; clearing it means that a value found afterwards can only have
    // come from Apply.
    queue.front()->m_knownVersion.reset();
    CVersionFile::Apply(kHeader + line + '\n', queue);

    const CFileDescriptor& file = *queue.front();
    QCOMPARE(file.m_knownVersion.has_value(), versionRead);
    // Dereferencing an empty optional is undefined, so the value is compared only in rows that
    // expect one.
    if (versionRead)
        QCOMPARE(*file.m_knownVersion, (CFileVersion{300, 1700000000123456789, 2049, 77}));
    QCOMPARE(file.m_confirmedDigest.has_value(), digestRead);
    // The one row that yields a digest ends in "server", hence true for the proof.
    if (digestRead)
        QCOMPARE(*file.m_confirmedDigest, Digest(200, true));
}

QTEST_GUILESS_MAIN(TestVersionFile)
#include "tst_versionfile.moc"
