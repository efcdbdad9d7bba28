// File names between the system's bytes and the program's text: which names the text
// carries, how one that it cannot carry is shown and travels in lists of paths, file
// URLs taken byte for byte, and folders read as bytes. The files are made with raw byte
// names through open(2), as another program would make them.
#include "common/CRawNames.h"
#include "queue/PlatformFile.h"

#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <algorithm>

class tst_FileNames final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void carriesANameOnlyWhenItsTextNamesItAgain_data();
    void carriesANameOnlyWhenItsTextNamesItAgain();
    void takesAFileUrlsPathByteForByte_data();
    void takesAFileUrlsPathByteForByte();
    void cleansAPathWithoutTouchingItsBytes();
    void readsAFoldersNamesAsBytes();
};

// name: the bytes; carried: whether its text names it again; readable: how a message
// shows it; carriedInPath: the same below a folder, where the name is no longer first.
void tst_FileNames::carriesANameOnlyWhenItsTextNamesItAgain_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("carried");
    QTest::addColumn<QString>("readable");
    QTest::addColumn<bool>("carriedInPath");

    const auto text = [](const char* utf8) { return QString::fromUtf8(utf8); };
    QTest::newRow("ASCII") << QByteArray("report 2024.txt") << true << text("report 2024.txt") << true;
    QTest::newRow("valid UTF-8, two bytes") << QByteArray("caf\xC3\xA9.txt") << true << text("caf\xC3\xA9.txt")
                                            << true;
    QTest::newRow("valid UTF-8, three bytes")
        << QByteArray("\xE6\x97\xA5\xE8\xA8\x98") << true << text("\xE6\x97\xA5\xE8\xA8\x98") << true;
    QTest::newRow("valid UTF-8, four bytes") << QByteArray("\xF0\x9F\x98\x80.png") << true
                                             << text("\xF0\x9F\x98\x80.png") << true;
    QTest::newRow("U+FFFD itself is a valid name")
        << QByteArray("caf\xEF\xBF\xBD.txt") << true << text("caf\xEF\xBF\xBD.txt") << true;
    QTest::newRow("a noncharacter is still text") << QByteArray("a\xEF\xBF\xBE") << true << text("a\xEF\xBF\xBE")
                                                  << true;
    QTest::newRow("byte order mark inside") << QByteArray("a\xEF\xBB\xBF") << true << text("a\xEF\xBB\xBF")
                                            << true;
    // Decoding drops a byte order mark in front, so the text names another file; after
    // a folder's name it is text like any other.
    QTest::newRow("byte order mark in front") << QByteArray("\xEF\xBB\xBF" "a") << false
                                              << QStringLiteral("\\xEF\\xBB\\xBF" "a") << true;

    QTest::newRow("Latin-1 byte") << QByteArray("caf\xE9.txt") << false << QStringLiteral("caf\\xE9.txt")
                                  << false;
    QTest::newRow("Latin-1 name of several bytes") << QByteArray("\xC4rger \xFC\x62\x65r \xDF") << false
                                                   << QStringLiteral("\\xC4rger \\xFCber \\xDF") << false;
    QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << false << QStringLiteral("a\\x80z") << false;
    QTest::newRow("continuation bytes only") << QByteArray("\xBF\xBF") << false << QStringLiteral("\\xBF\\xBF")
                                             << false;
    QTest::newRow("sequence cut short") << QByteArray("ab\xC3") << false << QStringLiteral("ab\\xC3") << false;
    QTest::newRow("sequence cut short before text")
        << QByteArray("\xE6\x97z") << false << QStringLiteral("\\xE6\\x97z") << false;
    QTest::newRow("overlong NUL") << QByteArray("a\xC0\x80") << false << QStringLiteral("a\\xC0\\x80") << false;
    QTest::newRow("overlong slash, three bytes")
        << QByteArray("..\xE0\x80\xAF..") << false << QStringLiteral("..\\xE0\\x80\\xAF..") << false;
    QTest::newRow("overlong slash, four bytes")
        << QByteArray("\xF0\x80\x80\xAF") << false << QStringLiteral("\\xF0\\x80\\x80\\xAF") << false;
    QTest::newRow("high surrogate encoded in UTF-8")
        << QByteArray("x\xED\xA0\x80") << false << QStringLiteral("x\\xED\\xA0\\x80") << false;
    QTest::newRow("surrogate pair encoded as two UTF-8 sequences")
        << QByteArray("\xED\xA0\xBD\xED\xB8\x80") << false << QStringLiteral("\\xED\\xA0\\xBD\\xED\\xB8\\x80")
        << false;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false
                                     << QStringLiteral("\\xF4\\x90\\x80\\x80") << false;
    QTest::newRow("byte FF") << QByteArray("\xFF") << false << QStringLiteral("\\xFF") << false;
    QTest::newRow("a NUL byte, which no name can hold")
        << QByteArray("a\0b", 3) << false << QStringLiteral("a\\x00b") << false;
}

void tst_FileNames::carriesANameOnlyWhenItsTextNamesItAgain()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, carried);
    QFETCH(QString, readable);
    QFETCH(bool, carriedInPath);

    QCOMPARE(PlatformFile::CanCarry(name), carried);
    QCOMPARE(PlatformFile::ReadableName(name), readable);

    // In a list of paths a path that is not carried travels as its file URL, which
    // gives its bytes back; any other path is its text.
    const QByteArray path = "/data/" + name;
    QCOMPARE(PlatformFile::CanCarry(path), carriedInPath);
    const QString text = PlatformFile::PathText(path);
    const std::optional<QByteArray> uncarried = PlatformFile::UncarriedPath(text);
    if (carriedInPath) {
        QCOMPARE(text, PlatformFile::DecodeName(path));
        QVERIFY(!uncarried);
    } else {
        QVERIFY2(text.startsWith(QLatin1String("file:///data/")), qPrintable(text));
        QVERIFY(uncarried);
        QCOMPARE(*uncarried, path);
        QCOMPARE(PlatformFile::LocalFilePath(QUrl(text)), path);
    }
}

void tst_FileNames::takesAFileUrlsPathByteForByte_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("percent-encoded Latin-1") << "file:///tmp/caf%E9.txt" << QByteArray("/tmp/caf\xE9.txt");
    QTest::newRow("percent-encoded UTF-8")
        << "file:///tmp/caf%C3%A9.txt" << QByteArray("/tmp/caf\xC3\xA9.txt");
    QTest::newRow("UTF-8 written as text")
        << QString::fromUtf8("file:///tmp/caf\xC3\xA9.txt") << QByteArray("/tmp/caf\xC3\xA9.txt");
    QTest::newRow("space, percent sign and hash")
        << "file:///tmp/a%20b%25c%23d" << QByteArray("/tmp/a b%c#d");
    QTest::newRow("a lone percent sign") << "file:///tmp/100%.txt" << QByteArray("/tmp/100%.txt");
    QTest::newRow("host") << "file://server/share/x%FF" << QByteArray("//server/share/x\xFF");
}

void tst_FileNames::takesAFileUrlsPathByteForByte()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, path);
    QCOMPARE(PlatformFile::LocalFilePath(QUrl(url)), path);
}

void tst_FileNames::cleansAPathWithoutTouchingItsBytes()
{
    QCOMPARE(PlatformFile::CleanPath("/a/./caf\xE9/../d\xC3\xA9j\xE0//x\xFF/"),
             QByteArray("/a/d\xC3\xA9j\xE0/x\xFF"));
    QCOMPARE(PlatformFile::CleanPath("/"), QByteArray("/"));
}

// Every entry keeps its bytes, folders (also through a link) are told from files, and
// a name that is not text is found under its own bytes, not under its text.
void tst_FileNames::readsAFoldersNamesAsBytes()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray folder = PlatformFile::EncodeName(root.path());
    CRawNames names(folder);
    QVERIFY(names.MakeFile("ok.txt"));
    QVERIFY(names.MakeFile("caf\xE9.txt"));
    QVERIFY(names.MakeFile("caf\xEF\xBF\xBD.txt"));
    QVERIFY(names.MakeFolder("sub\xE9"));
    QVERIFY(names.MakeLink("link", "sub\xE9"));
    QVERIFY(names.MakeLink("dangling", "nowhere"));

    std::vector<PlatformFile::CFolderEntry> entries = PlatformFile::ListFolder(folder);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.m_name < b.m_name; });
    QList<QPair<QByteArray, bool>> got;
    for (const PlatformFile::CFolderEntry& entry : entries)
        got.append({entry.m_name, entry.m_bDirectory});
    const QList<QPair<QByteArray, bool>> expected{{"caf\xE9.txt", false}, {"caf\xEF\xBF\xBD.txt", false},
                                                  {"dangling", false},    {"link", true},
                                                  {"ok.txt", false},      {"sub\xE9", true}};
    QCOMPARE(got, expected);

    PlatformFile::CStatus status;
    QVERIFY(PlatformFile::StatusOfPath(folder + "/caf\xE9.txt", status));
    QVERIFY(status.m_bRegular);
    QCOMPARE(status.m_version.m_nSize, quint64(8)); // its own name
    QVERIFY(PlatformFile::StatusOfPath(folder + "/link", status));
    QVERIFY(status.m_bDirectory);
    QVERIFY(!PlatformFile::StatusOfPath(folder + "/dangling", status));
    QVERIFY(PlatformFile::ListFolder(folder + "/missing").empty());
    QVERIFY(PlatformFile::ListFolder(folder + "/ok.txt").empty());
}

QTEST_GUILESS_MAIN(tst_FileNames)
#include "tst_filenames.moc"
