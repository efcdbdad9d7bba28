// The log reads the same on every machine: under a German user interface its lines,
// level prefixes and messages are the English texts, byte for byte.
#include "strings/StringIds.h"
#include "log/CLogger.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// The German language set in initTestCase stays on for every row of logStaysEnglish, so each row
// writes its line while the window texts are German.
class tst_LogLanguage final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void logStaysEnglish_data();
    void logStaysEnglish();
};

void tst_LogLanguage::initTestCase()
{
    QbexSetUiLanguage(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(QbexUiLanguage(), QStringLiteral("de"));
    QCOMPARE(QbexString(IDS_BUTTON_RESUME), QStringLiteral("Fortsetzen")); // the window is German
}

void tst_LogLanguage::cleanupTestCase()
{
    QbexSetUiLanguage(QLocale::c());
}

// Each expected line starts with the tab that follows the time stamp, then comes the level prefix,
// a tab, the text and CR LF; logStaysEnglish cuts off only the stamp's 19 characters.
void tst_LogLanguage::logStaysEnglish_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("id");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("start") << int(levelInfo) << int(IDS_LOG_STARTED) << QVariantList{}
                           << QByteArray("\tInfo:\t ---- Application started ----\r\n");
    QTest::newRow("warning prefix") << int(levelWarning) << int(IDS_LOG_NO_QUEUE) << QVariantList{}
                                    << QByteArray("\tWarning:\tNo queue found.\r\n");
    QTest::newRow("arguments filled")
        << int(levelInfo) << int(IDS_LOG_SENDING_FILE) << QVariantList{QStringLiteral("a.txt"), 1000u, 500u}
        << QByteArray("\tInfo:\tSending file 'a.txt' (1000 bytes total, starting at byte 500).\r\n");
    QTest::newRow("error prefix")
        << int(levelError) << int(IDS_LOG_NAVIGATE_ERROR) << QVariantList{404}
        << QByteArray("\tERROR:\tReceived an error (code 404) in CInternetLayer::OnNavigateError().\r\n");
    QTest::newRow("crash and its empty line")
        << int(levelCrash) << int(IDS_LOG_UNHANDLED) << QVariantList{}
        << QByteArray("\tCRASH:\tUnhandled exception. Closing the application.\r\n\r\n");
}

void tst_LogLanguage::logStaysEnglish()
{
    QFETCH(int, level);
    QFETCH(int, id);
    QFETCH(QVariantList, args);
    QFETCH(QByteArray, line);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("applog.txt"));
    CLogger logger;
    QVERIFY(logger.Open(path, [] { return true; }));
    // Log takes its values one by one, so the list is spread by its size. The rows hold 0, 1 or 3
    // values; a row with another number would log the text without its arguments.
    if (args.size() == 3)
        logger.Log(level, id, args[0], args[1], args[2]);
    else if (args.size() == 1)
        logger.Log(level, id, args[0]);
    else
        logger.Log(level, id);
    // Closed before the file is read back, so the comparison does not depend on anything the
    // logger still holds.
    logger.Close();

    QFile file(path);
    // Opened without QIODevice::Text, so that the CR LF line ends are compared as they were
    // written.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t"));
    QVERIFY2(stamp.match(QString::fromUtf8(content)).hasMatch(), content.constData());
    // The date takes 10 characters, the space 1 and the time 8, so mid(19) begins at the tab that
    // each expected line begins with.
    QCOMPARE(content.mid(19), line);
}

QTEST_GUILESS_MAIN(tst_LogLanguage)
#include "tst_loglanguage.moc"
