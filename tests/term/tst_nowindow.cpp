// The program run without a window, as a script or a timer starts it: no display at all,
// the exit status for each way a run can go, what the server received, the output for a
// person and the events for another program, a signal in the middle of a file and the
// run that finishes it, and the hand-over to a window that runs already.
#include "app/CSingleInstance.h"
#include "common/CReferenceServer.h"
#include "common/CTestHome.h"
#include "queue/CQueueFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace {

// Long enough for a loaded machine.
constexpr int kEndMs = 60000;

// The real program started as a scheduled job starts it: no display of any kind.
class CProgram final
{
public:
    // The rest of the environment is inherited; only the display variables go. With window set,
    // the offscreen platform of Qt is named after they are removed, so a real window can run where
    // there is no display.
    explicit CProgram(const CTestHome& home, bool window = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        if (window)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Home and working directory both lie in the test's own folder, so every program started
        // with the same home shares them. Two programs can therefore follow or meet each other in
        // one test.
        env.insert(QStringLiteral("HOME"), home.Path());
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(home.Path());
    }
    // A failed check returns from the test function at once and may leave the child running. It is
    // killed and waited for here. The tests declare the program after the home and the server, so
    // it is gone before either of them.
    ~CProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    CProgram(const CProgram&) = delete;
    CProgram& operator=(const CProgram&) = delete;

    // True means only that the process was started, not that it is ready for anything. Another
    // program can be named to run the real one inside it, as the terminal test does.
    bool Start(const QStringList& arguments, const QString& program = QStringLiteral(QBEX_BINARY))
    {
        m_process.start(program, arguments);
        return m_process.waitForStarted();
    }
    // QProcess also answers false for a process it already knows to be finished. Call this once
    // per start, and let no event loop run between Signal() and this call.
    bool Ends(int ms = kEndMs) { return m_process.waitForFinished(ms); }
    [[nodiscard]] bool IsRunning() const { return m_process.state() == QProcess::Running; }
    // Only for a running program: processId() is 0 otherwise, and kill() with 0 reaches the
    // caller's whole process group.
    void Signal(int number) const { ::kill(pid_t(m_process.processId()), number); }
    // A program that a signal ended gives -1, while one that caught the signal and left by itself
    // gives its own status. With SIGTERM that is -1 against 143, so the tests can tell the two
    // apart.
    [[nodiscard]] int ExitCode() const
    {
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Everything written so far; what is read is kept.
    QByteArray Out() { return m_out += m_process.readAllStandardOutput(); }
    // Each call appends what is new and returns the whole text, so a check and its failure message
    // can both ask for it.
    QByteArray Err() { return m_err += m_process.readAllStandardError(); }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// The store is local, and its destructor writes out what is pending. The value is on disk when
// this returns, ready for a program started next.
void PutSetting(const QString& key, const QVariant& value)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
                    QStringLiteral("Tavrenholt File Upload Utility"));
    store.setValue(key, value);
}

// The same letter and size give the same bytes, so a test can build the expected copy anew instead
// of keeping it. Byte 0 is 0, byte 97 is 1, byte 194 is 2; the marks wrap after 256 of them, which
// makes the pattern repeat every 24832 bytes.
QByteArray Content(char letter, int size)
{
    QByteArray bytes(size, letter);
    for (int i = 0; i < size; i += 97)
        bytes[i] = char(i / 97); // not one repeated byte: an offset mistake shows
    return bytes;
}

// What the server holds, sorted.
QList<QByteArray> Stored(const CReferenceServer& server)
{
    QList<QByteArray> stored;
    for (const int id : server.StoredFileIds())
        stored << server.StoredFile(id);
    // Sorting takes the order of the ids out of the comparison. A test that expects several files
    // has to bring its own list into the same order.
    std::sort(stored.begin(), stored.end());
    return stored;
}

// All or nothing: one line that is not a JSON object empties the whole result, so stray text
// between the events fails the test. Ask for it after the program has ended, as a line still half
// written counts as such a line too.
QList<QJsonObject> Events(const QByteArray& out)
{
    QList<QJsonObject> events;
    for (const QByteArray& line : out.split('\n')) {
        // The newline that ends the last event leaves an empty piece after the split.
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {};
        events << document.object();
    }
    return events;
}

// An event without a name stays in the list as an empty string, so positions here match those in
// the events.
QStringList Names(const QList<QJsonObject>& events)
{
    QStringList names;
    for (const QJsonObject& event : events)
        names << event.value(QLatin1String("event")).toString();
    return names;
}

// A folder nobody may write to, root included: read-only bind mount, or the mode bits
// for anyone else.
class CReadOnlyFolder final
{
public:
    explicit CReadOnlyFolder(QString folder) : m_strFolder(std::move(folder))
    {
        // Root is not held back by mode bits, so taking the write bits away is enough only for
        // other users.
        if (::geteuid() != 0) {
            m_bReadOnly = QFile::setPermissions(m_strFolder, QFile::ReadOwner | QFile::ExeOwner);
            return;
        }
        // The folder is bound onto itself first. The remount then turns only this one mount
        // read-only and not the file system the folder lies on.
        m_bMounted = Mount({QStringLiteral("--bind"), m_strFolder, m_strFolder});
        m_bReadOnly =
            m_bMounted && Mount({QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), m_strFolder});
    }
    // Has to run before the test home is cleared away, so the object is declared after the home.
    // It asks m_bMounted and not m_bReadOnly: if the bind worked and the remount failed, there is
    // still a mount to take off.
    ~CReadOnlyFolder()
    {
        if (m_bMounted)
            QProcess::execute(QStringLiteral("umount"), {m_strFolder});
        else
            QFile::setPermissions(m_strFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    CReadOnlyFolder(const CReadOnlyFolder&) = delete;
    CReadOnlyFolder& operator=(const CReadOnlyFolder&) = delete;
    // False when the mount or the change of mode failed; the test then skips instead of running
    // against a folder that can be written.
    [[nodiscard]] bool IsReadOnly() const { return m_bReadOnly; }

private:
    static bool Mount(const QStringList& arguments)
    {
        // execute() gives a negative number when the command cannot be started or crashes, so
        // comparing with 0 covers these along with a refusal by mount itself.
        return QProcess::execute(QStringLiteral("mount"), arguments) == 0;
    }
    QString m_strFolder;
    bool m_bMounted = false;
    bool m_bReadOnly = false;
};

// The running instance is ready to take a hand-over once its socket is there.
bool WaitUntilServing(const CTestHome& home, const CProgram& program)
{
    // Gives up early when the program ends, so a start that fails does not cost the whole minute.
    const QDeadlineTimer deadline(kEndMs);
    while (!deadline.hasExpired() && program.IsRunning()) {
        if (QFile::exists(CSingleInstance::ServerName(home.DataFolder())))
            return true;
        // qWait() runs the event loop, and through it QProcess learns that the child has ended.
        QTest::qWait(50);
    }
    return false;
}

// A queue file of new entries for these paths and sizes, as an earlier start left it.
void WriteQueue(const CTestHome& home, const QList<QPair<QString, int>>& files)
{
    CQueueFile::Queue queue;
    // The size comes from the caller and the disk is not asked, so an entry can be written for a
    // file that does not exist.
    for (const auto& [path, size] : files)
        queue.push_back(std::make_unique<CFileDescriptor>(QFileInfo(path).fileName(), path, quint64(size)));
    QDir().mkpath(home.DataFolder());
    QString error;
    // QVERIFY2 returns only from this helper. The failure is recorded, but the calling test goes
    // on to its next line.
    QVERIFY2(CQueueFile::Save(home.DataFolder() + QLatin1String("/queue.dat"), queue, error),
             qPrintable(error));
}

// Reads the program's progress from disk, also while it runs. A path that is not in the queue
// gives 0, the same as a file with nothing confirmed yet, so a caller can poll from the start and
// wait for more than 0.
quint64 QueuedUploaded(const CTestHome& home, const QString& path)
{
    CQueueFile::Queue queue;
    QString error;
    CQueueFile::Load(home.DataFolder() + QLatin1String("/queue.dat"), queue, error);
    for (const auto& file : queue) {
        if (file->m_strPath == path)
            return file->m_nUploaded;
    }
    return 0;
}

} // namespace

// The tests share no members: each one builds its own server, home and programs, so they can run
// alone and in any order. A function ending in _data fills the table for the test of the same
// name, which QtTest then runs once per row.
class TestNoWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exitStatusSaysHowTheRunWent_data();
    void exitStatusSaysHowTheRunWent();
    void signalPausesAndASecondRunFinishesTheFile_data();
    void signalPausesAndASecondRunFinishesTheFile();
    void killedWithThreeFilesInFlightEachResumesAtItsConfirmedByte();
    void jsonEventsFollowTheRunUnderTheRateLimit();
    void plainOutputHasALinePerFileAndASummary();
    void onATerminalOneLineRedraws();
    void startWhileAWindowRunsHandsTheFilesOver_data();
    void startWhileAWindowRunsHandsTheFilesOver();
};

// The situation picks what the test prepares, and the options are added to the command line as
// they are. The rows fix the statuses: 0 for a complete run, 1 when a file failed, 2 for a command
// that cannot be carried out as given, 3 when the server cannot be reached, 4 for trouble with the
// queue folder or the settings.
void TestNoWindow::exitStatusSaysHowTheRunWent_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stored"); // letters of the files the server holds
    QTest::addColumn<QString>("error");  // a piece of standard error

    const QStringList none;
    QTest::newRow("all complete") << "" << none << 0 << "ab"
                                  << "";
    // One file's failure must not hold up the others: a still arrives, and the status tells of the
    // loss.
    QTest::newRow("one file unreadable") << "missing" << none << 1 << "a"
                                         << "failed: ";
    QTest::newRow("server down") << "server down" << none << 3 << ""
                                 << "connection refused";
    QTest::newRow("no server named anywhere") << "no server" << none << 2 << ""
                                              << "No server";
    QTest::newRow("queue folder read-only") << "read-only" << none << 4 << ""
                                            << "Error: ";
    // Unreadable settings do not stop the run. Both files arrive, and only the status and the
    // message tell that something was wrong.
    QTest::newRow("settings not readable") << "bad settings" << none << 4 << "ab"
                                           << "settings could not be read";
    QTest::newRow("--quiet and --json") << "" << QStringList{"--quiet", "--json"} << 2 << ""
                                        << "--json";
    QTest::newRow("rate that is none") << "" << QStringList{"--limit-rate", "fast"} << 2 << ""
                                       << "'fast'";
    // The test takes --no-window off the command line here, and the program has to refuse with a
    // message instead of trying to open a window.
    QTest::newRow("--json without --no-window") << "window" << QStringList{"--json"} << 2 << ""
                                                << "--no-window";
}

void TestNoWindow::exitStatusSaysHowTheRunWent()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, options);
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    const QString a = home.WriteFile(QStringLiteral("files/a.bin"), Content('a', 250000));
    const QString b = home.WriteFile(QStringLiteral("files/b.bin"), Content('b', 700));
    QStringList arguments{QStringLiteral("--no-window"), a, b};
    // Relies on --no-window being the first argument in the list above.
    if (situation == QLatin1String("window"))
        arguments.removeFirst();
    if (situation != QLatin1String("no server"))
        arguments << QStringLiteral("--server") << server.BaseUrl();
    arguments << options;
    if (situation == QLatin1String("missing")) {
        // Queued by an earlier start, and gone since.
        const QString gone = home.Path() + QLatin1String("/files/gone.bin");
        // The paths leave the command line as well, so the run lives on the saved queue alone.
        // Left in, they would add b, which this row does not expect on the server.
        WriteQueue(home, {{a, 250000}, {gone, 1}});
        arguments.removeAll(a);
        arguments.removeAll(b);
    }
    // Stopped only now, after its address went into the arguments: the program calls a port where
    // nobody listens any more, and the connection is refused.
    if (situation == QLatin1String("server down"))
        server.Stop();
    if (situation == QLatin1String("bad settings")) {
        QDir().mkpath(QFileInfo(home.ConfigFile()).absolutePath());
        QFile file(home.ConfigFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The section header is never closed and the next line has no equals sign, so this does
        // not parse as an INI file.
        file.write("[Settings\nnot a settings file\n");
    }
    // Declared before the program and after the home: the program ends first, then the folder can
    // be written again, then the home goes.
    std::unique_ptr<CReadOnlyFolder> readOnly;
    if (situation == QLatin1String("read-only")) {
        // The folder must exist before it can be made read-only, and no program has run yet to
        // create it.
        QDir().mkpath(home.DataFolder());
        readOnly = std::make_unique<CReadOnlyFolder>(home.DataFolder());
        if (!readOnly->IsReadOnly())
            QSKIP("a read-only folder needs a bind mount as root");
    }

    CProgram program(home);
    QVERIFY(program.Start(arguments));
    QVERIFY(program.Ends());
    // QTEST compares with the column of that name in the current row.
    QTEST(program.ExitCode(), "status");
    QFETCH(QString, error);
    QVERIFY2(program.Err().contains(error.toUtf8()), program.Err().constData());
    QFETCH(QString, stored);
    QList<QByteArray> expected;
    // Each letter stands for one file, rebuilt with the size it was written with above.
    for (const QChar letter : stored)
        expected << (letter == u'a' ? Content('a', 250000) : Content('b', 700));
    std::sort(expected.begin(), expected.end());
    QCOMPARE(Stored(server), expected);
}

void TestNoWindow::signalPausesAndASecondRunFinishesTheFile_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

// Slowed down by the rate limit, the file is surely in the middle when the signal comes.
void TestNoWindow::signalPausesAndASecondRunFinishesTheFile()
{
    QFETCH(int, signal);
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    // At the rate given below this takes about six seconds, far longer than the wait before the
    // signal.
    const QByteArray content = Content('s', 3000000);
    const QString path = home.WriteFile(QStringLiteral("files/s.bin"), content);
    const QStringList arguments{QStringLiteral("--no-window"), QStringLiteral("--json"),
                                QStringLiteral("--server"), server.BaseUrl()};
    CProgram first(home);
    // Only the first run gets the limit and the path. The second is started with the bare
    // arguments and has to find the file in the queue.
    QVERIFY(
        first.Start(arguments + QStringList{QStringLiteral("--limit-rate"), QStringLiteral("500K"), path}));
    QTRY_VERIFY_WITH_TIMEOUT(first.Out().contains("\"event\":\"progress\""), kEndMs);
    QTest::qWait(1500); // a few blocks confirmed, some 2 MB to go
    first.Signal(signal);
    QVERIFY(first.Ends());
    // 143 for SIGTERM and 130 for SIGINT, as a shell would report them. The program must return
    // this itself; had the signal simply killed it, ExitCode() would give -1.
    QCOMPARE(first.ExitCode(), 128 + signal);
    const QList<QJsonObject> events = Events(first.Out());
    // Checked for emptiness before last() is called, since Events() gives nothing at all when the
    // output was cut off in the middle of a line.
    QVERIFY2(!events.isEmpty() && Names(events).last() == QLatin1String("run_ended"),
             first.Out().constData());
    QCOMPARE(events.last().value(QLatin1String("signal")).toInt(), signal);
    // Has to be read between the two runs, as the second one moves the number on.
    const quint64 paused = QueuedUploaded(home, path);
    // With 0 or the full size here, the second run would have nothing to resume and would prove
    // nothing.
    QVERIFY2(paused > 0 && paused < quint64(content.size()), QByteArray::number(paused).constData());

    CProgram second(home);
    QVERIFY(second.Start(arguments));
    QVERIFY(second.Ends());
    QCOMPARE(second.ExitCode(), 0);
    // Event 0 is the start of the run and event 1 the start of its only file, which must begin at
    // exactly the byte saved in the queue.
    QCOMPARE(Events(second.Out()).at(1).value(QLatin1String("offset")).toInteger(), qint64(paused));
    // Exactly one stored file: starting over under a new id would leave two and fail here.
    QCOMPARE(Stored(server), QList<QByteArray>{content});
}

// kill -9 while three files move at once, each on its own connection: nothing is paused
// or saved at the end, and a second run still resumes every file at the byte the queue
// file has as confirmed, leaving every copy identical on the server.
void TestNoWindow::killedWithThreeFilesInFlightEachResumesAtItsConfirmedByte()
{
    // PHP's built-in server takes one request at a time unless told to use workers. Four of them
    // leave room for three uploads at once.
    CReferenceServer::Options workers;
    workers.environment << QStringLiteral("PHP_CLI_SERVER_WORKERS=4");
    CReferenceServer server(workers);
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QStringList paths;
    QList<QByteArray> contents;
    for (const char letter : {'p', 'q', 'r'}) {
        contents << Content(letter, 2000000);
        paths << home.WriteFile(QStringLiteral("files/%1.bin").arg(QLatin1Char(letter)), contents.last());
    }
    const QStringList arguments{QStringLiteral("--no-window"), QStringLiteral("--json"),
                                QStringLiteral("--parallel"),  QStringLiteral("3"),
                                QStringLiteral("--server"),    server.BaseUrl()};
    CProgram first(home);
    QVERIFY(
        first.Start(arguments + QStringList{QStringLiteral("--limit-rate"), QStringLiteral("600K")} + paths));
    // Asks the queue file and not the output, because only what is on disk outlives the kill. It
    // holds once each of the three files has some bytes confirmed there.
    const auto allUnderWay = [&] {
        return std::all_of(paths.cbegin(), paths.cend(),
                           [&](const QString& path) { return QueuedUploaded(home, path) > 0; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allUnderWay(), kEndMs);
    // SIGKILL cannot be caught, so whatever the queue file holds now was saved while the run was
    // still going.
    first.Signal(SIGKILL);
    QVERIFY(first.Ends());
    // Same order as paths, so one index serves both. Read after the process has ended, when no
    // later save can change the numbers.
    QList<quint64> confirmed;
    for (const QString& path : paths) {
        confirmed << QueuedUploaded(home, path);
        QVERIFY2(confirmed.last() > 0 && confirmed.last() < 2000000,
                 QByteArray::number(confirmed.last()).constData());
    }

    CProgram second(home);
    QVERIFY(second.Start(arguments));
    QVERIFY(second.Ends());
    QCOMPARE(second.ExitCode(), 0);
    QStringList resumed;
    for (const QJsonObject& event : Events(second.Out())) {
        if (event.value(QLatin1String("event")).toString() != QLatin1String("file_started"))
            continue;
        const qsizetype index = paths.indexOf(event.value(QLatin1String("path")).toString());
        // Guards the index below: indexOf() gives -1 for a path that was not queued.
        QVERIFY(index >= 0);
        QCOMPARE(quint64(event.value(QLatin1String("offset")).toInteger()), confirmed[index]);
        resumed << paths[index];
    }
    // Also catches a file started twice or not at all, as either would make the lists differ.
    QCOMPARE(resumed, paths); // in queue order
    std::sort(contents.begin(), contents.end());
    QCOMPARE(Stored(server), contents);
}

// One JSON object a line, in the order of the run; progress at most twice a second, and
// the run's average rate near the limit.
void TestNoWindow::jsonEventsFollowTheRunUnderTheRateLimit()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    // Three seconds' worth at the limit below, long enough for several progress events; the second
    // file is too small to matter to the average.
    const QString big = home.WriteFile(QStringLiteral("files/big.bin"), Content('j', 3 * 1024 * 1024));
    const QString small = home.WriteFile(QStringLiteral("files/small.bin"), Content('k', 100));
    CProgram program(home);
    QVERIFY(program.Start({QStringLiteral("--no-window"), QStringLiteral("--json"),
                           QStringLiteral("--limit-rate"), QStringLiteral("1M"), QStringLiteral("--server"),
                           server.BaseUrl(), big, small}));
    QVERIFY(program.Ends());
    QCOMPARE(program.ExitCode(), 0);
    const QList<QJsonObject> events = Events(program.Out());
    QStringList names = Names(events);
    // How many progress events come depends on timing, so they are taken out here and counted
    // separately further down.
    names.removeAll(QStringLiteral("progress"));
    // Without --parallel the files go one after the other: the second starts only when the first
    // has finished.
    QCOMPARE(names, (QStringList{"run_started", "file_started", "file_finished", "file_started",
                                 "file_finished", "run_ended"}));
    QCOMPARE(events.first().value(QLatin1String("files")).toInt(), 2);
    const QJsonObject end = events.last();
    QCOMPARE(end.value(QLatin1String("status")).toInt(), 0);
    QCOMPARE(end.value(QLatin1String("uploaded")).toInt(), 2);
    QCOMPARE(end.value(QLatin1String("bytes")).toInteger(), 3 * 1024 * 1024 + 100);
    const double seconds = end.value(QLatin1String("seconds")).toDouble();
    // Average over the whole run in bytes a second. The check lets through roughly 734,000 to
    // 1,153,000 around the limit of 1,048,576.
    const double rate = end.value(QLatin1String("rate")).toDouble();
    // Loosely: the benchmark measures it closely.
    QVERIFY2(rate > 0.7 * 1024 * 1024 && rate < 1.1 * 1024 * 1024, QByteArray::number(rate).constData());
    const qsizetype progress = Names(events).count(QStringLiteral("progress"));
    // The one on top allows for an event at both ends: in 3 seconds, events at 0, 0.5 and so on up
    // to 3.0 make 7.
    QVERIFY2(progress >= 2 && progress <= 2 * seconds + 1, QByteArray::number(progress).constData());
    for (const QJsonObject& event : events) {
        if (event.value(QLatin1String("event")).toString() == QLatin1String("progress"))
            QVERIFY(event.value(QLatin1String("file_bytes")).toInteger() <=
                    event.value(QLatin1String("size")).toInteger());
    }
    QCOMPARE(Stored(server).size(), 2);
}

// Not on a terminal (a pipe, as a log takes it): no redrawn line, one line per file, a
// summary with the failures and their reasons.
void TestNoWindow::plainOutputHasALinePerFileAndASummary()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    const QString a = home.WriteFile(QStringLiteral("files/a.bin"), Content('a', 2048));
    const QString gone = home.Path() + QLatin1String("/files/gone.bin");
    // One file that exists and one that does not, both from the queue, so that success and failure
    // meet in one summary.
    WriteQueue(home, {{a, 2048}, {gone, 5}});
    CProgram program(home);
    QVERIFY(program.Start({QStringLiteral("--no-window"), QStringLiteral("--server"), server.BaseUrl()}));
    QVERIFY(program.Ends());
    QCOMPARE(program.ExitCode(), 1);
    const QList<QByteArray> lines = program.Out().split('\n');
    // A carriage return or an escape character would mean that the program treats the pipe as a
    // terminal.
    QVERIFY2(!program.Out().contains('\r') && !program.Out().contains('\x1b'), program.Out().constData());
    // value() gives an empty line past the end, so output that is too short fails the comparison
    // instead of stopping the whole test program.
    QCOMPARE(lines.value(0), "uploaded: " + a.toUtf8() + " (2 KB)");
    QVERIFY2(lines.value(1).startsWith("1 files uploaded, 1 failed; 2 KB sent in "),
             lines.value(1).constData());
    QCOMPARE(lines.value(2), "Failed files:");
    QVERIFY2(lines.value(3).startsWith("  " + gone.toUtf8() + ": "), lines.value(3).constData());
    // The failure is told twice: here on standard error, and in the summary on standard output
    // checked above.
    QVERIFY2(program.Err().startsWith("failed: " + gone.toUtf8() + ": "), program.Err().constData());

    // --quiet: the error only.
    WriteQueue(home, {{gone, 5}});
    // The queue now holds nothing but the missing file, so this run has only a failure to report.
    // Its summary must stay away too, while the status is still 1.
    CProgram quiet(home);
    QVERIFY(quiet.Start(
        {QStringLiteral("--no-window"), QStringLiteral("-q"), QStringLiteral("--server"), server.BaseUrl()}));
    QVERIFY(quiet.Ends());
    QCOMPARE(quiet.ExitCode(), 1);
    QCOMPARE(quiet.Out(), QByteArray());
    QVERIFY2(quiet.Err().startsWith("failed: "), quiet.Err().constData());
}

// On a terminal (a pseudo-terminal of script(1)): the progress line is drawn again and
// again in place, then gives way to the file's line and the summary.
void TestNoWindow::onATerminalOneLineRedraws()
{
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        QSKIP("script(1) of util-linux gives the program a terminal");
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    const QString path = home.WriteFile(QStringLiteral("files/t.bin"), Content('t', 1500000));
    // script hands this to a shell as one string with nothing quoted, so the program, the address
    // and the path must hold no spaces or shell characters.
    const QString command = QStringLiteral("%1 --no-window --limit-rate 1M --server %2 %3")
                                .arg(QStringLiteral(QBEX_BINARY), server.BaseUrl(), path);
    CProgram program(home);
    // The options keep script's own messages out, flush the output at once, pass on the status of
    // the command and run the string given. Without the passed-on status, the check for 0 would
    // say nothing about the program. The typescript goes to /dev/null, as the output is read from
    // the pipe.
    QVERIFY(program.Start({QStringLiteral("-qfec"), command, QStringLiteral("/dev/null")}, script));
    QVERIFY(program.Ends());
    QCOMPARE(program.ExitCode(), 0);
    const QByteArray out = program.Out();
    // Each redraw goes back to the start of the line with a carriage return, so every piece begins
    // with what was drawn there next.
    const QList<QByteArray> redraws = out.split('\r');
    int lines = 0;
    for (const QByteArray& redraw : redraws)
        lines += redraw.startsWith("\x1b[Kt.bin  ") && redraw.contains("  file 1 of 1") ? 1 : 0;
    // A single progress line would not show that it is drawn again, hence at least two.
    QVERIFY2(lines >= 2, out.constData());
    // The erase sequence stands right before the file's line, so the progress line is wiped and
    // not left beneath it. The size is 1500000 / 1048576, which rounds to 1.43.
    QVERIFY2(out.contains("\x1b[Kuploaded: " + path.toUtf8() + " (1.43 MB)"), out.constData());
    QVERIFY2(out.contains("1 files uploaded, 0 failed; 1.43 MB sent in "), out.constData());
}

void TestNoWindow::startWhileAWindowRunsHandsTheFilesOver_data()
{
    QTest::addColumn<bool>("wait");
    QTest::newRow("hands over and ends") << false;
    QTest::newRow("waits for the window's run") << true;
}

// A window runs on the data folder: the files join its queue and its run, the terminal
// says so, and with --wait the command ends as that run did.
void TestNoWindow::startWhileAWindowRunsHandsTheFilesOver()
{
    QFETCH(bool, wait);
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    // Neither program below is given a server on its command line, so the address has to be in the
    // settings before the window starts.
    PutSetting(QStringLiteral("Settings/Server hostname"), server.BaseUrl());
    CProgram window(home, true);
    QVERIFY(window.Start({}));
    // Started too early, the second program would find nobody to hand the files to.
    QVERIFY(WaitUntilServing(home, window));
    const QByteArray content = Content('w', 5000);
    const QString path = home.WriteFile(QStringLiteral("files/w.bin"), content);
    CProgram script(home);
    QStringList arguments{QStringLiteral("--no-window"), path};
    if (wait)
        arguments << QStringLiteral("--wait");
    QVERIFY(script.Start(arguments));
    QVERIFY(script.Ends());
    QCOMPARE(script.ExitCode(), 0);
    // Tells a hand-over from an upload the command made by itself, which would leave the same file
    // on the server.
    QVERIFY2(script.Out().contains("the files were handed to it"), script.Out().constData());
    if (wait)
        QCOMPARE(Stored(server), QList<QByteArray>{content}); // done before the answer came
    else
        QTRY_COMPARE_WITH_TIMEOUT(Stored(server), QList<QByteArray>{content}, kEndMs);
    // Taking over the files and finishing them must not close the window.
    QVERIFY(window.IsRunning());
    // With its run over, the window takes the signal as a plain request to quit and ends with 0,
    // not with the 143 of a run cut short.
    window.Signal(SIGTERM);
    QVERIFY(window.Ends());
    QCOMPARE(window.ExitCode(), 0);
}

// The test itself needs only a core application, so it runs without a display like the program it
// starts.
QTEST_GUILESS_MAIN(TestNoWindow)
#include "tst_nowindow.moc"
