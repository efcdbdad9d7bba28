// Start-up and shutdown of the application object with a substitute window: the data
// folder, the log of a run, the orderly end after an automatic close, and the guard
// that ends a run an exception escaped from.
#include "app/CQbexApp.h"
#include "common/CAppFixture.h"
#include "common/CFakeBrowser.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "log/CLogger.h"
#include "queue/CUploadQueue.h"
#include "strings/StringIds.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

const QString Host = QStringLiteral("http://127.0.0.1:9");

// A file that is missing or cannot be opened reads as an empty array, just like an empty file. A
// caller that compares two reads must therefore also check that one of them holds something.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The log's lines without their time stamps ("T" instead), split at CR LF.
QStringList LogLines(const QString& path)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t"));
    // Empty parts are kept, so text that ends in two CR LF pairs gives two empty strings at the
    // end of the list. The expected lists below end in two QString() entries for that reason.
    QStringList lines = QString::fromUtf8(ReadAll(path)).split(QStringLiteral("\r\n"));
    // A line that does not begin with a stamp stays as it is, so a badly formed stamp shows up as
    // a difference in the comparison.
    for (QString& line : lines)
        line.replace(stamp, QStringLiteral("T\t"));
    return lines;
}

// Goes through a QSettings object of its own, not through the application's Config(), so a value
// put here takes effect only when a start-up reads it. The sync() writes it out before the run
// begins.
void PutSetting(const QString& name, const QVariant& value)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
                    QStringLiteral("Tavrenholt File Upload Utility"));
    store.setValue(QLatin1String("Settings/") + name, value);
    store.sync();
}

// A name that was never stored gives an invalid QVariant, which toInt() turns into 0 and
// toString() into an empty string. Use isValid() where "absent" and "zero" must be told apart.
QVariant StoredSetting(const QString& name)
{
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
                          QStringLiteral("Tavrenholt File Upload Utility"));
    return store.value(QLatin1String("Settings/") + name);
}

int StoredSettingCount()
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
                    QStringLiteral("Tavrenholt File Upload Utility"));
    // childKeys() sees the keys directly inside the group that is open, so without beginGroup() it
    // would look at the top level and miss the names stored under "Settings/".
    store.beginGroup(QStringLiteral("Settings"));
    return int(store.childKeys().size());
}

// One application object in a home of its own, with logging on unless told otherwise.
// The settings are read at start-up, so logging can be set after the object is built.
class CRunFixture final : public CAppFixture
{
public:
    explicit CRunFixture(bool logging = true)
    {
        // With logging false nothing is stored at all, so the run meets a missing setting rather
        // than one set to 0.
        if (logging)
            PutSetting(QStringLiteral("Enable logging"), 1);
    }

    // Asks the application object for its folder, so it must be called while app exists. Tests
    // that reset app fetch the path first and then use LogLines() directly.
    [[nodiscard]] QString LogPath() const { return app->DataFolder() + QLatin1String("/applog.txt"); }
    [[nodiscard]] QStringList Log() const { return LogLines(LogPath()); }

    QString AddFile(const QString& name, const QByteArray& content)
    {
        const QString path = home.WriteFile(QLatin1String("files/") + name, content);
        app->AddFiles({path});
        return path;
    }
};

// Entries 0 to 4 are the messages and 5 and 6 are the empty strings after the closing blank line.
// Other tests take slices by these indexes, so a line added here shifts their expectations too.
const QStringList FirstRunLog = {
    QStringLiteral("T\tInfo:\t ---- Application started ----"),
    QStringLiteral("T\tInfo:\tLoading the queue."),
    QStringLiteral("T\tInfo:\tNo queue found."),
    QStringLiteral("T\tInfo:\tSaving the queue."),
    QStringLiteral("T\tInfo:\t ---- Application closed ----"),
    QString(),
    QString(),
};

} // namespace

// Qt Test runs the private slots in the order of their declaration and takes the rows for a test
// from the slot of the same name ending in _data. Each test builds its own home and application
// object, but theLogger is shared by the whole process, so tests that call InitInstance() directly
// also close it themselves.
class tst_AppLifecycle final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dataFolderIsCreatedUnderDataHome_data();
    void dataFolderIsCreatedUnderDataHome();
    void dataFolderFallsBackToExecutableFolder_data();
    void dataFolderFallsBackToExecutableFolder();
    void firstRunLogsStartAndOrderlyEnd();
    void secondRunAppendsToSameLog();
    void runWithoutLoggingWritesNoLog();
    void damagedQueueIsLoggedAndStartUpGoesOn();
    void nothingIsLoggedOnceApplicationIsGone();
    void shutdownSavesWhatTheRunChanged();
    void autoCloseAfterLastFileEndsRunInOrder();
    void quitIfAutoCloseWaitsForCurrentHandler();
    void quitIfAutoCloseDoesNothingWhenOff();
    void escapedExceptionEndsRunWithoutSaving_data();
    void escapedExceptionEndsRunWithoutSaving();
};

void tst_AppLifecycle::dataFolderIsCreatedUnderDataHome_data()
{
    QTest::addColumn<QString>("dataHome");

    QTest::newRow("existing data home") << "data";
    // Several levels are missing here, so making just the last folder would not be enough.
    QTest::newRow("data home still missing") << "not/yet/there";
}

void tst_AppLifecycle::dataFolderIsCreatedUnderDataHome()
{
    QFETCH(QString, dataHome);

    CTestHome home;
    const QString base = home.Path() + QLatin1Char('/') + dataHome;
    // Must come after the test home is set up and before the application is built. InitInstance()
    // is never called in this test, so the constructor alone has to choose the folder and create
    // it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(base));
    CTestUi ui;
    CQbexApp app(ui, std::make_unique<CFakeBrowser>());

    QCOMPARE(app.DataFolder(), base + QLatin1String("/Qbex"));
    QVERIFY(QFileInfo(app.DataFolder()).isDir());
    QCOMPARE(app.QueueFile(), base + QLatin1String("/Qbex/queue.dat"));
}

void tst_AppLifecycle::dataFolderFallsBackToExecutableFolder_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("dataHome");

    // The three rows block the path at different depths: at the data home itself, at the Qbex
    // folder inside it, and at a parent of the data home. In each case a plain file stands where a
    // folder is needed.
    QTest::newRow("data home is a file") << "data-file"
                                         << "data-file";
    QTest::newRow("Qbex is a file") << "data/Qbex"
                                    << "data";
    QTest::newRow("data home below a file") << "data-file"
                                            << "data-file/below";
}

void tst_AppLifecycle::dataFolderFallsBackToExecutableFolder()
{
    QFETCH(QString, blocker);
    QFETCH(QString, dataHome);

    CTestHome home;
    home.WriteFile(blocker, "a file, not a folder");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.Path() + QLatin1Char('/') + dataHome));
    CTestUi ui;
    CQbexApp app(ui, std::make_unique<CFakeBrowser>());

    QCOMPARE(app.DataFolder(), QCoreApplication::applicationDirPath());
    QCOMPARE(app.QueueFile(), QCoreApplication::applicationDirPath() + QLatin1String("/queue.dat"));
    // The application must give way to the file in its path, not delete or replace it to make room
    // for its folder.
    QVERIFY(QFileInfo(home.Path() + QLatin1Char('/') + blocker).isFile());
}

void tst_AppLifecycle::firstRunLogsStartAndOrderlyEnd()
{
    CRunFixture f;
    // The result is false after an orderly end and after an escaped exception alike, so it cannot
    // tell them apart. The log and the stored settings do that.
    QCOMPARE(f.Run(), false);

    QCOMPARE(f.Log(), FirstRunLog);
    QVERIFY(f.ui.m_messages.isEmpty());
    QCOMPARE(f.app->MainWindow(), nullptr);
    QVERIFY(f.app->Queue().Files().empty());
    // Even an empty queue is written. The next start-up then finds a file and no longer logs "No
    // queue found.", which secondRunAppendsToSameLog relies on.
    QVERIFY(QFile::exists(f.app->QueueFile()));
    // The fixture stored one setting before the run; the others were written at its end although
    // nothing had changed them.
    QCOMPARE(StoredSettingCount(), 7);
    QCOMPARE(StoredSetting(QStringLiteral("Automatically adjust block size")).toInt(), 1);
    QCOMPARE(StoredSetting(QStringLiteral("Enable logging")).toInt(), 1);
}

void tst_AppLifecycle::secondRunAppendsToSameLog()
{
    CRunFixture f;
    QCOMPARE(f.Run(), false);
    const QString logPath = f.LogPath();
    // The first application object is destroyed before the second is built, so the two never exist
    // together. The path was fetched above because LogPath() needs the object.
    f.app.reset();

    CQbexApp second(f.ui, std::make_unique<CFakeBrowser>(), f.home.DataFolder());
    QCOMPARE(second.InitInstance(), false);
    theLogger.Close();

    // The second run finds the (empty) queue that the first one saved.
    const QStringList secondRun = {
        QStringLiteral("T\tInfo:\t ---- Application started ----"),
        QStringLiteral("T\tInfo:\tLoading the queue."),
        QStringLiteral("T\tInfo:\tSaving the queue."),
        QStringLiteral("T\tInfo:\t ---- Application closed ----"),
        QString(),
        QString(),
    };
    // The last empty string of the first run is dropped because it marks the point where the
    // second run goes on writing. Six entries from the first run and six from the second make
    // twelve.
    QCOMPARE(LogLines(logPath), FirstRunLog.mid(0, 6) + secondRun);
}

void tst_AppLifecycle::runWithoutLoggingWritesNoLog()
{
    CRunFixture f(false);
    QCOMPARE(f.Run(), false);
    QVERIFY(!QFile::exists(f.LogPath()));
    QCOMPARE(StoredSetting(QStringLiteral("Enable logging")).toInt(), 0);
}

void tst_AppLifecycle::damagedQueueIsLoggedAndStartUpGoesOn()
{
    CRunFixture f;
    // A queue file of zero bytes counts as damaged, not as absent, so the log must show an error
    // instead of "No queue found." It has to be in place before Run(), since the queue is loaded
    // at start-up.
    QFile empty(f.app->QueueFile());
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    bool windowRan = false;

    QCOMPARE(f.Run([&] { windowRan = true; }), false);

    QVERIFY(windowRan);
    QVERIFY(f.ui.m_messages.isEmpty());
    const QStringList log = f.Log();
    QCOMPARE(log.mid(0, 2), FirstRunLog.mid(0, 2));
    // Just the beginning is compared, as the reason follows the colon. value() gives an empty
    // string if the log is too short, so the check then fails instead of reading past the end.
    QVERIFY2(log.value(2).startsWith(QLatin1String("T\tERROR:\tUnable to load the queue: ")),
             qPrintable(log.value(2)));
    // From the fourth entry on the log equals that of a first run: after the failed load the queue
    // is still saved and the end is orderly.
    QCOMPARE(log.mid(3), FirstRunLog.mid(3));
}

void tst_AppLifecycle::nothingIsLoggedOnceApplicationIsGone()
{
    CRunFixture f;
    QCOMPARE(f.app->InitInstance(), false);
    const QString logPath = f.LogPath();
    // The "Enable logging" setting the log reads for every line belongs to the
    // application object; without it there is nothing to decide with.
    f.app.reset();
    // This line must vanish without a crash, even at error level. The comparison below is with the
    // whole log, so one extra entry would fail it.
    theLogger.Log(levelError, IDS_LOG_NO_QUEUE);
    theLogger.Close();

    QCOMPARE(LogLines(logPath), FirstRunLog);
}

void tst_AppLifecycle::shutdownSavesWhatTheRunChanged()
{
    CRunFixture f;
    f.Run([&] {
        f.app->Config().m_serverHostname.SetText(QStringLiteral("http://files.example"));
        f.app->Config().m_hostnameList.SetText(QStringLiteral("files.example;"));
        // Only an orderly end stores them.
        QVERIFY(!StoredSetting(QStringLiteral("Server hostname")).isValid());
    });

    QCOMPARE(StoredSetting(QStringLiteral("Server hostname")).toString(),
             QStringLiteral("http://files.example"));
    QCOMPARE(StoredSetting(QStringLiteral("List of hostnames")).toString(), QStringLiteral("files.example;"));
    QCOMPARE(StoredSettingCount(), 7);
}

void tst_AppLifecycle::autoCloseAfterLastFileEndsRunInOrder()
{
    CRunFixture f;
    // The application object already exists, but its settings are read when the run starts, so
    // this still counts.
    PutSetting(QStringLiteral("Automatically close the application"), 1);
    // Starts as true so that the test fails if the lambda leaves before it reaches the assignment.
    bool endedBeforeLastAnswerReturned = true;
    const bool result = f.Run(
        [&] {
            f.AddFile(QStringLiteral("a.txt"), "abc");
            f.app->StartUpload(Host);
            QVERIFY(f.app->IsUploading());
            f.browser->Succeed(QStringLiteral("SET_FILE_INIT"),
                               {{QStringLiteral("fileid"), QStringLiteral("7")}});
            // One answer completes the three-byte file and with it the queue, which triggers the
            // automatic close. The flag is read straight afterwards and must still be false: the
            // window may not end while the answer is being handled.
            f.browser->Succeed(QStringLiteral("SET_FILE_SEND"));
            endedBeforeLastAnswerReturned = f.ui.m_window->m_ended;
        },
        true);

    QCOMPARE(result, false);
    QVERIFY(!endedBeforeLastAnswerReturned);
    QVERIFY(!f.app->IsUploading());
    QCOMPARE(f.app->Queue().Files().size(), size_t(1));
    QCOMPARE(f.app->Queue().Files().front()->m_nState, qint32(stateComplete));
    QVERIFY(f.ui.m_messages.isEmpty());
    const QStringList log = f.Log();
    // Comparing just the last four entries leaves the test independent of whatever the upload logs
    // before them.
    QCOMPARE(log.mid(log.size() - 4),
             QStringList({QStringLiteral("T\tInfo:\tSaving the queue."),
                          QStringLiteral("T\tInfo:\t ---- Application closed ----"), QString(), QString()}));
    QCOMPARE(StoredSettingCount(), 7);
    QCOMPARE(StoredSetting(QStringLiteral("Automatically close the application")).toInt(), 1);
}

void tst_AppLifecycle::quitIfAutoCloseWaitsForCurrentHandler()
{
    CRunFixture f;
    bool endedAtOnce = true;
    f.Run(
        [&] {
            f.app->Config().m_bAutoClose.SetNumber(2); // any non-zero number is on
            f.app->QuitIfAutoClose();
            endedAtOnce = f.ui.m_window->m_ended;
            // Set after the quit was asked for but within the same handler. It reaches the store
            // only if the end waits until the handler has returned.
            f.app->Config().m_serverHostname.SetText(QStringLiteral("http://after.quit"));
        },
        true);

    QVERIFY(!endedAtOnce);
    QCOMPARE(StoredSetting(QStringLiteral("Server hostname")).toString(),
             QStringLiteral("http://after.quit"));
    // The number is stored as it was set, 2, and not reduced to 1.
    QCOMPARE(StoredSetting(QStringLiteral("Automatically close the application")).toInt(), 2);
    const QStringList log = f.Log();
    QCOMPARE(log.mid(log.size() - 4),
             QStringList({QStringLiteral("T\tInfo:\tSaving the queue."),
                          QStringLiteral("T\tInfo:\t ---- Application closed ----"), QString(), QString()}));
}

void tst_AppLifecycle::quitIfAutoCloseDoesNothingWhenOff()
{
    CRunFixture f;
    bool stillRunning = false;
    f.Run(
        [&] {
            f.app->QuitIfAutoClose();
            // An end that was posted by mistake would arrive here. Without delivering pending
            // events first, stillRunning would be true whatever QuitIfAutoClose() had done.
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
            stillRunning = !f.ui.m_window->m_ended;
            // Nothing else ends this run, so the test has to do it.
            f.ui.m_window->EndModal();
        },
        true);
    QVERIFY(stillRunning);
}

void tst_AppLifecycle::escapedExceptionEndsRunWithoutSaving_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("thrown inside the modal run") << "throw";
    // An int carries no what() text and passes by a handler for std::exception, so a catch-all is
    // needed to stop it.
    QTest::newRow("not derived from std::exception") << "throw int";
    QTest::newRow("handed over by an event handler") << "handler";
}

void tst_AppLifecycle::escapedExceptionEndsRunWithoutSaving()
{
    QFETCH(QString, how);

    CRunFixture f;
    QByteArray savedQueue;
    const bool result = f.Run(
        [&] {
            f.AddFile(QStringLiteral("a.txt"), "abc");
            f.AddFile(QStringLiteral("b.txt"), "defg");
            // The queue is written in the background. Reading the file earlier could pick up a
            // state from before both files were added, and the comparison at the end would mean
            // nothing.
            f.app->Queue().Saver().WaitUntilWritten();
            savedQueue = ReadAll(f.app->QueueFile());
            // Changes that only the orderly end would store.
            f.app->Queue().SetFileSelected(f.app->Queue().Files().back().get(), true);
            // The last file, b.txt, moves above a.txt, so a save made after this point would put
            // the entries in another order than savedQueue has.
            f.app->Queue().MoveSelectedUp();
            f.app->Config().m_bAutoStart.SetNumber(1);
            if (how == QLatin1String("throw"))
                throw std::runtime_error("escaped");
            if (how == QLatin1String("throw int"))
                throw 42;
            // Fires from the event loop once the lambda has returned. Qt does not support
            // exceptions thrown through its event loop, so this row hands the exception over as a
            // pointer. With the application as context object, the timer is dropped if that object
            // goes first.
            QTimer::singleShot(0, f.app.get(), [&] {
                f.app->OnUnhandledException(std::make_exception_ptr(std::logic_error("in a handler")));
            });
        },
        true);

    QCOMPARE(result, false);
    QCOMPARE(f.app->MainWindow(), nullptr);
    QCOMPARE(f.ui.m_messages.size(), 1);
    // The text is the same for all three rows; what the exception itself says is not shown to the
    // user.
    QCOMPARE(f.ui.m_messages[0].text, QStringLiteral("Unhandled exception. The application will now close."));
    QCOMPARE(f.ui.m_messages[0].icon, MessageIcon::error);
    // Two failed reads would both be empty and compare equal, so the baseline must be shown to
    // hold data first.
    QVERIFY(!savedQueue.isEmpty());
    QCOMPARE(ReadAll(f.app->QueueFile()), savedQueue);
    QCOMPARE(StoredSettingCount(), 1); // only the "Enable logging" this test put there
    const QStringList log = f.Log();
    QCOMPARE(log.mid(log.size() - 3),
             QStringList({QStringLiteral("T\tCRASH:\tUnhandled exception. Closing the application."),
                          QString(), QString()}));
    QVERIFY(!log.contains(QStringLiteral("T\tInfo:\t ---- Application closed ----")));
}

// Builds a QCoreApplication, which is enough for timers and posted events, so the tests need no
// display. The moc file is included below because the Q_OBJECT class is declared in this source
// file.
QTEST_GUILESS_MAIN(tst_AppLifecycle)
#include "tst_applifecycle.moc"
