// The upload commands, the reports the controller turns into message boxes, and the
// menu commands the application object handles.
#include "app/CQbexApp.h"
#include "common/CAppFixture.h"
#include "common/CFakeBrowser.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "log/CLogger.h"
#include "protocol/CResponse.h"
#include "queue/CUploadQueue.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// ScriptAddress is what the application makes of Host: it appends the script path before it
// navigates, and the tests compare the recorded navigation with the full address. Both strings
// must change together.
const QString Host = QStringLiteral("http://127.0.0.1:9");
const QString ScriptAddress = QStringLiteral("http://127.0.0.1:9/intranet/documents/zem_handle.php");

using CFields = QList<QPair<QString, QString>>;

// Opens the per-user native settings under the names the tests share with the application, to seed
// values before a run and to read back what was stored. QSettings cannot be copied, so this must
// stay a single return of a temporary; a named local would not compile. In a call such as
// Store().setValue(...), the temporary is destroyed at the end of the statement, and that writes
// the value out.
QSettings Store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
                     QStringLiteral("Tavrenholt File Upload Utility"));
}

// Builds a server answer from name and value pairs, so that the report tests can hand the
// controller's callbacks a response without any request being made.
CResponse Response(const CFields& fields)
{
    CResponse response;
    for (const auto& [name, value] : fields)
        response.m_fields.SetAt(name, value);
    return response;
}

class CCommandsFixture final : public CAppFixture
{
public:
    // Writes a real file of the given size under the test home and queues it through the
    // application's own AddFiles. The result is the last queue entry, so it relies on new files
    // being appended. The queue keeps ownership; the raw pointer is good only while the entry
    // stays queued.
    CFileDescriptor* AddFile(const QString& name, qsizetype size)
    {
        app->AddFiles({home.WriteFile(QLatin1String("files/") + name, QByteArray(size, 'x'))});
        return app->Queue().Files().back().get();
    }

    [[nodiscard]] QStringList LogLines() const
    {
        QFile file(home.DataFolder() + QLatin1String("/applog.txt"));
        // A log that cannot be opened gives an empty list, so a test that counts matching lines
        // fails on its count.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    }
};

} // namespace

// Qt Test runs each private slot as a test of its own, except those ending in _data, which supply
// the rows for the test of the same name. Every test builds its own fixture, so queue, recorded
// messages and navigations start afresh.
class tst_AppCommands final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startUploadStampsRunFigures();
    void startUploadStampsEvenWhenRefused();
    void startUploadWithNothingToSendDropsFlagAgain();
    void rateIsRightInARunsFirstSecond();
    void setUploadingRefreshesWindow();
    void stopUploadPausesOnlyRunningUpload();
    void checkAvailabilityAsksServerAndReports();
    void serverInfoReport_data();
    void serverInfoReport();
    void serverErrorReport_data();
    void serverErrorReport();
    void unrecognisedResponseListsItsFields();
    void navigationErrorReport_data();
    void navigationErrorReport();
    void settingsOkStoresFourFlagsAtOnce();
    void settingsCancelChangesNothing();
    void settingsNotOfferedWhileUploading();
    void aboutRunsAboutBox();
    void onlineHelpOpensHelpAddress();
    void onlineHelpWithoutAServerOpensTheInstalledCopy();
    void onlineHelpThatCannotStartIsReported();
};

void tst_AppCommands::startUploadStampsRunFigures()
{
    CCommandsFixture f;
    f.Run([&] {
        CFileDescriptor* a = f.AddFile(QStringLiteral("a.bin"), 10);
        f.AddFile(QStringLiteral("b.bin"), 20);
        // The file is made to look partly sent, 4 of its 10 bytes. The field is written directly,
        // so UpdateFileState has to follow to let the queue know. With b.bin's 20 bytes the run
        // then starts at 4 of 30.
        a->m_nUploaded = 4;
        f.app->Queue().UpdateFileState(a);
        // A leftover figure that StartUpload must replace: afterwards the run's uploaded count is
        // expected to be 4, not 999.
        f.app->Queue().SetRunUploaded(999);
        qint64 now = 5000;
        // The clock reads now by reference, so the test moves time on by adding to the variable:
        // started at 5000 and read at 5250, the run has lasted 250 ms.
        f.app->Progress().SetClock([&now] { return now; });

        f.app->StartUpload(Host);
        now += 250;

        const CRunFigures figures = f.app->Progress().Snapshot();
        QCOMPARE(figures.m_nElapsedMilliseconds, quint64(250));
        QCOMPARE(figures.m_nRunStartUploaded, quint64(4));
        QCOMPARE(figures.m_nRunStartSize, quint64(30));
        QCOMPARE(figures.m_nRunUploaded, quint64(4));
        QVERIFY(figures.m_bUploading);
        QVERIFY(f.app->IsUploading());
        QCOMPARE(f.browser->m_navigations.size(), 1);
        QCOMPARE(f.browser->m_navigations[0].url, ScriptAddress);
    });
}

void tst_AppCommands::startUploadStampsEvenWhenRefused()
{
    CCommandsFixture f;
    // Logging is switched on in the store before Run, because the refusal is later looked for in
    // the log file.
    Store().setValue(QStringLiteral("Settings/Enable logging"), 1);
    f.Run([&] {
        qint64 now = 5000;
        f.app->Progress().SetClock([&now] { return now; });
        f.AddFile(QStringLiteral("a.bin"), 10);
        f.app->StartUpload(Host);
        QVERIFY(f.app->IsUploading());
        // Queued after the first start, so the total grows from 10 to 15. Together with the 3000
        // ms and the 77 bytes set below, this makes a fresh stamp distinguishable from the first
        // one.
        f.AddFile(QStringLiteral("b.bin"), 5);
        now += 3000;
        f.app->Queue().SetRunUploaded(77);

        f.app->StartUpload(Host); // already uploading

        const CRunFigures figures = f.app->Progress().Snapshot();
        // The refused call stamps the run again at 8000, so the elapsed time is 0 rather than
        // 3000, and the 77 bytes give way to the starting figure. No second request goes out.
        QCOMPARE(figures.m_nElapsedMilliseconds, quint64(0));
        QCOMPARE(figures.m_nRunStartSize, quint64(15));
        QCOMPARE(figures.m_nRunUploaded, figures.m_nRunStartUploaded);
        QCOMPARE(f.browser->m_navigations.size(), 1);
    });
    // Exactly one line is expected: the first start must not log the error, and the second must
    // log it once.
    QVERIFY(
        f.LogLines()
            .filter(QStringLiteral("\tERROR:\tController state is already stateUploading in StartUpload!"))
            .size() == 1);
}

void tst_AppCommands::startUploadWithNothingToSendDropsFlagAgain()
{
    CCommandsFixture f;
    f.Run([&] {
        const int refreshesBefore = f.Refreshes();
        qint64 now = 5000;
        f.app->Progress().SetClock([&now] { return now; });
        // The queue is empty. The start is still stamped, which is why 10 ms can be measured
        // below, but the uploading flag is down again by the time the call returns and the browser
        // is never asked for anything.
        f.app->StartUpload(Host);
        now += 10;

        QVERIFY(!f.app->IsUploading());
        QCOMPARE(f.app->Progress().ElapsedMilliseconds(), quint64(10));
        QVERIFY(f.Refreshes() > refreshesBefore);
        QVERIFY(f.browser->m_navigations.isEmpty());
    });
}

// A run's time is taken to the millisecond from its start: in its first second its rate
// is not off by the part of a second that had passed when it began.
void tst_AppCommands::rateIsRightInARunsFirstSecond()
{
    CCommandsFixture f;
    f.Run([&] {
        f.AddFile(QStringLiteral("a.bin"), 100000);
        QElapsedTimer outside;
        // This timer starts before the upload and is read after the snapshot, so its span encloses
        // the run's. That makes it an upper bound for the elapsed time. The real clock is used
        // here, as no SetClock call replaces it.
        outside.start();
        f.app->StartUpload(Host);
        // Pretends that 1000 bytes were sent in this run by adding them to the figure the run
        // began with.
        f.app->Queue().SetRunUploaded(f.app->Progress().Snapshot().m_nRunStartUploaded + 1000);
        QTest::qWait(20);
        const CRunFigures figures = f.app->Progress().Snapshot();
        const qint64 bound = outside.elapsed();

        QVERIFY2(
            figures.m_nElapsedMilliseconds <= quint64(bound),
            qPrintable(
                QStringLiteral("%1 ms measured in %2 ms").arg(figures.m_nElapsedMilliseconds).arg(bound)));
        QVERIFY(figures.m_nElapsedMilliseconds >= 20);
        // The run lasted no longer than bound, so 1000 bytes must give at least 1000 * 1000 /
        // bound bytes per second; with a bound of 25 ms that is 40000. The 20 ms wait keeps bound
        // from being zero.
        QVERIFY(figures.Rate() >= quint64(1000 * 1000 / bound));
    });
}

// The controller's news of a run reaches the window once each, with what it says.
void tst_AppCommands::setUploadingRefreshesWindow()
{
    CCommandsFixture f;
    f.Run([&] {
        QSignalSpy news(f.app.get(), &CQbexApp::uploadingChanged);
        const int refreshesBefore = f.Refreshes();
        f.app->SetUploading(true);
        // takeFirst also removes the signal from the spy, so the next call reads the news of the
        // second change. It needs a recorded signal, which means SetUploading must emit before it
        // returns.
        QCOMPARE(news.takeFirst().at(0).toBool(), true);
        QCOMPARE(f.Refreshes(), refreshesBefore + 1);
        f.app->SetUploading(false);
        QCOMPARE(news.takeFirst().at(0).toBool(), false);
        QCOMPARE(f.Refreshes(), refreshesBefore + 2);
    });
}

void tst_AppCommands::stopUploadPausesOnlyRunningUpload()
{
    CCommandsFixture f;
    f.Run([&] {
        int refreshesBefore = f.Refreshes();
        f.app->StopUpload(); // idle: nothing happens
        QCOMPARE(f.Refreshes(), refreshesBefore);

        f.AddFile(QStringLiteral("a.bin"), 10);
        f.app->StartUpload(Host);
        QVERIFY(f.app->IsUploading());
        // The count is taken again here, so refreshes caused by adding the file and starting the
        // upload cannot satisfy the check after StopUpload.
        refreshesBefore = f.Refreshes();

        f.app->StopUpload();

        QVERIFY(!f.app->IsUploading());
        QCOMPARE(f.app->Controller().GetState(), CControllerLayer::stateIdle);
        QVERIFY(f.Refreshes() > refreshesBefore);
        QCOMPARE(f.browser->m_stops, 0); // the request in flight is not cancelled
    });
}

void tst_AppCommands::checkAvailabilityAsksServerAndReports()
{
    CCommandsFixture f;
    f.Run([&] {
        f.app->CheckAvailability(Host);
        QCOMPARE(f.browser->m_navigations.size(), 1);
        QCOMPARE(f.browser->m_navigations[0].url, ScriptAddress);
        QCOMPARE(f.browser->LastCommand(), QStringLiteral("GET_INFO"));
        // The check goes to the same script as an upload but must not raise the uploading flag.
        QVERIFY(!f.app->IsUploading());

        // Plays the server's answer to GET_INFO. The message box it leads to is looked at once Run
        // has returned.
        f.browser->Succeed(QStringLiteral("GET_INFO"),
                           {{QStringLiteral("server_name"), QStringLiteral("intranet")},
                            {QStringLiteral("protocol_version"), QStringLiteral("1.0")}});
    });
    QCOMPARE(f.ui.m_messages.size(), 1);
    QCOMPARE(f.ui.m_messages[0].text,
             QStringLiteral("The server is available and operational!\n\nThe additional "
                            "information:\n\nServer name:\tintranet\nProtocol version:\t1.0"));
}

void tst_AppCommands::serverInfoReport_data()
{
    QTest::addColumn<CFields>("fields");
    QTest::addColumn<QString>("text");

    const QString head =
        QStringLiteral("The server is available and operational!\n\nThe additional information:\n\n");
    QTest::newRow("both fields") << CFields{{"server_name", "Zeus"}, {"protocol_version", "1.1"}}
                                 << head + "Server name:\tZeus\nProtocol version:\t1.1";
    // A field the server left out shows as nothing after its label; the label itself stays.
    QTest::newRow("no protocol version")
        << CFields{{"server_name", "Zeus"}} << head + "Server name:\tZeus\nProtocol version:\t";
    QTest::newRow("neither field") << CFields{{"command", "GET_INFO"}}
                                   << head + "Server name:\t\nProtocol version:\t";
    // Server text has to appear exactly as received. These values would come out altered if they
    // were ever used as a format string.
    QTest::newRow("percent signs") << CFields{{"server_name", "100%s"}, {"protocol_version", "%i"}}
                                   << head + "Server name:\t100%s\nProtocol version:\t%i";
}

void tst_AppCommands::serverInfoReport()
{
    QFETCH(CFields, fields);
    QFETCH(QString, text);

    CCommandsFixture f;
    // The callback is called directly, without Run or a browser; the message box is recorded by
    // the fixture's user interface.
    f.app->OnServerInfo(Response(fields));

    QCOMPARE(f.ui.m_messages.size(), 1);
    QCOMPARE(f.ui.m_messages[0].text, text);
    QCOMPARE(f.ui.m_messages[0].icon, MessageIcon::information);
    QCOMPARE(f.ui.m_messages[0].buttons, MessageButtons::ok);
}

void tst_AppCommands::serverErrorReport_data()
{
    QTest::addColumn<CFields>("fields");
    QTest::addColumn<QString>("text");

    // The rows separate three cases: no fields at all, a message field present, and fields without
    // a message, which unrecognisedResponseListsItsFields covers.
    QTest::newRow("no fields at all")
        << CFields{} << "The server has returned an unrecognized response. No data fields are available.";
    QTest::newRow("error with message")
        << CFields{{"command", "SET_FILE_SEND"}, {"result", "error"}, {"message", "Disk quota exceeded"}}
        << "The server has returned an error.\n\nDisk quota exceeded";
    // The message field alone is enough to be reported as an error; result need not be there.
    QTest::newRow("message alone") << CFields{{"message", "Broken"}}
                                   << "The server has returned an error.\n\nBroken";
    // Presence decides, not content: an empty message still gives the error heading, followed by
    // nothing.
    QTest::newRow("empty message") << CFields{{"result", "error"}, {"message", ""}}
                                   << "The server has returned an error.\n\n";
    QTest::newRow("percent signs in message")
        << CFields{{"message", "quota 100% %s"}} << "The server has returned an error.\n\nquota 100% %s";
}

void tst_AppCommands::serverErrorReport()
{
    QFETCH(CFields, fields);
    QFETCH(QString, text);

    CCommandsFixture f;
    f.app->OnServerError(Response(fields));

    QCOMPARE(f.ui.m_messages.size(), 1);
    QCOMPARE(f.ui.m_messages[0].text, text);
    QCOMPARE(f.ui.m_messages[0].icon, MessageIcon::error);
}

void tst_AppCommands::unrecognisedResponseListsItsFields()
{
    CCommandsFixture f;
    // There is no message field, so the report falls back to listing every field it was given. The
    // %s again checks that values are shown untouched.
    f.app->OnServerError(Response({{QStringLiteral("command"), QStringLiteral("SET_FILE_INIT")},
                                   {QStringLiteral("result"), QStringLiteral("odd")},
                                   {QStringLiteral("fileid"), QStringLiteral("%s")}}));

    QCOMPARE(f.ui.m_messages.size(), 1);
    QCOMPARE(f.ui.m_messages[0].icon, MessageIcon::error);
    const QString head =
        QStringLiteral("The server has returned an unrecognized response.\n\nThe data fields are:\n\n");
    const QString text = f.ui.m_messages[0].text;
    QVERIFY2(text.startsWith(head), qPrintable(text));
    QStringList lines = text.mid(head.size()).split(u'\n');
    // Sorted before comparing, so the test does not depend on the order in which the fields are
    // listed.
    lines.sort();
    QCOMPARE(lines, QStringList({QStringLiteral("command: SET_FILE_INIT"), QStringLiteral("fileid: %s"),
                                 QStringLiteral("result: odd")}));
}

void tst_AppCommands::navigationErrorReport_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("text");

    QTest::newRow("HTTP status") << 404 << ScriptAddress
                                 << "The error 404 occurred while navigating to the following URL: "
                                    "'http://127.0.0.1:9/intranet/documents/zem_handle.php'.";
    // Negative codes stand for network failures and go into the same sentence as HTTP statuses,
    // sign included.
    QTest::newRow("network failure") << -3 << ScriptAddress
                                     << "The error -3 occurred while navigating to the following URL: "
                                        "'http://127.0.0.1:9/intranet/documents/zem_handle.php'.";
    // The %20 would be mistaken for a placeholder if the address were inserted first and the text
    // then formatted again.
    QTest::newRow("percent in address") << 500 << "http://h/a%20b"
                                        << "The error 500 occurred while navigating to the following URL: "
                                           "'http://h/a%20b'.";
}

void tst_AppCommands::navigationErrorReport()
{
    QFETCH(int, code);
    QFETCH(QString, url);
    QFETCH(QString, text);

    CCommandsFixture f;
    f.app->OnNavigationError(url, code, QString());

    QCOMPARE(f.ui.m_messages.size(), 1);
    QCOMPARE(f.ui.m_messages[0].text, text);
    QCOMPARE(f.ui.m_messages[0].icon, MessageIcon::error);
}

void tst_AppCommands::settingsOkStoresFourFlagsAtOnce()
{
    CCommandsFixture f;
    {
        // The inner block destroys this QSettings before Run begins, which writes both values out.
        QSettings store = Store();
        // Neither 0 nor 1, to show that the dialog is handed the stored number as it is; shown is
        // expected to hold 5.
        store.setValue(QStringLiteral("Settings/Remove successful from the queue"), 5);
        store.setValue(QStringLiteral("Settings/Enable logging"), 1);
    }
    CSettingsFlags shown;
    QVariant storedWhileRunning;
    // Stands in for the user: it keeps a copy of the flags as offered, then flips each one and
    // returns true, which means OK.
    f.ui.m_settingsAnswer = [&](CSettingsFlags& flags) {
        shown = flags;
        flags.m_checkRemoveSuccessful = 0;
        flags.m_checkAutoStart = 1;
        flags.m_checkAutoAdjust = 0;
        flags.m_checkAutoClose = 1;
        return true;
    };
    f.Run([&] {
        f.app->Config().m_serverHostname.SetText(QStringLiteral("http://not.yet"));
        f.app->OnSettings();
        // Read while the run is still going, so it proves that OnSettings itself stores the flags
        // and does not leave that to the end of the run.
        storedWhileRunning = Store().value(QStringLiteral("Settings/Automatically close the application"));
        QCOMPARE(f.app->Config().m_bRemoveSuccessful.m_number, 0);
        QCOMPARE(f.app->Config().m_bAutoStart.m_number, 1);
        QCOMPARE(f.app->Config().m_bAutoAdjustBlockSize.m_number, 0);
        QCOMPARE(f.app->Config().m_bAutoClose.m_number, 1);
        // Logging is not among the four flags of the dialog, so its value of 1 must survive, here
        // and in the store.
        QCOMPARE(f.app->Config().m_bEnableLogging.m_number, 1);
    });

    QCOMPARE(shown.m_checkRemoveSuccessful, 5);
    // The test stored nothing for these three, so they show the defaults: automatic start and
    // close off, block size adjustment on.
    QCOMPARE(shown.m_checkAutoStart, 0);
    QCOMPARE(shown.m_checkAutoAdjust, 1);
    QCOMPARE(shown.m_checkAutoClose, 0);
    QCOMPARE(storedWhileRunning.toInt(), 1);
    QCOMPARE(Store().value(QStringLiteral("Settings/Automatically start upload")).toInt(), 1);
    QCOMPARE(Store().value(QStringLiteral("Settings/Automatically adjust block size")).toInt(), 0);
    QCOMPARE(Store().value(QStringLiteral("Settings/Enable logging")).toInt(), 1);
}

void tst_AppCommands::settingsCancelChangesNothing()
{
    CCommandsFixture f;
    int runs = 0;
    // The flags are changed although the answer is false, so that a caller which ignored the
    // result would be caught.
    f.ui.m_settingsAnswer = [&](CSettingsFlags& flags) {
        ++runs;
        flags.m_checkAutoStart = 1;
        flags.m_checkAutoClose = 1;
        return false;
    };
    // Starts as true so that the final check fails if the run never gets as far as the assignment.
    bool storedAfterCancel = true;
    f.Run([&] {
        f.app->OnSettings();
        // Looked up inside the run, straight after OnSettings, so that anything written when the
        // run ends cannot affect the answer.
        storedAfterCancel = QFile::exists(f.home.ConfigFile());
        QCOMPARE(f.app->Config().m_bAutoStart.m_number, 0);
        QCOMPARE(f.app->Config().m_bAutoClose.m_number, 0);
    });
    QCOMPARE(runs, 1);
    QVERIFY(!storedAfterCancel);
}

void tst_AppCommands::settingsNotOfferedWhileUploading()
{
    CCommandsFixture f;
    int runs = 0;
    // Answers OK if asked, but the count must stay 0: while an upload runs, OnSettings returns
    // without showing the dialog.
    f.ui.m_settingsAnswer = [&](CSettingsFlags&) {
        ++runs;
        return true;
    };
    f.Run([&] {
        f.AddFile(QStringLiteral("a.bin"), 10);
        f.app->StartUpload(Host);
        QVERIFY(f.app->IsUploading());
        f.app->OnSettings();
        f.app->StopUpload();
    });
    QCOMPARE(runs, 0);
}

void tst_AppCommands::aboutRunsAboutBox()
{
    CCommandsFixture f;
    f.app->OnAppAbout();
    QCOMPARE(f.ui.m_aboutRuns, 1);
    QVERIFY(f.ui.m_messages.isEmpty());
}

void tst_AppCommands::onlineHelpOpensHelpAddress()
{
    CCommandsFixture f;
    // The help page's path is appended to the server address, port included.
    f.app->OnOnlineHelp(QStringLiteral("http://files:8080"));
    QCOMPARE(f.ui.m_openedUrls, QStringList{QStringLiteral("http://files:8080/onlinehelp/qbex_help.php")});
    QVERIFY(f.ui.m_messages.isEmpty());
}

// Without a server the copy installed with the program, never an address that only
// exists where the program was built.
void tst_AppCommands::onlineHelpWithoutAServerOpensTheInstalledCopy()
{
    CCommandsFixture f;
    // WriteFile returns the path of the file it made, which is compared below in the form of a
    // local file URL. The page must exist under data/qbex for this case to be tested.
    const QString copy = f.home.WriteFile(QStringLiteral("data/qbex/qbex_help.html"), "<html></html>");
    f.app->OnOnlineHelp();
    QCOMPARE(f.ui.m_openedUrls, QStringList{QUrl::fromLocalFile(copy).toString()});
    QVERIFY(f.ui.m_messages.isEmpty());
}

void tst_AppCommands::onlineHelpThatCannotStartIsReported()
{
    CCommandsFixture f;
    // Makes the attempt to open an address fail. The address is still expected to be tried once,
    // and only then is the error shown.
    f.ui.m_openUrlResult = false;
    f.app->OnOnlineHelp(QStringLiteral("http://files"));
    QCOMPARE(f.ui.m_openedUrls.size(), 1);
    QCOMPARE(f.ui.m_messages.size(), 1);
    QCOMPARE(f.ui.m_messages[0].text, QStringLiteral("Unable to open online help."));
    QCOMPARE(f.ui.m_messages[0].icon, MessageIcon::error);
}

// The guiless main creates a QCoreApplication, so the tests need no display; message boxes,
// dialogs and opened addresses go through the fixture's user interface instead. The moc file is
// included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_AppCommands)
#include "tst_appcommands.moc"
