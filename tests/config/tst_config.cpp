// The seven settings in the per-user store: defaults on a first run, what odd stored
// values mean, and what Save leaves behind.
#include "common/CTestHome.h"
#include "config/CConfigData.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

// What the rest of the system (and the user, by hand) sees of the store.
std::unique_ptr<QSettings> Store()
{
    // The organisation and application names give the path KOLV/Tavrenholt File Upload
    // Utility.conf below the config folder, the same file WriteStoreFile writes by hand, so a
    // change of either name has to be made in both places.
    auto store =
        std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
                                    QStringLiteral("Tavrenholt File Upload Utility"));
    // The group stays open on the returned store, so callers use bare key names, and childKeys()
    // lists the keys of [Settings] alone. That is why the tests below can still count seven keys
    // when [Unattended] or [Transfer] holds values too.
    store->beginGroup(QStringLiteral("Settings"));
    return store;
}

void Put(const QString& name, const QVariant& value)
{
    // sync() puts the value into the file before this returns, so a CConfigData loaded next finds
    // it. The tests create their CTestHome before they call this.
    auto store = Store();
    store->setValue(name, value);
    store->sync();
}

// A store file written by hand, as a user or an older version might leave it.
void WriteStoreFile(const CTestHome& home, const QByteArray& settingsLines)
{
    // The lines go in as raw INI text, so spaces in key names must already be written as %20. A
    // failing QVERIFY leaves only this helper; the test is marked as failed but carries on in the
    // caller.
    QVERIFY(QFile::exists(home.WriteFile(QStringLiteral("config/KOLV/Tavrenholt File Upload Utility.conf"),
                                         "[Settings]\n" + settingsLines)));
}

} // namespace

// A test slot runs once for each row its _data partner adds, or once if it has no partner. Apart
// from keepTryingMinutes, each test sets up a CTestHome first.
class tst_Config final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstRunHasDefaults();
    void saveWritesAllSevenValues();
    void storedFlagsCountAsOnWhenNonZero_data();
    void storedFlagsCountAsOnWhenNonZero();
    void blockSizeAdjustsOnlyAtExactlyOne_data();
    void blockSizeAdjustsOnlyAtExactlyOne();
    void textsReadAsStored_data();
    void textsReadAsStored();
    void loadDiscardsUnsavedChanges();
    void handSetLoggingFlagSurvivesSave();
    void textsAndNumbersRoundTrip();
    void saveFailsQuietlyWhenStoreCannotBeWritten();
    void unattendedGroupRoundTripsBesideTheSevenValues();
    void keepTryingMinutes_data();
    void keepTryingMinutes();
    void filesAtOnceRoundTripsBesideTheSevenValues_data();
    void filesAtOnceRoundTripsBesideTheSevenValues();
};

void tst_Config::firstRunHasDefaults()
{
    CTestHome home;
    CConfigData config;
    // With no file to read, Load still returns true: a missing store is a first run, not an error.
    QVERIFY(config.Load());

    QCOMPARE(config.m_serverHostname.GetText(), QStringLiteral("http://"));
    QCOMPARE(config.m_hostnameList.GetText(), QString());
    QCOMPARE(config.m_bRemoveSuccessful.m_number, 0);
    QCOMPARE(config.m_bAutoStart.m_number, 0);
    QCOMPARE(config.m_bAutoAdjustBlockSize.m_number, 1);
    QCOMPARE(config.m_bAutoClose.m_number, 0);
    QCOMPARE(config.m_bEnableLogging.m_number, 0);
    QVERIFY(config.IsAutoAdjustBlockSize());
    QVERIFY(!QFile::exists(home.ConfigFile())); // loading never writes
}

void tst_Config::saveWritesAllSevenValues()
{
    CTestHome home;
    CConfigData config;
    QVERIFY(config.Load());
    // Nothing was changed after Load, so this shows that Save writes defaults as well, instead of
    // leaving out values that were not touched.
    QVERIFY(config.Save());

    auto store = Store();
    QStringList keys = store->childKeys();
    keys.sort();
    QCOMPARE(keys, QStringList({QStringLiteral("Automatically adjust block size"),
                                QStringLiteral("Automatically close the application"),
                                QStringLiteral("Automatically start upload"),
                                QStringLiteral("Enable logging"), QStringLiteral("List of hostnames"),
                                QStringLiteral("Remove successful from the queue"),
                                QStringLiteral("Server hostname")}));
    QCOMPARE(store->value(QStringLiteral("Server hostname")).toString(), QStringLiteral("http://"));
    QCOMPARE(store->value(QStringLiteral("List of hostnames")).toString(), QString());
    QCOMPARE(store->value(QStringLiteral("Remove successful from the queue")).toString(),
             QStringLiteral("0"));
    QCOMPARE(store->value(QStringLiteral("Automatically start upload")).toString(), QStringLiteral("0"));
    QCOMPARE(store->value(QStringLiteral("Automatically adjust block size")).toString(), QStringLiteral("1"));
    QCOMPARE(store->value(QStringLiteral("Automatically close the application")).toString(),
             QStringLiteral("0"));
    QCOMPARE(store->value(QStringLiteral("Enable logging")).toString(), QStringLiteral("0"));

    // Numbers are stored as plain integers, so that they can be edited by hand.
    QFile file(home.ConfigFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // QSettings escapes a space in a key as %20. The line feed after each number rules out a
    // longer value: block%20size=10 or a quoted number would not match.
    QVERIFY2(text.contains("[Settings]\n"), text.constData());
    QVERIFY2(text.contains("block%20size=1\n"), text.constData());
    QVERIFY2(text.contains("Enable%20logging=0\n"), text.constData());
}

void tst_Config::storedFlagsCountAsOnWhenNonZero_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("on");

    QTest::newRow("0") << QVariant(0) << 0 << false;
    QTest::newRow("1") << QVariant(1) << 1 << true;
    QTest::newRow("5") << QVariant(5) << 5 << true;
    QTest::newRow("-1") << QVariant(-1) << -1 << true;
    // 4294967295 is 0xFFFFFFFF: it fits in 32 bits, and the same bits read as a signed int are -1,
    // so the flag is on. The last row is one higher, 4294967296, needs a 33rd bit, and leaves the
    // flag at its default of 0.
    QTest::newRow("all 32 bits set") << QVariant(Q_UINT64_C(4294967295)) << -1 << true;
    // A text that is no whole number leaves the default in place. Here the default is 0, so it
    // looks like a stored 0; the rows of blockSizeAdjustsOnlyAtExactlyOne, where the default is 1,
    // tell the two apart.
    QTest::newRow("not a number") << QVariant(QStringLiteral("yes")) << 0 << false;
    QTest::newRow("fraction") << QVariant(QStringLiteral("1.5")) << 0 << false;
    QTest::newRow("empty") << QVariant(QString()) << 0 << false;
    QTest::newRow("more than 4 bytes") << QVariant(Q_INT64_C(4294967296)) << 0 << false;
}

void tst_Config::storedFlagsCountAsOnWhenNonZero()
{
    QFETCH(QVariant, stored);
    QFETCH(int, number);
    QFETCH(bool, on);

    CTestHome home;
    Put(QStringLiteral("Remove successful from the queue"), stored);
    Put(QStringLiteral("Automatically close the application"), stored);
    CConfigData config;
    QVERIFY(config.Load());

    QCOMPARE(config.m_bRemoveSuccessful.m_number, number);
    QCOMPARE(config.m_bRemoveSuccessful.IsOn(), on);
    QCOMPARE(config.m_bAutoClose.IsOn(), on);
    QCOMPARE(config.m_bAutoStart.m_number, 0); // neighbours keep their defaults
}

// IsAutoAdjustBlockSize() asks for exactly 1, unlike IsOn(), which accepts any non-zero number. A
// stored 5 therefore turns on the flags of the test above but leaves block size adjustment off,
// while the number itself is still kept as 5.
void tst_Config::blockSizeAdjustsOnlyAtExactlyOne_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("adjust");

    QTest::newRow("1") << QVariant(1) << 1 << true;
    QTest::newRow("0") << QVariant(0) << 0 << false;
    QTest::newRow("2") << QVariant(2) << 2 << false;
    QTest::newRow("5") << QVariant(5) << 5 << false;
    QTest::newRow("-1") << QVariant(-1) << -1 << false;
    QTest::newRow("not a number keeps default") << QVariant(QStringLiteral("abc")) << 1 << true;
    // 8589934593 is 2 to the power of 33 plus 1, more than 32 bits can hold, so the value is
    // passed over and the default of 1 stays.
    QTest::newRow("too wide keeps default") << QVariant(Q_INT64_C(8589934593)) << 1 << true;
}

void tst_Config::blockSizeAdjustsOnlyAtExactlyOne()
{
    QFETCH(QVariant, stored);
    QFETCH(int, number);
    QFETCH(bool, adjust);

    CTestHome home;
    Put(QStringLiteral("Automatically adjust block size"), stored);
    CConfigData config;
    QVERIFY(config.Load());

    QCOMPARE(config.m_bAutoAdjustBlockSize.m_number, number);
    QCOMPARE(config.IsAutoAdjustBlockSize(), adjust);
}

void tst_Config::textsReadAsStored_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("text");

    // The list keeps its separators as stored; splitting it is the reader's business.
    // (Unquoted, a ";" would start a comment in this file format.)
    QTest::newRow("odd separators") << QByteArray("List%20of%20hostnames=\";;A;;B\"") << ";;A;;B";
    QTest::newRow("quoted") << QByteArray("List%20of%20hostnames=\"A;B;\"") << "A;B;";
    // QSettings parses an unquoted a,b as a list of two strings. The expected text demands that
    // the parts are joined with a comma again, so a list typed by hand without quotes is not lost.
    QTest::newRow("bare commas") << QByteArray("List%20of%20hostnames=a,b") << "a,b";
    // The file holds a backslash and a 0 here, which QSettings turns into a zero character. Text
    // ends at the first one, so abc, zero, def reads as abc in the next row.
    QTest::newRow("terminating zero") << QByteArray("List%20of%20hostnames=\"abc\\0\"") << "abc";
    QTest::newRow("text after a zero") << QByteArray("List%20of%20hostnames=\"abc\\0def\"") << "abc";
    QTest::newRow("digits") << QByteArray("List%20of%20hostnames=12345") << "12345";
    QTest::newRow("empty") << QByteArray("List%20of%20hostnames=") << "";
}

void tst_Config::textsReadAsStored()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, text);

    CTestHome home;
    WriteStoreFile(home, line + '\n');
    CConfigData config;
    QVERIFY(config.Load());

    QCOMPARE(config.m_hostnameList.GetText(), text);
    QCOMPARE(config.m_serverHostname.GetText(), QStringLiteral("http://"));
}

void tst_Config::loadDiscardsUnsavedChanges()
{
    CTestHome home;
    Put(QStringLiteral("Automatically start upload"), 1);
    CConfigData config;
    QVERIFY(config.Load());
    config.m_bAutoStart.SetNumber(0);
    config.m_bAutoClose.SetNumber(1);
    config.m_serverHostname.SetText(QStringLiteral("http://changed"));

    // The store holds just the auto start flag. The other two changed values have no key there, so
    // this second Load has to reset them to their defaults and not merely overwrite what it finds.
    QVERIFY(config.Load());

    QCOMPARE(config.m_bAutoStart.m_number, 1);
    QCOMPARE(config.m_bAutoClose.m_number, 0);
    QCOMPARE(config.m_serverHostname.GetText(), QStringLiteral("http://"));
}

void tst_Config::handSetLoggingFlagSurvivesSave()
{
    CTestHome home;
    Put(QStringLiteral("Enable logging"), 3);
    CConfigData config;
    QVERIFY(config.Load());
    QVERIFY(config.m_bEnableLogging.IsOn());

    QVERIFY(config.Save());

    QCOMPARE(Store()->value(QStringLiteral("Enable logging")).toInt(), 3);
}

void tst_Config::textsAndNumbersRoundTrip()
{
    CTestHome home;
    {
        CConfigData config;
        // The comma, semicolon and quotes have a meaning of their own in an INI file, and one
        // letter lies outside ASCII, so this text shows whether all of them survive writing and
        // reading.
        config.m_serverHostname.SetText(QStringLiteral("http://server, \u00fcber = 1; \"two\""));
        config.m_hostnameList.SetText(QStringLiteral("A;B;"));
        config.m_bRemoveSuccessful.SetNumber(1);
        config.m_bAutoStart.SetNumber(-7);
        config.m_bAutoAdjustBlockSize.SetNumber(0);
        config.m_bAutoClose.SetNumber(2147483647);
        QVERIFY(config.Save());
    }
    CConfigData config;
    QVERIFY(config.Load());

    QCOMPARE(config.m_serverHostname.GetText(), QStringLiteral("http://server, \u00fcber = 1; \"two\""));
    QCOMPARE(config.m_hostnameList.GetText(), QStringLiteral("A;B;"));
    QCOMPARE(config.m_bRemoveSuccessful.m_number, 1);
    QCOMPARE(config.m_bAutoStart.m_number, -7);
    QCOMPARE(config.m_bAutoAdjustBlockSize.m_number, 0);
    QCOMPARE(config.m_bAutoClose.m_number, 2147483647);
    QCOMPARE(config.m_bEnableLogging.m_number, 0);
}

// The settings of runs left alone live in a group of their own: written and read back,
// with the design's seven values and their bytes in "Settings" as they always were.
void tst_Config::unattendedGroupRoundTripsBesideTheSevenValues()
{
    CTestHome home;
    WriteStoreFile(home, "Server%20hostname=http://a.example\nEnable%20logging=1\n");
    QByteArray designLines;
    {
        CConfigData config;
        QVERIFY(config.Load());
        QVERIFY(!config.m_bKeepTrying.IsOn());
        QCOMPARE(config.m_nKeepTryingMinutes.m_number, 30);
        QVERIFY(!config.m_bKeepAwake.IsOn());
        QVERIFY(config.Save());
        QFile file(home.ConfigFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        designLines = file.readAll();
        // The reference is taken from the file after a first Save, not from the lines written by
        // hand, because Save also adds the keys those lines lack. Cutting at the group header
        // leaves the bytes of [Settings].
        designLines = designLines.left(designLines.indexOf("\n[Unattended]"));
        config.m_bKeepTrying.SetNumber(1);
        config.m_nKeepTryingMinutes.SetNumber(90);
        config.m_bKeepAwake.SetNumber(1);
        QVERIFY(config.Save());
    }
    QFile file(home.ConfigFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.startsWith(designLines + "\n[Unattended]\n"), text.constData());
    QVERIFY2(text.contains("Keep%20trying%20when%20the%20connection%20fails=1\n"), text.constData());
    QVERIFY2(text.contains("Minutes%20to%20keep%20trying=90\n"), text.constData());
    QVERIFY2(text.contains("Keep%20the%20computer%20awake%20while%20uploading=1\n"), text.constData());
    CConfigData config;
    QVERIFY(config.Load());
    QCOMPARE(config.KeepTryingMinutes(), 90);
    QVERIFY(config.m_bKeepAwake.IsOn());
    QCOMPARE(config.m_serverHostname.GetText(), QStringLiteral("http://a.example"));
    QCOMPARE(config.m_bEnableLogging.m_number, 1);
    auto store = Store();
    QCOMPARE(store->childKeys().size(), 7);
}

void tst_Config::keepTryingMinutes_data()
{
    QTest::addColumn<int>("keepTrying");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("effective");
    QTest::newRow("off") << 0 << 30 << 0;
    QTest::newRow("on, 30") << 1 << 30 << 30;
    QTest::newRow("on, 0") << 1 << 0 << 0;
    QTest::newRow("on, negative") << 1 << -4 << 0;
    // A week is 7 * 24 * 60 = 10080 minutes and is the upper limit, so 100000 comes out as 10080.
    // Negative minutes are raised to 0, and with the switch off the result is 0 even though 30 is
    // set.
    QTest::newRow("on, beyond a week") << 1 << 100000 << 7 * 24 * 60;
}

void tst_Config::keepTryingMinutes()
{
    QFETCH(int, keepTrying);
    QFETCH(int, minutes);
    CConfigData config;
    config.m_bKeepTrying.SetNumber(keepTrying);
    config.m_nKeepTryingMinutes.SetNumber(minutes);
    QTEST(config.KeepTryingMinutes(), "effective");
}

void tst_Config::saveFailsQuietlyWhenStoreCannotBeWritten()
{
    CTestHome home;
    // A plain file where the company's folder should be: nothing can be created below it.
    home.WriteFile(QStringLiteral("config/KOLV"), "not a folder");
    CConfigData config;
    // Load is not troubled by the blocked folder: it finds nothing and falls back to the defaults,
    // as on a first run. Save is the one to report the problem, through its return value.
    QVERIFY(config.Load());
    QCOMPARE(config.m_bAutoAdjustBlockSize.m_number, 1);
    config.m_bAutoStart.SetNumber(1);

    QVERIFY(!config.Save());

    QVERIFY(!QFile::exists(home.ConfigFile()));
}

// The tests need no display, so a QCoreApplication is enough. The moc include belongs here because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_Config)
#include "tst_config.moc"

void tst_Config::filesAtOnceRoundTripsBesideTheSevenValues_data()
{
    QTest::addColumn<QByteArray>("stored"); // the line in [Transfer], empty for none
    QTest::addColumn<int>("filesAtOnce");
    QTest::newRow("not stored: one at a time") << QByteArray() << 1;
    QTest::newRow("four") << QByteArray("Files%20at%20once=4\n") << 4;
    QTest::newRow("eight, the most") << QByteArray("Files%20at%20once=8\n") << 8;
    // Numbers outside 1 to 8 fall back to 1 and are not moved to the nearest limit: 9 gives 1, not
    // 8. KeepTryingMinutes() differs, since it cuts a number that is too large down to its limit.
    QTest::newRow("nine: too many") << QByteArray("Files%20at%20once=9\n") << 1;
    QTest::newRow("zero") << QByteArray("Files%20at%20once=0\n") << 1;
    QTest::newRow("negative") << QByteArray("Files%20at%20once=-2\n") << 1;
    QTest::newRow("no number") << QByteArray("Files%20at%20once=many\n") << 1;
}

// "Files at once" lives in [Transfer] beside the bandwidth limit; the design's group
// keeps its seven values, byte for byte.
void tst_Config::filesAtOnceRoundTripsBesideTheSevenValues()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, filesAtOnce);
    CTestHome home;
    // Block size adjustment is stored as 0, the opposite of its default, so the check at the end
    // can tell a kept value from a default.
    const QByteArray design =
        "Server%20hostname=http://a.example\nEnable%20logging=1\nAutomatically%20adjust%20block%20size=0\n";
    WriteStoreFile(home, design + "\n[Transfer]\nBandwidth%20limit=2M\n" + stored);
    QByteArray designLines;
    {
        CConfigData config;
        QVERIFY(config.Load());
        QCOMPARE(config.FilesAtOnce(), filesAtOnce);
        QVERIFY(config.Save());
        QFile file(home.ConfigFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        designLines = file.readAll();
        designLines = designLines.left(designLines.indexOf("\n[Transfer]"));
        // 6 appears in no row, so the checks below cannot be met by the value that was loaded.
        config.m_nFilesAtOnce.SetNumber(6);
        QVERIFY(config.Save());
    }
    QFile file(home.ConfigFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.startsWith(designLines + "\n[Transfer]\n"), text.constData());
    QVERIFY2(text.contains("Files%20at%20once=6\n"), text.constData());
    QVERIFY2(text.contains("Bandwidth%20limit=2M\n"), text.constData());
    CConfigData config;
    QVERIFY(config.Load());
    QCOMPARE(config.FilesAtOnce(), 6);
    QCOMPARE(config.m_serverHostname.GetText(), QStringLiteral("http://a.example"));
    QCOMPARE(config.m_bEnableLogging.m_number, 1);
    QCOMPARE(config.m_bAutoAdjustBlockSize.m_number, 0);
    QCOMPARE(Store()->childKeys().size(), 7);
}
