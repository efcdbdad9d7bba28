// Byte counts and rates as the user reads them: powers of 1024, comma groups,
// two truncated decimals, ".00" dropped.
#include "queue/SizeFormat.h"

#include <QLocale>
#include <QtTest>

#include <limits>

// Checks FormatThousands and FormatSize against literal texts, with and without a locale argument.
// The work is done in pairs: a _data slot fills a table, and Qt Test runs the slot of the same
// name once for each row, which fetches its columns by name. The tests share no state, so a new
// case is just one more row. Column types given to addColumn must match those in QFETCH, which is
// why the numbers are wrapped in quint64.
class tst_SizeFormat final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void groupsThousandsFromTheRight_data();
    void groupsThousandsFromTheRight();
    void picksUnitAndTruncatesHundredths_data();
    void picksUnitAndTruncatesHundredths();
    void followsTheLocalesMarks_data();
    void followsTheLocalesMarks();
};

void tst_SizeFormat::groupsThousandsFromTheRight_data()
{
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << quint64(0) << "0";
    QTest::newRow("three digits") << quint64(999) << "999";
    QTest::newRow("four digits") << quint64(1000) << "1,000";
    QTest::newRow("six digits") << quint64(123456) << "123,456";
    QTest::newRow("seven digits") << quint64(1234567) << "1,234,567";
    // Twenty digits, so the leftmost group has two digits and gets no comma before it.
    QTest::newRow("largest value") << std::numeric_limits<quint64>::max() << "18,446,744,073,709,551,615";
}

void tst_SizeFormat::groupsThousandsFromTheRight()
{
    QFETCH(quint64, value);
    QFETCH(QString, text);
    QCOMPARE(FormatThousands(value), text);
}

void tst_SizeFormat::picksUnitAndTruncatesHundredths_data()
{
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing") << quint64(0) << "0 B";
    QTest::newRow("bytes with a comma group") << quint64(1023) << "1,023 B";
    QTest::newRow("exactly one KB") << quint64(1024) << "1 KB";
    QTest::newRow("hundredths truncated") << quint64(1100) << "1.07 KB";
    // 512 of 1024 bytes left over give 50 hundredths; the zero stays, as the fraction is dropped
    // only when both digits are zero.
    QTest::newRow("trailing zero of hundredths stays") << quint64(1536) << "1.50 KB";
    // 10 bytes over one KB: 10 * 100 / 1024 is 0 in whole numbers, so no fraction is shown. One
    // byte more gives 1100 / 1024 = 1, the next row's ".01".
    QTest::newRow("fraction truncated to zero is dropped") << quint64(1034) << "1 KB";
    QTest::newRow("hundredths get a leading zero") << quint64(1035) << "1.01 KB";
    // The rest of 1023 bytes gives 99 hundredths. Rounding would show 1,024 KB for a size still
    // below one MB.
    QTest::newRow("just below one MB") << quint64(1048575) << "1,023.99 KB";
    QTest::newRow("exactly one MB") << quint64(1048576) << "1 MB";
    QTest::newRow("megabytes") << quint64(123456789) << "117.73 MB";
    QTest::newRow("just below one GB") << quint64(1073741823) << "1,023.99 MB";
    QTest::newRow("gigabytes") << quint64(5000000000) << "4.65 GB";
    QTest::newRow("a thousand GB") << quint64(1073741824000) << "1,000 GB";
    // GB is the largest unit, so from here on the whole part just grows and needs its own groups.
    QTest::newRow("one TB stays in GB") << quint64(1099511627776) << "1,024 GB";
    // value * 100 does not fit 64 bits here; the hundredths must still come out right.
    QTest::newRow("largest value") << std::numeric_limits<quint64>::max() << "17,179,869,183.99 GB";
}

void tst_SizeFormat::picksUnitAndTruncatesHundredths()
{
    QFETCH(quint64, value);
    QFETCH(QString, text);
    QCOMPARE(FormatSize(value), text);
}

// The window's figures in the user's language; the C and English locales keep the texts
// above, and the log keeps them in every language.
void tst_SizeFormat::followsTheLocalesMarks_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("count");
    const QLocale german(QLocale::German, QLocale::Germany);
    // 13 * 1024 is 13312; the 31 bytes left give 3 hundredths, padded to "03". German swaps the
    // two marks.
    QTest::newRow("German KB") << german << quint64(13343) << "13,03 KB"
                               << "13.343";
    QTest::newRow("German, groups and decimals") << german << quint64(1048575) << "1.023,99 KB"
                                                 << "1.048.575";
    QTest::newRow("German bytes") << german << quint64(2024) << "1,97 KB"
                                  << "2.024";
    QTest::newRow("C") << QLocale::c() << quint64(1048575) << "1,023.99 KB"
                       << "1,048,575";
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << quint64(13343)
                             << "13.03 KB"
                             << "13,343";
}

void tst_SizeFormat::followsTheLocalesMarks()
{
    QFETCH(QLocale, locale);
    QFETCH(quint64, value);
    // QTEST compares with the current row's column of that name, so the expected texts need no
    // QFETCH.
    QTEST(FormatSize(value, locale), "size");
    QTEST(FormatThousands(value, locale), "count");
}

QTEST_GUILESS_MAIN(tst_SizeFormat)
#include "tst_sizeformat.moc"
