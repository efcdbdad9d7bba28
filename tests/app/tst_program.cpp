// The real program as a process, as users and scripts start it: a second start on one
// data folder, a crashed instance, a queue that cannot be locked, a quit at every moment
// of start-up, an endless answer, and a headless run whose queue cannot be saved.
#include "app/CSingleInstance.h"
#include "common/CFileFaults.h"
#include "common/CPhpRouterServer.h"
#include "common/CReferenceServer.h"
#include "common/CTestHome.h"
#include "queue/CQueueFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

namespace {

// Long enough for a loaded machine; a program that misses a quit never ends at all.
constexpr int kEndMs = 20000;

class CProgram final
{
public:
    explicit CProgram(const CTestHome& home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.Path()); // the XDG folders come from the home
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardOutputFile(QProcess::nullDevice());
    }
    ~CProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    CProgram(const CProgram&) = delete;
    CProgram& operator=(const CProgram&) = delete;

    bool Start(const QStringList& arguments = {})
    {
        m_process.start(QStringLiteral(QBEX_BINARY), arguments);
        return m_process.waitForStarted();
    }
    [[nodiscard]] QByteArray ErrorOutput() { return m_process.readAllStandardError(); }
    void Signal(int number) const { ::kill(pid_t(m_process.processId()), number); }
    bool Ends(int ms = kEndMs) { return m_process.waitForFinished(ms); }
    [[nodiscard]] bool IsRunning() const { return m_process.state() == QProcess::Running; }
    [[nodiscard]] int ExitCode() const
    {
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    [[nodiscard]] qint64 Pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

void PutSettings(const QList<QPair<QString, QVariant>>& values)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
                    QStringLiteral("Tavrenholt File Upload Utility"));
    for (const auto& [name, value] : values)
        store.setValue(QStringLiteral("Settings/") + name, value);
}

// A queue file of count new entries for real files under the home.
void WriteQueue(const CTestHome& home, int count, int size = 10)
{
    CQueueFile::Queue queue;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("file%1.bin").arg(i);
        const QString path =
            home.WriteFile(QLatin1String("files/") + name, QByteArray(size, char('a' + i % 26)));
        queue.push_back(std::make_unique<CFileDescriptor>(name, path, quint64(size)));
    }
    QDir().mkpath(home.DataFolder());
    QString error;
    QVERIFY2(CQueueFile::Save(home.DataFolder() + QLatin1String("/queue.dat"), queue, error),
             qPrintable(error));
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The running instance is ready to take a hand-over once its socket is there.
bool WaitUntilServing(const CTestHome& home, const CProgram& program)
{
    const QString socket = CSingleInstance::ServerName(home.DataFolder());
    const QDeadlineTimer deadline(kEndMs);
    while (!deadline.hasExpired() && program.IsRunning()) {
        if (QFile::exists(socket))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// Until the program catches SIGTERM, the signal would simply end it: wait for that first.
bool WaitUntilQuitSignalsAreCaught(const CProgram& program)
{
    const QDeadlineTimer deadline(kEndMs);
    while (!deadline.hasExpired() && program.IsRunning()) {
        QFile status(QStringLiteral("/proc/%1/status").arg(program.Pid()));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                bool ok = false;
                if (line.startsWith("SigCgt:") &&
                    (line.mid(7).trimmed().toULongLong(&ok, 16) >> (SIGTERM - 1)) & 1)
                    return true;
            }
        }
        QTest::qWait(50);
    }
    return false;
}

// The paths queue.dat holds, in order.
QStringList QueuedPaths(const CTestHome& home)
{
    CQueueFile::Queue queue;
    QString error;
    CQueueFile::Load(home.DataFolder() + QLatin1String("/queue.dat"), queue, error);
    QStringList paths;
    for (const auto& file : queue)
        paths << file->m_strPath;
    return paths;
}

QVariant StoredSetting(const QString& name)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
                    QStringLiteral("Tavrenholt File Upload Utility"));
    return store.value(QStringLiteral("Settings/") + name);
}

QByteArray LogText(const CTestHome& home)
{
    return ReadAll(home.DataFolder() + QLatin1String("/applog.txt"));
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void secondStartHandsOverAndEndsWithZero();
    void startsAgainAfterAnInstanceWasKilled();
    void queueThatCannotBeLockedIsLeftAlone();
    void quitWhileStartUpShowsAMessage();
    void quitDuringAnEndlessAnswer();
    void tooLargeAnswerEndsAsItsOwnError();
    void headlessRunWhoseQueueCannotBeSavedEndsWithOne();
    void filesOnTheCommandLineJoinTheQueue_data();
    void filesOnTheCommandLineJoinTheQueue();
    void uploadAndServerOnTheCommandLineAreForThisRun();
    void automaticStartSendsTheFilesOfTheCommandLine();
    void invalidServerOnTheCommandLineIsRefused();
};

void TestProgram::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(QBEX_BINARY)), QBEX_BINARY);
}

void TestProgram::secondStartHandsOverAndEndsWithZero()
{
    CTestHome home;
    WriteQueue(home, 21);
    const QByteArray queue = ReadAll(home.DataFolder() + QLatin1String("/queue.dat"));
    CProgram first(home);
    QVERIFY(first.Start());
    QVERIFY(WaitUntilServing(home, first));

    CProgram second(home);
    QVERIFY(second.Start());
    QVERIFY(second.Ends());
    QCOMPARE(second.ExitCode(), 0);
    QVERIFY(first.IsRunning());

    first.Signal(SIGTERM);
    QVERIFY(first.Ends());
    QCOMPARE(first.ExitCode(), 0);
    QCOMPARE(ReadAll(home.DataFolder() + QLatin1String("/queue.dat")), queue);
}

void TestProgram::startsAgainAfterAnInstanceWasKilled()
{
    CTestHome home;
    WriteQueue(home, 3);
    CProgram crashed(home);
    QVERIFY(crashed.Start());
    QVERIFY(WaitUntilServing(home, crashed));
    crashed.Signal(SIGKILL);
    QVERIFY(crashed.Ends());
    QVERIFY(QFile::exists(CSingleInstance::ServerName(home.DataFolder()))); // left behind

    CProgram next(home);
    QVERIFY(next.Start());
    QTest::qWait(500);
    QVERIFY(next.IsRunning());
    // It serves again: a third start hands over to it.
    CProgram third(home);
    QVERIFY(third.Start());
    QVERIFY(third.Ends());
    QCOMPARE(third.ExitCode(), 0);
    QVERIFY(next.IsRunning());
    next.Signal(SIGTERM);
    QVERIFY(next.Ends());
    QCOMPARE(next.ExitCode(), 0);
}

// The lock file cannot be opened (a folder stands in its place): the program says so and
// ends without reading or writing the queue.
void TestProgram::queueThatCannotBeLockedIsLeftAlone()
{
    CTestHome home;
    WriteQueue(home, 2);
    const QString queuePath = home.DataFolder() + QLatin1String("/queue.dat");
    const QByteArray queue = ReadAll(queuePath);
    QVERIFY(QFile::remove(queuePath + QLatin1String(".lock")));
    QVERIFY(QDir().mkdir(queuePath + QLatin1String(".lock")));
    PutSettings({{QStringLiteral("Enable logging"), 1}});
    CProgram program(home);
    QVERIFY(program.Start());
    QVERIFY(WaitUntilQuitSignalsAreCaught(program));
    QTest::qWait(1000);
    QVERIFY2(program.IsRunning(), "the message box should wait for the user");
    program.Signal(SIGTERM);
    QVERIFY(program.Ends());
    QCOMPARE(program.ExitCode(), 1);
    QCOMPARE(ReadAll(queuePath), queue);
    QVERIFY(!QFile::exists(queuePath + QLatin1String(".tmp")));
    QVERIFY(LogText(home).isEmpty());
}

// Automatic start with a host the program cannot use shows message 521 before the
// window's run begins; a SIGTERM then must still end the program in order.
void TestProgram::quitWhileStartUpShowsAMessage()
{
    CTestHome home;
    WriteQueue(home, 1);
    PutSettings({{QStringLiteral("Server hostname"), QStringLiteral("http://")},
                 {QStringLiteral("Automatically start upload"), 1},
                 {QStringLiteral("Enable logging"), 1}});
    CProgram program(home);
    QVERIFY(program.Start());
    QVERIFY(WaitUntilServing(home, program));
    QTest::qWait(1000);
    program.Signal(SIGTERM);
    QVERIFY(program.Ends());
    QCOMPARE(program.ExitCode(), 0);
    QVERIFY2(LogText(home).endsWith(" ---- Application closed ----\r\n\r\n"), LogText(home).constData());
}

void TestProgram::quitDuringAnEndlessAnswer()
{
    QTemporaryDir folder;
    CPhpRouterServer server;
    // Answers with a page that never ends, a little at a time; says when it began.
    QVERIFY(server.Start(folder.path(),
                         "<?php\n"
                         "file_put_contents(__DIR__ . '/answering', '1');\n"
                         "header('Content-Type: text/html');\n"
                         "while (true) { echo str_repeat('<b>x</b>', 64); flush(); usleep(20000); }\n"));
    CTestHome home;
    WriteQueue(home, 1);
    PutSettings({{QStringLiteral("Server hostname"), server.Url(QString())},
                 {QStringLiteral("Automatically start upload"), 1},
                 {QStringLiteral("Enable logging"), 1}});
    CProgram program(home);
    QVERIFY(program.Start());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder.filePath(QStringLiteral("answering"))), kEndMs);
    QTest::qWait(300);
    program.Signal(SIGTERM);
    QVERIFY(program.Ends(5000));
    QCOMPARE(program.ExitCode(), 0);
    QVERIFY(LogText(home).endsWith(" ---- Application closed ----\r\n\r\n"));
}

// 150 MB of answer: read no further than the limit, say so, and stay small.
void TestProgram::tooLargeAnswerEndsAsItsOwnError()
{
    QTemporaryDir folder;
    CPhpRouterServer server;
    QVERIFY(server.Start(folder.path(),
                         "<?php\n"
                         "header('Content-Type: text/html');\n"
                         "$chunk = str_repeat('<span id=\"x\">y</span>', 50000);\n"
                         "for ($i = 0; $i < 150000000 / strlen($chunk); ++$i) echo $chunk;\n"));
    CTestHome home;
    WriteQueue(home, 1);
    PutSettings({{QStringLiteral("Server hostname"), server.Url(QString())},
                 {QStringLiteral("Automatically start upload"), 1},
                 {QStringLiteral("Enable logging"), 1}});
    CProgram program(home);
    QVERIFY(program.Start());
    QTRY_VERIFY_WITH_TIMEOUT(LogText(home).contains("Received an error (code -12)"), kEndMs);
    QFile status(QStringLiteral("/proc/%1/status").arg(program.Pid()));
    QVERIFY(status.open(QIODevice::ReadOnly));
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) // peak resident memory, in kB
            QVERIFY2(line.mid(6).trimmed().split(' ').first().toLongLong() < 512 * 1024, line.constData());
    }
    program.Signal(SIGTERM); // the message box waits for the user; the quit closes it
    QVERIFY(program.Ends());
    QCOMPARE(program.ExitCode(), 0);
}

void TestProgram::headlessRunWhoseQueueCannotBeSavedEndsWithOne()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    const CSmallFileSystem disk(home.DataFolder(), 1024 * 1024);
    if (!disk.IsMounted())
        QSKIP("mounting a small file system needs root");
    WriteQueue(home, 2, 5000);
    const QByteArray queue = ReadAll(home.DataFolder() + QLatin1String("/queue.dat"));
    QVERIFY(disk.Fill());
    PutSettings({{QStringLiteral("Server hostname"), server.BaseUrl()},
                 {QStringLiteral("Automatically start upload"), 1},
                 {QStringLiteral("Automatically close the application"), 1}});
    CProgram program(home);
    QVERIFY(program.Start());
    QVERIFY(program.Ends(60000));
    QCOMPARE(program.ExitCode(), 1);
    // The uploads happened; the queue file on disk is still the one from before.
    QCOMPARE(server.StoredFileIds().size(), 2);
    QCOMPARE(ReadAll(home.DataFolder() + QLatin1String("/queue.dat")), queue);
}

void TestProgram::filesOnTheCommandLineJoinTheQueue_data()
{
    QTest::addColumn<bool>("runningAlready");
    QTest::newRow("at start-up") << false;
    QTest::newRow("handed to the running instance") << true;
}

// Files and folders given as arguments join the queue as a drop on the list does: after
// what is queued, a folder's files with it, relative paths from the starting folder.
void TestProgram::filesOnTheCommandLineJoinTheQueue()
{
    QFETCH(bool, runningAlready);
    CTestHome home;
    WriteQueue(home, 1);
    const QString a = home.WriteFile(QStringLiteral("given/a.txt"), "a");
    home.WriteFile(QStringLiteral("given/folder/b.txt"), "b");
    CProgram first(home);
    QVERIFY(first.Start(runningAlready ? QStringList()
                                       : QStringList{a, home.Path() + QLatin1String("/given/folder")}));
    QVERIFY(WaitUntilServing(home, first));
    if (runningAlready) {
        CProgram second(home);
        QVERIFY(second.Start({a, home.Path() + QLatin1String("/given/folder")}));
        QVERIFY(second.Ends());
        QCOMPARE(second.ExitCode(), 0);
    }
    QTest::qWait(500); // the files are added once the window runs
    first.Signal(SIGTERM);
    QVERIFY(first.Ends());
    QCOMPARE(first.ExitCode(), 0);
    const QStringList queued = QueuedPaths(home);
    QCOMPARE(queued.size(), 3);
    QCOMPARE(queued.mid(1), (QStringList{a, home.Path() + QLatin1String("/given/folder/b.txt")}));
}

// --upload starts this run at once, --server sends it to that server; neither changes
// the settings.
void TestProgram::uploadAndServerOnTheCommandLineAreForThisRun()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    PutSettings({{QStringLiteral("Server hostname"), QStringLiteral("http://stored.example.org")},
                 {QStringLiteral("Automatically close the application"), 1}});
    const QString file = home.WriteFile(QStringLiteral("given/c.bin"), QByteArray(3000, 'c'));
    CProgram program(home);
    QVERIFY(program.Start({QStringLiteral("--upload"), QStringLiteral("--server"), server.BaseUrl(), file}));
    QVERIFY(program.Ends(60000));
    QCOMPARE(program.ExitCode(), 0);
    const QList<int> ids = server.StoredFileIds();
    QCOMPARE(ids.size(), 1);
    QCOMPARE(server.StoredFile(ids.first()), QByteArray(3000, 'c'));
    QCOMPARE(StoredSetting(QStringLiteral("Server hostname")).toString(),
             QStringLiteral("http://stored.example.org"));
    QCOMPARE(StoredSetting(QStringLiteral("Automatically start upload")).toInt(), 0);
}

// "Open With" from a file manager with "Automatically start upload" on: the files given
// are sent at once, and the automatic close ends the program when they are.
void TestProgram::automaticStartSendsTheFilesOfTheCommandLine()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    PutSettings({{QStringLiteral("Server hostname"), server.BaseUrl()},
                 {QStringLiteral("Automatically start upload"), 1},
                 {QStringLiteral("Automatically close the application"), 1}});
    const QString file = home.WriteFile(QStringLiteral("given/d.bin"), QByteArray(5000, 'd'));
    home.WriteFile(QStringLiteral("given/folder/e.bin"), QByteArray(700, 'e'));
    CProgram program(home);
    QVERIFY(program.Start({file, home.Path() + QLatin1String("/given/folder")}));
    QVERIFY2(program.Ends(60000), "the program waits with files it was given");
    QCOMPARE(program.ExitCode(), 0);
    QList<QByteArray> stored;
    for (const int id : server.StoredFileIds())
        stored << server.StoredFile(id);
    std::sort(stored.begin(), stored.end());
    QCOMPARE(stored, (QList<QByteArray>{QByteArray(5000, 'd'), QByteArray(700, 'e')}));
}

void TestProgram::invalidServerOnTheCommandLineIsRefused()
{
    CTestHome home;
    CProgram program(home);
    QVERIFY(program.Start({QStringLiteral("--server"), QStringLiteral("no host")}));
    QVERIFY(program.Ends());
    QCOMPARE(program.ExitCode(), 2);
    QVERIFY2(program.ErrorOutput().contains("The hostname is invalid."), "the mistake is named");
    QVERIFY(!QFile::exists(home.DataFolder() + QLatin1String("/queue.dat")));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
