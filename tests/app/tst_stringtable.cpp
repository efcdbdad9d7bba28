// The string table and the printf-style filling of its placeholders: every text the
// user and the log see passes through here.
#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <QtTest>

#include <limits>

// Looks up texts by id and fills their placeholders, comparing each result with an exact expected
// string except for the help address, which is checked in parts. Qt Test runs a slot ending in
// _data first and then calls the slot of the same name once per row, so the column names and types
// must agree with the QFETCH lines. The tests share no state and can run in any order.
class tst_StringTable final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsEntriesWithEscapes_data();
    void readsEntriesWithEscapes();
    void unknownIdGivesEmptyText();
    void helpAddressHasItsHostFilledIn();
    void fillsPlaceholders_data();
    void fillsPlaceholders();
    void argumentsAreNeverReadAsFormats();
};

void tst_StringTable::readsEntriesWithEscapes_data()
{
    // Streamed values must have exactly the column's type, which is why the ids are cast to int.
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << int(IDS_LOG_NO_QUEUE) << "No queue found.";
    QTest::newRow("leading space kept") << int(IDS_LOG_STARTED) << " ---- Application started ----";
    QTest::newRow("trailing line feed") << int(IDS_LOG_CLOSED) << " ---- Application closed ----\n";
    // A plain lookup fills nothing in, so the placeholders come back as they stand in the table.
    QTest::newRow("tabs and line feed") << int(IDS_LOG_LINE) << "%s\t%s\t%s\n";
    QTest::newRow("line feeds and tabs")
        << int(IDS_SERVER_INFO)
        << "The server is available and operational!\n\nThe additional information:\n\n"
           "Server name:\t%s\nProtocol version:\t%s";
    QTest::newRow("single quotes") << int(IDS_NAVIGATION_ERROR)
                                   << "The error %i occurred while navigating to the following URL: '%s'.";
    QTest::newRow("file error without full stop") << int(IDS_FILE_ERROR_BASE + 9) << "Seek failed on %1";
    QTest::newRow("level prefix") << int(IDS_LOG_PREFIX_BASE + 3) << "ERROR:";
    QTest::newRow("dialog text") << TemplateText(102, 0) << "Tavrenholt File Upload Utility";
}

void tst_StringTable::readsEntriesWithEscapes()
{
    QFETCH(int, id);
    QFETCH(QString, text);
    QCOMPARE(QbexString(id), text);
}

// An unknown id gives an empty text even when arguments come with it. QCOMPARE treats a null and
// an empty QString as equal, so either would pass.
void tst_StringTable::unknownIdGivesEmptyText()
{
    QCOMPARE(QbexString(1), QString());
    QCOMPARE(QbexFormatId(99999, 5), QString());
}

void tst_StringTable::helpAddressHasItsHostFilledIn()
{
    const QString url = QbexString(IDS_HELP_URL);
    // A remaining @ would mean that the host was not put in. The host itself is not compared, and
    // "http" also matches an https address.
    QVERIFY2(!url.contains(u'@'), qPrintable(url));
    QVERIFY2(url.endsWith(QLatin1String("/onlinehelp/qbex_help.php")), qPrintable(url));
    QVERIFY2(url.startsWith(QLatin1String("http")), qPrintable(url));
}

void tst_StringTable::fillsPlaceholders_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("text");

    // Above 4294967295, so a value cut to 32 bits would show as 705032704.
    const quint64 big = Q_UINT64_C(5000000000);
    QTest::newRow("text") << "[%s]" << QVariantList{QStringLiteral("abc")} << "[abc]";
    QTest::newRow("signed") << "%i %d" << QVariantList{-12, 34} << "-12 34";
    // Above 2147483647: read as a signed 32-bit number it would print as -294967296.
    QTest::newRow("long unsigned") << "%lu bytes" << QVariantList{quint32(4000000000u)} << "4000000000 bytes";
    QTest::newRow("64-bit unsigned") << "%I64u s" << QVariantList{big} << "5000000000 s";
    QTest::newRow("largest 64-bit") << "%I64u" << QVariantList{std::numeric_limits<quint64>::max()}
                                    << "18446744073709551615";
    // The second number is hundredths: without the zero, 1.07 KB would read as 1.7 KB.
    QTest::newRow("two digits with zero")
        << "%s.%02I64d KB" << QVariantList{QStringLiteral("1"), qint64(7)} << "1.07 KB";
    QTest::newRow("two digits without padding") << "%02I64d" << QVariantList{qint64(50)} << "50";
    // The width of 5 counts the sign, and the zeros go between it and the digits.
    QTest::newRow("negative zero padded") << "%05d" << QVariantList{-42} << "-0042";
    QTest::newRow("left aligned") << "[%-4s]" << QVariantList{QStringLiteral("ab")} << "[ab  ]";
    QTest::newRow("right aligned") << "[%4s]" << QVariantList{QStringLiteral("ab")} << "[  ab]";
    QTest::newRow("precision cuts text") << "%.2s" << QVariantList{QStringLiteral("abcdef")} << "ab";
    QTest::newRow("hex") << "%x %X" << QVariantList{255, 255} << "ff FF";
    QTest::newRow("percent sign") << "100%% of %s" << QVariantList{QStringLiteral("x")} << "100% of x";
    QTest::newRow("missing text argument") << "[%s]" << QVariantList{} << "[]";
    QTest::newRow("missing number argument") << "[%i]" << QVariantList{} << "[0]";
    QTest::newRow("surplus argument ignored")
        << "%s" << QVariantList{QStringLiteral("a"), QStringLiteral("b")} << "a";
    // The 1 could be taken for a field width, but no conversion follows it, so the text must stay
    // unchanged.
    QTest::newRow("path placeholder kept") << "%1 was not found." << QVariantList{} << "%1 was not found.";
    QTest::newRow("lone percent at end") << "50%" << QVariantList{} << "50%";
}

void tst_StringTable::fillsPlaceholders()
{
    QFETCH(QString, format);
    QFETCH(QVariantList, args);
    QFETCH(QString, text);

    QString result;
    // The arguments are passed as a braced list, so each count needs its own call. Rows may hold
    // two at most; a third would be dropped here unnoticed.
    switch (args.size()) {
    case 0:
        result = QbexFormat(format, {});
        break;
    case 1:
        result = QbexFormat(format, {args[0]});
        break;
    default:
        result = QbexFormat(format, {args[0], args[1]});
        break;
    }
    QCOMPARE(result, text);
}

// Filling must be a single pass: scanning the result again would turn the inserted %s into nothing
// and %i into 0, as for missing arguments.
void tst_StringTable::argumentsAreNeverReadAsFormats()
{
    // A server's message or a file name may hold % signs of its own.
    QCOMPARE(QbexFormatId(IDS_SERVER_ERROR, QStringLiteral("quota 100% %s %i")),
             QStringLiteral("The server has returned an error.\n\nquota 100% %s %i"));
}

QTEST_GUILESS_MAIN(tst_StringTable)
#include "tst_stringtable.moc"
