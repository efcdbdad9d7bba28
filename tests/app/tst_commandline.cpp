// The command line: what a parse yields for each kind of argument, file names as the
// bytes they are, and the program run as a process for --help, --version and a mistaken
// option, with no display at all and a home of its own that must stay empty, and for a
// file whose name is not text.
#include "app/CCommandLine.h"
#include "app/CSingleInstance.h"
#include "common/CRawNames.h"
#include "common/CTestHome.h"
#include "queue/CQueueFile.h"

#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Parse gets the current folder as an argument, so the rows can name a fixed one. The expected
// paths spell it out: "a.txt" must come back as "/home/user/work/a.txt".
const QString Current = QStringLiteral("/home/user/work");

// The literals are read as UTF-8, so a row can write an accented letter as its bytes:
// "caf\xC3\xA9" becomes four characters, not five.
QStringList Files(std::initializer_list<const char*> paths)
{
    QStringList list;
    for (const char* path : paths)
        list << QString::fromUtf8(path);
    return list;
}

// Every file and folder below root.
QStringList Entries(const QString& root)
{
    QStringList found;
    // Hidden entries count too, or a dot file written into the home would go unnoticed.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    // QDirIterator promises no order. Sorted, the result can be compared with a list written in
    // alphabetical order.
    found.sort();
    return found;
}

// Long enough for a loaded machine.
constexpr int EndMs = 20000;

// Starts the program with arguments given as bytes. QProcess takes text, so a shell
// makes each argument from printf's octal escapes.
void StartWithBytes(QProcess& process, const QList<QByteArray>& arguments)
{
    // With sh -c the first argument after the script becomes $0, here the program's path. exec
    // puts the program in the shell's place under the same process id, so terminate and kill on
    // the QProcess reach the program and its exit status is what the test sees.
    QString script = QStringLiteral("exec \"$0\"");
    for (const QByteArray& argument : arguments) {
        // Each byte becomes a backslash and three octal digits: 0xE9 gives \351, a space gives
        // \040. The cast to uchar comes first because a plain char may be signed, and 0xE9 would
        // then turn into a huge number.
        QString escaped;
        for (const char byte : argument)
            escaped += QStringLiteral("\\%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
        // The escaped text holds only backslashes and digits, so no byte of the argument can end
        // the single quotes or act as a printf format. The double quotes keep a name with spaces
        // in one argument. Command substitution drops newlines at the end, so an argument must not
        // end in one.
        script += QStringLiteral(" \"$(printf '%1')\"").arg(escaped);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // with the test home's folders
    // Qt's offscreen platform lets the windowed program run on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QStringLiteral(QBEX_EXECUTABLE)});
}

// A log that cannot be opened yet reads as empty, so a caller can poll this while the program is
// still starting.
QByteArray LogOf(const CTestHome& home)
{
    QFile log(home.DataFolder() + QLatin1String("/applog.txt"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// Reads the queue file from disk, so it shows what the program saved, not what it held in memory.
// Call it once the program has ended.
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

} // namespace

// Qt Test calls each _data slot first and then runs the slot of the same name once per row. A new
// test with rows needs both names to match, and QFETCH must use the type its column was added
// with.
class tst_CommandLine final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parses_data();
    void parses();
    void retryMinutes_data();
    void retryMinutes();
    void parallelTransfers_data();
    void parallelTransfers();
    void answersOnTerminalWithoutDisplay_data();
    void answersOnTerminalWithoutDisplay();
    void takesFileNamesAsTheirBytes_data();
    void takesFileNamesAsTheirBytes();
    void nameThatIsNotTextIsReportedNotDropped_data();
    void nameThatIsNotTextIsReportedNotDropped();
};

void tst_CommandLine::parses_data()
{
    // The values of a row are streamed in the order in which the columns are added here, so a new
    // column needs a value at the same place in every row.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("unknown");

    const QStringList none;
    QTest::newRow("nothing") << none << false << false << none << false << QString() << QString() << false;
    QTest::newRow("help") << QStringList{"--help"} << true << false << none << false << QString() << QString()
                          << false;
    QTest::newRow("help short") << QStringList{"-h"} << true << false << none << false << QString()
                                << QString() << false;
    QTest::newRow("help with Qt's options")
        << QStringList{"--help-all"} << true << false << none << false << QString() << QString() << false;
    QTest::newRow("version") << QStringList{"--version"} << false << true << none << false << QString()
                             << QString() << false;
    QTest::newRow("version short") << QStringList{"-v"} << false << true << none << false << QString()
                                   << QString() << false;
    // A relative name is joined to the current folder and cleaned: "sub/./d.bin" becomes
    // "/home/user/work/sub/d.bin". An absolute one stays, with its space.
    QTest::newRow("relative and absolute files")
        << QStringList{"a.txt", "/tmp/b c.txt", "sub/./d.bin"} << false << false
        << Files({"/home/user/work/a.txt", "/tmp/b c.txt", "/home/user/work/sub/d.bin"}) << false << QString()
        << QString() << false;
    // The ".." climbs from /home/user/work to /home/user, and the slash at the end is dropped.
    QTest::newRow("folder") << QStringList{"../photos/"} << false << false << Files({"/home/user/photos"})
                            << false << QString() << QString() << false;
    QTest::newRow("file address from a file manager")
        << QStringList{"file:///tmp/a%20b.txt"} << false << false << Files({"/tmp/a b.txt"}) << false
        << QString() << QString() << false;
    // After "--" nothing is an option any more: "--upload" becomes a file and the upload flag
    // stays false.
    QTest::newRow("file named like an option after --")
        << QStringList{"--", "--upload", "-x"} << false << false
        << Files({"/home/user/work/--upload", "/home/user/work/-x"}) << false << QString() << QString()
        << false;
    QTest::newRow("upload") << QStringList{"--upload", "f"} << false << false << Files({"/home/user/work/f"})
                            << true << QString() << QString() << false;
    // A long name after a single dash must be read as a whole, not as a row of one-letter options.
    QTest::newRow("upload with one dash")
        << QStringList{"-upload"} << false << false << none << true << QString() << QString() << false;
    QTest::newRow("server") << QStringList{"--server", "http://10.1.2.3:8080"} << false << false << none
                            << false << "http://10.1.2.3:8080" << QString() << false;
    // Checked and normalised as the host box does it: the path goes, a scheme is added.
    QTest::newRow("server with =") << QStringList{"--server=https://host.example.org/x", "--upload"} << false
                                   << false << none << true << "https://host.example.org" << QString()
                                   << false;
    QTest::newRow("server without a scheme")
        << QStringList{"--server", "files.example.org"} << false << false << none << false
        << "http://files.example.org" << QString() << false;
    // A name without a dot is accepted as a host, and its port is kept.
    QTest::newRow("server by one label") << QStringList{"--server", "localhost:8080"} << false << false
                                         << none << false << "http://localhost:8080" << QString() << false;
    // The address stays in the result as it was typed, next to the error. The option itself is
    // known, so the unknown flag stays false.
    QTest::newRow("server that is no host")
        << QStringList{"--server", "http://"} << false << false << none << false << "http://"
        << "The hostname is invalid." << false;
    // "-platform" takes a value, so "offscreen" must go with it and not be queued as a file.
    // "-reverse" takes none, so the "f" after it is a file.
    QTest::newRow("Qt's own options are left to Qt")
        << QStringList{"-platform", "offscreen", "-reverse", "f"} << false << false
        << Files({"/home/user/work/f"}) << false << QString() << QString() << false;
    // An unknown option voids the rest of the line: "f" is not among the files. The flag tells
    // this case from the other errors, such as a missing value.
    QTest::newRow("unknown option") << QStringList{"--bogus", "f"} << false << false << none << false
                                    << QString() << "Unknown option '--bogus'." << true;
    QTest::newRow("unknown short option") << QStringList{"-x"} << false << false << none << false << QString()
                                          << "Unknown option '-x'." << true;
    QTest::newRow("server without its address") << QStringList{"--server"} << false << false << none << false
                                                << QString() << "Missing value after '--server'." << false;
    // A blank value is not a missing one: it has an error text of its own, and the server stays
    // empty.
    QTest::newRow("server with a blank address")
        << QStringList{"--server", " "} << false << false << none << false << QString()
        << "The option --server needs the address of a server." << false;
}

void tst_CommandLine::parses()
{
    QFETCH(QStringList, arguments);
    // The rows list only what follows the program's name, which comes first as in argv.
    arguments.prepend(QStringLiteral("qbex"));

    const CCommandLine::Options options = CCommandLine::Parse(arguments, Current);
    // QTEST compares with the row's column of the given name and leaves the function at the first
    // mismatch, so a failure reports one field only.
    QTEST(options.help, "help");
    QTEST(options.version, "version");
    QTEST(options.files, "files");
    QTEST(options.upload, "upload");
    QTEST(options.server, "server");
    QTEST(options.errorText, "error");
    QTEST(options.unknownOption, "unknown");
}

// -1 means that no number was given, since 0 is a real value here. A refused value yields -1 as
// well, and the error text tells the two apart.
void tst_CommandLine::retryMinutes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("error");
    const QString invalid = QStringLiteral("The option --retry needs a number of minutes (0 or more).");
    QTest::newRow("not given: the settings decide") << QStringList{"f"} << -1 << QString();
    QTest::newRow("30 minutes") << QStringList{"--retry", "30", "--upload"} << 30 << QString();
    QTest::newRow("with =") << QStringList{"--retry=15"} << 15 << QString();
    QTest::newRow("0: stop at the first failure") << QStringList{"--retry", "0"} << 0 << QString();
    // The upper limit from both sides: 7 * 24 * 60 = 10080 minutes is accepted, and one more is
    // refused.
    QTest::newRow("a week") << QStringList{"--retry", "10080"} << 10080 << QString();
    QTest::newRow("more than a week") << QStringList{"--retry", "10081"} << -1 << invalid;
    // The "=" ties -5 to the option, so it is judged as a value and not as an option of its own.
    QTest::newRow("negative") << QStringList{"--retry=-5"} << -1 << invalid;
    QTest::newRow("no number") << QStringList{"--retry", "soon"} << -1 << invalid;
    QTest::newRow("without its value") << QStringList{"--retry"} << -1 << "Missing value after '--retry'.";
}

// --retry is for this run only; a later start hands it to the running instance.
void tst_CommandLine::retryMinutes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, minutes);
    QFETCH(QString, error);
    arguments.prepend(QStringLiteral("qbex"));
    const CCommandLine::Options options = CCommandLine::Parse(arguments, Current);
    QCOMPARE(options.retryMinutes, minutes);
    QCOMPARE(options.errorText, error);
    // The parsed options are turned into arguments and parsed again, and the number must survive:
    // 30 stays 30, and -1 stays -1, so an option that was not given must not be handed over as a
    // number.
    if (error.isEmpty())
        QCOMPARE(CCommandLine::Parse(CCommandLine::HandOverArguments(options), Current).retryMinutes, minutes);
}

// 0 can mean "not given" here because the valid range starts at 1. A typed 0 yields the same
// number, but with the error text.
void tst_CommandLine::parallelTransfers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("parallel");
    QTest::addColumn<QString>("error");
    const QString invalid = QStringLiteral("The option --parallel needs a number of files from 1 to 8.");
    QTest::newRow("not given: the settings decide") << QStringList{"f"} << 0 << QString();
    QTest::newRow("one") << QStringList{"--parallel", "1"} << 1 << QString();
    QTest::newRow("four, with =") << QStringList{"--parallel=4", "--upload"} << 4 << QString();
    QTest::newRow("eight without a window")
        << QStringList{"--no-window", "--parallel", "8"} << 8 << QString();
    QTest::newRow("nine") << QStringList{"--parallel", "9"} << 0 << invalid;
    QTest::newRow("zero") << QStringList{"--parallel", "0"} << 0 << invalid;
    QTest::newRow("no number") << QStringList{"--parallel", "all"} << 0 << invalid;
    QTest::newRow("without its value")
        << QStringList{"--parallel"} << 0 << "Missing value after '--parallel'.";
}

// --parallel is for this process's runs; a later start hands it to the running instance.
void tst_CommandLine::parallelTransfers()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, parallel);
    QFETCH(QString, error);
    arguments.prepend(QStringLiteral("qbex"));
    const CCommandLine::Options options = CCommandLine::Parse(arguments, Current);
    QCOMPARE(options.parallel, parallel);
    QCOMPARE(options.errorText, error);
    // The same round trip as for the minutes: 4 must come back as 4, and "not given" as 0.
    if (error.isEmpty())
        QCOMPARE(CCommandLine::Parse(CCommandLine::HandOverArguments(options), Current).parallel, parallel);
}

void tst_CommandLine::answersOnTerminalWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<int>("exitCode");
    // Each entry must occur somewhere in the standard output, so an empty list checks nothing
    // there. An empty stderrHas is stricter: nothing at all may be written to standard error.
    QTest::addColumn<QStringList>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");

    // A fixed locale, so that the English texts do not depend on the language of the machine that
    // runs the test.
    const QStringList english{"LANG=C.UTF-8"};
    QTest::newRow("help") << QStringList{"--help"} << english << 0
                          << QStringList{"--upload", "--server <URL>", "--retry <MINUTES>", "[files or folders...]", "--version"}
                          << QString();
    QTest::newRow("help names --parallel")
        << QStringList{"--help"} << english << 0 << QStringList{"--parallel <N>", "--limit-rate <RATE>"}
        << QString();
    QTest::newRow("version") << QStringList{"--version"} << english << 0
                             << QStringList{QStringLiteral("qbex " QBEX_VERSION " Release Candidate 1\n")}
                             << QString();
    // The version is printed and the file is not queued, which the check for an untouched home at
    // the end of the test confirms.
    QTest::newRow("version with a file") << QStringList{"-v", "x.txt"} << english << 0
                                         << QStringList{QStringLiteral("qbex " QBEX_VERSION)} << QString();
    QTest::newRow("unknown option") << QStringList{"--bogus"} << english << 2 << QStringList{}
                                    << "Unknown option '--bogus'.";
    QTest::newRow("help in German by LANG")
        << QStringList{"--help"} << QStringList{"LANG=de_DE.UTF-8"} << 0
        << QStringList{"Dateien und Ordner, die in die Warteschlange kommen.", "Optionen:"} << QString();
    // LC_ALL outranks LANG, and the German of another country than Germany picks the same texts.
    QTest::newRow("help in German by LC_ALL")
        << QStringList{"--help"} << QStringList{"LANG=en_US.UTF-8", "LC_ALL=de_AT.UTF-8"} << 0
        << QStringList{"[Dateien oder Ordner...]"} << QString();
    // LANGUAGE is a list in order of preference, and it counts even where LANG names no language.
    // French comes first, yet the row expects German, so an entry without a translation must be
    // passed over.
    QTest::newRow("help in German by LANGUAGE")
        << QStringList{"-h"} << QStringList{"LANG=C.UTF-8", "LANGUAGE=fr:de"} << 0
        << QStringList{"--server <URL>", "Beginnt gleich nach dem Start"} << QString();
    // The first entry wins, although German follows it and LANG asks for German too.
    QTest::newRow("English first in LANGUAGE")
        << QStringList{"-h"} << QStringList{"LANG=de_DE.UTF-8", "LANGUAGE=en:de"} << 0
        << QStringList{"Files and folders to add to the queue."} << QString();
    QTest::newRow("unknown option in German") << QStringList{"-x"} << QStringList{"LANG=de_DE.UTF-8"} << 2
                                              << QStringList{} << "Unbekannte Option '-x'.";
}

void tst_CommandLine::answersOnTerminalWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(int, exitCode);
    QFETCH(QStringList, stdoutHas);
    QFETCH(QString, stderrHas);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (const char* folder : {"home", "config", "data", "cache"})
        QVERIFY(QDir(root.path()).mkdir(QLatin1String(folder)));
    // Nothing of the caller's: no display, no platform plugin choice, no settings.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    // The desktop's standard folders for settings, data and cache point below root, so a file the
    // program writes there shows up in the list of entries at the end.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    // The text is split at the first "=" only: "LANG=de_DE.UTF-8" gives the name LANG and the
    // value de_DE.UTF-8, and a value may hold further "=" signs.
    for (const QString& setting : std::as_const(environment))
        env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));

    QProcess qbex;
    qbex.setProcessEnvironment(env);
    // The program also starts in a folder below root, so a file written by a relative name would
    // be noticed as well.
    qbex.setWorkingDirectory(root.filePath(QStringLiteral("home")));
    qbex.start(QStringLiteral(QBEX_EXECUTABLE), arguments);
    // This fails both when the program cannot be started and when it does not end by itself, for
    // example because it opened a window and waits for the user.
    QVERIFY(qbex.waitForFinished(30000));
    const QString out = QString::fromUtf8(qbex.readAllStandardOutput());
    const QString err = QString::fromUtf8(qbex.readAllStandardError());

    // Checked before the exit code, which means something only after a normal exit.
    QCOMPARE(qbex.exitStatus(), QProcess::NormalExit);
    // QVERIFY2 rather than QCOMPARE, so that a wrong code is reported together with all that the
    // program printed.
    QVERIFY2(qbex.exitCode() == exitCode, qPrintable(QString::number(qbex.exitCode()) + u'\n' + out + err));
    for (const QString& part : std::as_const(stdoutHas))
        QVERIFY2(out.contains(part), qPrintable(part + QLatin1String(" not in:\n") + out));
    if (stderrHas.isEmpty())
        QCOMPARE(err, QString());
    else
        QVERIFY2(err.contains(stderrHas), qPrintable(err));
    // Neither the queue nor the settings were touched: the home stays as it was.
    QCOMPARE(Entries(root.path()),
             QStringList({root.filePath(QStringLiteral("cache")), root.filePath(QStringLiteral("config")),
                          root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("home"))}));
}

// arguments and the current folder as the system gives them; files: what the parse
// yields, a name that is not text as its file URL (for the adder to report).
void tst_CommandLine::takesFileNamesAsTheirBytes_data()
{
    // Bytes, not QString: a name that is not valid UTF-8 could not pass through text unchanged.
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("upload");

    const QByteArray work("/home/user/work");
    // The byte E9 followed by a dot is not valid UTF-8. The file URL keeps it as %E9, from which
    // the exact name can be recovered.
    QTest::newRow("Latin-1 name, relative")
        << QList<QByteArray>{"caf\xE9.txt"} << work << Files({"file:///home/user/work/caf%E9.txt"}) << false;
    // One bad byte in a folder's name turns the whole path into a URL. The path is cleaned all the
    // same, and its space becomes %20.
    QTest::newRow("absolute, below a folder whose name is not text")
        << QList<QByteArray>{"/tmp/d\xE9/./x y"} << work << Files({"file:///tmp/d%E9/x%20y"}) << false;
    QTest::newRow("valid UTF-8 stays a path") << QList<QByteArray>{"caf\xC3\xA9.txt"} << work
                                              << Files({"/home/user/work/caf\xC3\xA9.txt"}) << false;
    // U+FFFD is what a decoder puts in place of bytes it cannot read, but here it is really part
    // of the name. Looking for that character in the decoded text would therefore take this valid
    // name for a bad one.
    QTest::newRow("U+FFFD itself stays a path")
        << QList<QByteArray>{"/tmp/\xEF\xBF\xBD"} << work << Files({"/tmp/\xEF\xBF\xBD"}) << false;
    QTest::newRow("among an option and a good name")
        << QList<QByteArray>{"--upload", "a\xE9", "b"} << work
        << Files({"file:///home/user/work/a%E9", "/home/user/work/b"}) << true;
    QTest::newRow("named like an option after --")
        << QList<QByteArray>{"--", "-caf\xE9", "-x"} << work
        << Files({"file:///home/user/work/-caf%E9", "/home/user/work/-x"}) << false;
    // The file's own name is plain, but its full path contains the folder's bad byte, so the
    // joined path has to be judged and not the argument alone.
    QTest::newRow("relative, in a current folder whose name is not text")
        << QList<QByteArray>{"a.txt"} << QByteArray("/home/us\xE9r") << Files({"file:///home/us%E9r/a.txt"})
        << false;
    QTest::newRow("file address whose bytes are not text")
        << QList<QByteArray>{"file:///tmp/caf%E9.txt"} << work << Files({"file:///tmp/caf%E9.txt"}) << false;
    // The decoded bytes C3 A9 are valid UTF-8, so this address becomes a plain path, unlike the
    // %E9 in the row above.
    QTest::newRow("file address in UTF-8")
        << QList<QByteArray>{"file:///tmp/caf%C3%A9.txt"} << work << Files({"/tmp/caf\xC3\xA9.txt"}) << false;
}

void tst_CommandLine::takesFileNamesAsTheirBytes()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QByteArray, current);
    arguments.prepend("qbex");

    const CCommandLine::Options options = CCommandLine::ParseRaw(arguments, current);
    // A name that is not text is no mistake in the command line: it is passed on among the files
    // without an error.
    QCOMPARE(options.errorText, QString());
    QTEST(options.files, "files");
    QTEST(options.upload, "upload");

    // The running instance, with another current folder, gets the same files over its
    // socket, which carries text.
    const CCommandLine::Options handedOver =
        CCommandLine::Parse(CCommandLine::HandOverArguments(options), QStringLiteral("/elsewhere"));
    // The URL form is plain ASCII, so it survives the trip as text, and the second parse must
    // leave it a URL and not decode it.
    QTEST(handedOver.files, "files");
    QTEST(handedOver.upload, "upload");
}

void tst_CommandLine::nameThatIsNotTextIsReportedNotDropped_data()
{
    QTest::addColumn<bool>("runningAlready");
    QTest::newRow("at start-up") << false;
    QTest::newRow("handed to the running instance") << true;
}

// A file named in Latin-1 beside a good one, as a script would pass them: the good one
// is queued, the other one is told on screen (the box waits until the quit) and in the
// log, by its bytes.
void tst_CommandLine::nameThatIsNotTextIsReportedNotDropped()
{
    QFETCH(bool, runningAlready);
    CTestHome home;
    // The temporary QSettings writes its file when it is destroyed at the end of this statement,
    // so logging is already on when the program starts. Without it there would be no log line to
    // wait for.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
              QStringLiteral("Tavrenholt File Upload Utility"))
        .setValue(QStringLiteral("Settings/Enable logging"), 1);
    const QString good = home.WriteFile(QStringLiteral("given/ok.txt"), "ok");
    CRawNames names(QFile::encodeName(home.Path()));
    QVERIFY(names.MakeFile("given/caf\xE9.txt"));
    const QList<QByteArray> arguments{QFile::encodeName(good), names.Path("given/caf\xE9.txt")};

    QProcess first;
    // A failed check returns from the function at once, and this guard then ends the program so
    // that it does not outlive the test. After a normal end, kill has nothing left to do.
    const auto stop = qScopeGuard([&first] {
        first.kill();
        first.waitForFinished();
    });
    StartWithBytes(first, runningAlready ? QList<QByteArray>() : arguments);
    QVERIFY(first.waitForStarted());
    if (runningAlready) {
        const QString socket = CSingleInstance::ServerName(home.DataFolder());
        // The socket's file shows that the first instance is ready to take arguments. A second one
        // started earlier could find nobody to hand them to and become the running instance
        // itself.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), EndMs);
        QProcess second;
        StartWithBytes(second, arguments);
        // The second process must end by itself with status 0 once it has handed over its files,
        // even though one of them cannot be used.
        QVERIFY(second.waitForFinished(EndMs));
        QCOMPARE(second.exitCode(), 0);
    }
    // The doubled backslash makes the log show the bad byte as the four characters \xE9, so the
    // line is readable text whatever the name holds. Fields are separated by tabs and the line
    // ends in CR LF.
    const QByteArray line = "\tERROR:\tThe name of this file cannot be used, so it was not added: " +
                            QFile::encodeName(home.Path()) + "/given/caf\\xE9.txt\r\n";
    // Polled while the program runs: the line has to be there before the program is told to quit,
    // or the quit could come ahead of the files.
    QTRY_VERIFY_WITH_TIMEOUT(LogOf(home).contains(line), EndMs);
    // On Unix this sends SIGTERM. The checks below expect a normal exit with status 0, so the
    // program has to handle the signal and close in order, not be ended by it.
    first.terminate();
    QVERIFY(first.waitForFinished(EndMs));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    // The good file alone is in the saved queue: the bad name neither got in nor kept its
    // neighbour out.
    QCOMPARE(QueuedPaths(home), QStringList{good});
}

// The test's own process needs no display, as this main creates only a QCoreApplication. The moc
// file is included below because the class with Q_OBJECT is declared in this source and not in a
// header.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
