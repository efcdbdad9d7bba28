// The activity log as it lands on disk: one line per event, local time stamp, tab,
// level prefix, tab, message, CR LF; written only while "Enable logging" is on.
#include "strings/StringIds.h"
#include "config/CConfigValue.h"
#include "log/CLogger.h"
#include "protocol/CRequest.h"
#include "protocol/CResponse.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as empty, so a test that expects no file has to ask
// QFile::exists() instead.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The log with every time stamp replaced by "T", after checking that each one is the
// local time of a moment between from and to.
QByteArray WithoutStamps(const QByteArray& content, const QDateTime& from, const QDateTime& to)
{
    // A stamp counts only at the start of the content or straight after CR LF, and with a tab
    // behind it, so a date inside a message stays as it is.
    static const QRegularExpression stamp(
        QStringLiteral("(^|\\r\\n)(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\t"));
    QString text = QString::fromUtf8(content);
    QString out;
    qsizetype done = 0;
    for (auto it = stamp.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QDateTime when =
            QDateTime::fromString(match.captured(2), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // secsTo() drops fractions, which the stamp lacks as well: if from is 10:00:05.900 and the
        // stamp says 10:00:05, the difference of 0.9 seconds counts as 0 and the stamp passes.
        if (!when.isValid() || when.secsTo(from) > 0 || to.secsTo(when) > 0) {
            qWarning("time stamp %s outside %s .. %s", qPrintable(match.captured(2)),
                     qPrintable(from.toString(Qt::ISODate)), qPrintable(to.toString(Qt::ISODate)));
            // No test expects this text, so the caller's comparison fails and the warning tells
            // why.
            return "bad time stamp";
        }
        // Group 2 is the stamp without the CR LF matched ahead of it, so copying up to its start
        // keeps the line end. done then moves past the tab, which the "T\t" puts back.
        out += text.mid(done, match.capturedStart(2) - done) + QLatin1String("T\t");
        done = match.capturedEnd(0);
    }
    out += text.mid(done);
    return out.toUtf8();
}

// The log's switch, read from a setting as the application's is.
std::function<bool()> Switch(const CConfigValue& setting)
{
    // Holds a reference, so a later SetNumber() shows at the next call; the setting must therefore
    // outlive the logger that asks it.
    return [&setting] { return setting.IsOn(); };
}

// One log file in a folder of its own, with its own "Enable logging" setting.
struct CLogFixture
{
    // Members are destroyed in reverse order, so the logger goes first, before the setting its
    // switch refers to and the folder its file lies in.
    QTemporaryDir dir;
    CConfigValue enabled{1};
    CLogger logger;
    // Set when the fixture is built, before anything is logged, so it is the lower bound for the
    // stamps.
    QDateTime from = QDateTime::currentDateTime();

    [[nodiscard]] QString Path() const { return dir.filePath(QStringLiteral("applog.txt")); }
    bool Open() { return logger.Open(Path(), Switch(enabled)); }
    // The file's bytes after the logger has closed it, time stamps as "T".
    QByteArray Content()
    {
        // The logger stays closed afterwards, so this is the last step of a test.
        logger.Close();
        return WithoutStamps(ReadAll(Path()), from, QDateTime::currentDateTime());
    }
};

} // namespace

class tst_Logger final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesLevelPrefixBetweenTabs_data();
    void writesLevelPrefixBetweenTabs();
    void debugLevelWritesNothing();
    void messageWithOwnLineFeedIsFollowedByEmptyLine();
    void lineFeedsInsideMessageReachDiskAsCrLf();
    void fillsMessageArguments();
    void writesTextInLocalEncoding();
    void requestDumpIsWrittenLiterally();
    void responseDumpIsWrittenLiterally();
    void loggingOffCreatesNoFile();
    void settingIsReadAgainForEveryLine();
    void appendsToExistingLog();
    void unopenableLogIsSilent();
    void secondWriterIsKeptOutButReadersAreNot();
    void linesReachTheFileAsTheyAreWritten();
};

void tst_Logger::writesLevelPrefixBetweenTabs_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("info") << int(levelInfo) << QByteArray("T\tInfo:\tNo queue found.\r\n");
    QTest::newRow("warning") << int(levelWarning) << QByteArray("T\tWarning:\tNo queue found.\r\n");
    QTest::newRow("error") << int(levelError) << QByteArray("T\tERROR:\tNo queue found.\r\n");
    QTest::newRow("crash") << int(levelCrash) << QByteArray("T\tCRASH:\tNo queue found.\r\n");
    // An unknown level leaves the prefix empty but keeps both tabs, so the message stays in the
    // third column.
    QTest::newRow("level 7") << 7 << QByteArray("T\t\tNo queue found.\r\n");
    QTest::newRow("level -1") << -1 << QByteArray("T\t\tNo queue found.\r\n");
}

void tst_Logger::writesLevelPrefixBetweenTabs()
{
    QFETCH(int, level);
    QFETCH(QByteArray, line);

    CLogFixture log;
    QVERIFY(log.Open());
    log.logger.Log(level, IDS_LOG_NO_QUEUE);
    QCOMPARE(log.Content(), line);
}

void tst_Logger::debugLevelWritesNothing()
{
    CLogFixture log;
    QVERIFY(log.Open());
    log.logger.Log(levelDebug, IDS_LOG_NO_QUEUE);
    log.logger.LogText(levelDebug, QStringLiteral("text"));
    CRequest request(QStringLiteral("http://127.0.0.1"), QStringLiteral("/x"));
    log.logger.LogDump(levelDebug, request);
    log.logger.LogDump(levelDebug, CResponse());
    // An info line follows to show that the log was working and that the four calls above were
    // dropped for their level.
    log.logger.Log(levelInfo, IDS_LOG_NO_QUEUE);
    QCOMPARE(log.Content(), QByteArray("T\tInfo:\tNo queue found.\r\n"));
}

void tst_Logger::messageWithOwnLineFeedIsFollowedByEmptyLine()
{
    CLogFixture log;
    QVERIFY(log.Open());
    log.logger.Log(levelInfo, IDS_LOG_STARTED);
    log.logger.Log(levelInfo, IDS_LOG_CLOSED);
    log.logger.Log(levelCrash, IDS_LOG_UNHANDLED);
    // The texts for closing and for the unhandled exception end in a line feed of their own, and
    // the logger adds its line end after it, hence the doubled CR LF. The text for starting has
    // none.
    QCOMPARE(log.Content(), QByteArray("T\tInfo:\t ---- Application started ----\r\n"
                                       "T\tInfo:\t ---- Application closed ----\r\n\r\n"
                                       "T\tCRASH:\tUnhandled exception. Closing the application.\r\n\r\n"));
}

void tst_Logger::lineFeedsInsideMessageReachDiskAsCrLf()
{
    CLogFixture log;
    QVERIFY(log.Open());
    log.logger.LogText(levelError, QStringLiteral("first\nsecond"));
    QCOMPARE(log.Content(), QByteArray("T\tERROR:\tfirst\r\nsecond\r\n"));
}

void tst_Logger::fillsMessageArguments()
{
    CLogFixture log;
    QVERIFY(log.Open());
    // 4000000000 is above 2147483647, the largest signed 32-bit number, so the size must be
    // printed as a wider or unsigned value.
    log.logger.Log(levelInfo, IDS_LOG_SENDING_FILE, QStringLiteral("a b.txt"), quint64(4000000000u),
                   quint64(4));
    log.logger.Log(levelError, IDS_LOG_NAVIGATE_ERROR, qint32(-3));
    log.logger.LogText(levelWarning, QStringLiteral("%s=%i, 100%%"), QStringLiteral("n"), 5);
    QCOMPARE(log.Content(),
             QByteArray("T\tInfo:\tSending file 'a b.txt' (4000000000 bytes total, starting at byte 4).\r\n"
                        "T\tERROR:\tReceived an error (code -3) in CInternetLayer::OnNavigateError().\r\n"
                        "T\tWarning:\tn=5, 100%\r\n"));
}

void tst_Logger::writesTextInLocalEncoding()
{
    CLogFixture log;
    QVERIFY(log.Open());
    const QString name = QStringLiteral("Gr\u00fc\u00dfe.txt");
    log.logger.Log(levelInfo, IDS_LOG_SENDING_FILE, name, quint64(1), quint64(0));
    QCOMPARE(log.Content(),
             "T\tInfo:\tSending file '" + name.toLocal8Bit() + "' (1 bytes total, starting at byte 0).\r\n");
}

void tst_Logger::requestDumpIsWrittenLiterally()
{
    CLogFixture log;
    QVERIFY(log.Open());
    CRequest request(QStringLiteral("http://127.0.0.1"), QStringLiteral("/x"));
    request.AddField(QStringLiteral("filename"), QStringLiteral("100% %s %i.txt"));
    const QString dump = request.Dump();
    QVERIFY2(dump.contains(QLatin1String("100% %s %i.txt")), qPrintable(dump));

    log.logger.LogDump(levelInfo, request);

    QCOMPARE(log.Content(), "T\tInfo:\t" + dump.toLocal8Bit() + "\r\n");
}

void tst_Logger::responseDumpIsWrittenLiterally()
{
    CLogFixture log;
    QVERIFY(log.Open());
    CResponse response;
    // LogText() would turn %% into a single % and look for an argument to fill %d; LogDump() has
    // to leave both as they are.
    response.m_fields.SetAt(QStringLiteral("message"), QStringLiteral("quota at 100%% %d"));
    const QString dump = response.Dump();
    QVERIFY2(dump.contains(QLatin1String("quota at 100%% %d")), qPrintable(dump));

    log.logger.LogDump(levelError, response);

    QCOMPARE(log.Content(), "T\tERROR:\t" + dump.toLocal8Bit() + "\r\n");
}

void tst_Logger::loggingOffCreatesNoFile()
{
    CLogFixture log;
    log.enabled.SetNumber(0);
    // Open succeeds while the setting is off, but no file is opened or created: switched off is
    // not an error.
    QVERIFY(log.Open());
    QVERIFY(!log.logger.IsOpen());
    log.logger.Log(levelCrash, IDS_LOG_UNHANDLED);
    log.logger.Close();
    QVERIFY(!QFile::exists(log.Path()));
}

void tst_Logger::settingIsReadAgainForEveryLine()
{
    CLogFixture log;
    log.enabled.SetNumber(5); // any non-zero number is on
    QVERIFY(log.Open());
    log.logger.LogText(levelInfo, QStringLiteral("one"));
    log.enabled.SetNumber(0);
    // This line is dropped, not held back: it does not turn up once the setting is on again.
    log.logger.LogText(levelInfo, QStringLiteral("dropped"));
    log.enabled.SetNumber(1);
    log.logger.LogText(levelInfo, QStringLiteral("three"));
    QCOMPARE(log.Content(), QByteArray("T\tInfo:\tone\r\nT\tInfo:\tthree\r\n"));
}

void tst_Logger::appendsToExistingLog()
{
    CLogFixture log;
    {
        // The block closes this file before the logger opens it, so the old line is on disk by
        // then.
        QFile old(log.Path());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier run\r\n");
    }
    QVERIFY(log.Open());
    log.logger.LogText(levelInfo, QStringLiteral("this run"));
    QCOMPARE(log.Content(), QByteArray("earlier run\r\nT\tInfo:\tthis run\r\n"));
}

void tst_Logger::unopenableLogIsSilent()
{
    QTemporaryDir dir;
    CConfigValue enabled(1);
    CLogger logger;
    // Missing folders are not created. Open returns false and the same logger can be given another
    // path, as the second attempt below does.
    QVERIFY(!logger.Open(dir.filePath(QStringLiteral("no/such/folder/applog.txt")), Switch(enabled)));
    QVERIFY(!logger.IsOpen());
    logger.Log(levelInfo, IDS_LOG_STARTED); // nothing to write to, nothing happens

    // A folder where the file should be.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("applog.txt")));
    QVERIFY(!logger.Open(dir.filePath(QStringLiteral("applog.txt")), Switch(enabled)));
    QVERIFY(!logger.IsOpen());
}

void tst_Logger::secondWriterIsKeptOutButReadersAreNot()
{
    CLogFixture log;
    QVERIFY(log.Open());
    log.logger.LogText(levelInfo, QStringLiteral("first"));

    CLogger second;
    // The first logger still has the file open, so a second one must be refused; its text and its
    // Close() must leave no trace in the first one's log.
    QVERIFY(!second.Open(log.Path(), Switch(log.enabled)));
    second.LogText(levelInfo, QStringLiteral("second"));
    second.Close();

    QFile reader(log.Path());
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QCOMPARE(log.Content(), QByteArray("T\tInfo:\tfirst\r\n"));
}

// Nothing waits in a buffer: a reader sees each line at once, and a process killed
// right after logging leaves its lines behind.
void tst_Logger::linesReachTheFileAsTheyAreWritten()
{
    CLogFixture log;
    QVERIFY(log.Open());
    log.logger.Log(levelInfo, IDS_LOG_NO_QUEUE);
    QVERIFY(ReadAll(log.Path()).endsWith("\tInfo:\tNo queue found.\r\n"));

    // The child inherits the open log. SIGKILL lets it run no destructor and flush no buffer, so
    // its line can be in the file only if Log() had already written it.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        log.logger.Log(levelError, IDS_LOG_SAVING_QUEUE);
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    // Waiting makes sure the child's line is in the file before it is read; the next check makes
    // sure that the signal ended it.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    QCOMPARE(log.Content(), QByteArray("T\tInfo:\tNo queue found.\r\nT\tERROR:\tSaving the queue.\r\n"));
}

QTEST_GUILESS_MAIN(tst_Logger)
#include "tst_logger.moc"
