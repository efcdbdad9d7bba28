// Working with the queue in the real window: trying failed files again, the list's own
// commands, texts that a narrow column cuts, column widths that last, the run's end told
// to a user who looked away, keys, and what a screen reader hears.
#include "app/CQbexApp.h"
#include "queue/CUploadQueue.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CDesktopNotifier.h"
#include "ui/CDropListView.h"
#include "ui/CFileListModel.h"
#include "ui/CMainWindowFixture.h"
#include "ui/CMnemonics.h"
#include "ui/IDesktopNotifier.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Each entry's state: N new, P partly sent, C complete, E failed.
QString States(const CMainWindowFixture& f)
{
    // One letter stands for each queue entry, in the queue's order. The state number is the index
    // into NPCE, so 2 gives C; qBound keeps the index within 0 to 3, so a number above 3 reads as
    // E and a negative one as N instead of reading past the literal.
    QString states;
    for (const auto& file : f.app->Queue().Files())
        states += QLatin1Char("NPCE"[qBound(0, int(file->m_nState), 3)]);
    return states;
}

// Answers every post the way a willing server does, until the run has nothing left to send.
void AnswerUntilIdle(CMainWindowFixture& f)
{
    // Each SET_FILE_INIT is answered with a file id of its own, counted up from 10, so two files
    // of one run never get the same id.
    int fileId = 10;
    // The guard ends the loop after 1000 answers. A run that keeps posting then returns to the
    // caller with posts still open and fails the caller's checks, where a plain wait for
    // m_unanswered to reach 0 would hang the test.
    for (int guard = 0; guard < 1000 && f.browser->m_unanswered > 0; ++guard) {
        if (f.browser->LastCommand() == QLatin1String("SET_FILE_INIT"))
            f.browser->Succeed(QStringLiteral("SET_FILE_INIT"),
                               {{QStringLiteral("fileid"), QString::number(fileId++)}});
        else
            f.browser->Succeed(f.browser->LastCommand());
        f.Refresh();
    }
}

// Looks an action up by object name, so neither the language nor a changed caption matters. The
// search covers the menu's own entries and not those of submenus, and gives nullptr when nothing
// matches.
QAction* ActionNamed(QMenu& menu, const char* name)
{
    for (QAction* action : menu.actions()) {
        if (action->objectName() == QLatin1String(name))
            return action;
    }
    return nullptr;
}

// What the window told the desktop.
class CRecordingNotifier final : public IDesktopNotifier
{
public:
    // One ShowProgress call as it came in, so that a test can check the last one and count how
    // many there were.
    struct Progress
    {
        bool visible;
        double fraction;
    };
    // Summary and body are kept as one string with a bar between them; expected notes have to be
    // written in that same form.
    void Notify(const QString& summary, const QString& body) override { m_notes << summary + u'|' + body; }
    // Goes through Notify, so m_notes grows by one whichever way a note arrives. m_failures and
    // m_actions grow here alone; their indexes agree with those of m_notes as long as each note
    // came with actions.
    void NotifyWithActions(const CNotification& note) override
    {
        Notify(note.summary, note.body);
        m_failures << note.failure;
        m_actions << note.actions;
    }
    void ShowProgress(bool visible, double fraction) override { m_progress << Progress{visible, fraction}; }

    QStringList m_notes;
    QList<bool> m_failures;
    QList<QStringList> m_actions;
    QList<Progress> m_progress;
};

// The notification service and a task bar on a private bus: records the calls and
// signals the program sends, and answers Notify with an id as a desktop does.
class CNotificationsAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The parent is the object that gets registered on the bus. It owns the adaptor, which is why
    // the tests create adaptors with new and never delete them.
    explicit CNotificationsAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}

    QStringList m_calls;
    // What GetCapabilities answers. By default the service offers no buttons; a test that wants
    // them adds "actions" before it creates the notifier that will ask.
    QStringList m_capabilities{QStringLiteral("body")};
    QStringList m_lastActions;
    // -1 means that the last call carried no urgency hint, or that no call has come yet.
    int m_lastUrgency = -1;

Q_SIGNALS:
    // Qt relays this signal to the bus because the adaptor's parent is registered there, so
    // emitting it in a test is the same as a user pressing a button on the desktop.
    void ActionInvoked(uint id, const QString& key);

public Q_SLOTS:
    QStringList GetCapabilities() { return m_capabilities; }
    // Qt derives the D-Bus signature from these parameter types. A changed type or order would no
    // longer match the call that a notification client makes, and the call would be answered with
    // an error instead of arriving here.
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(timeout)
        m_lastActions = actions;
        // The urgency travels as a byte, hence uchar. A missing hint is kept apart as -1, since 0
        // is a value that a client may send.
        m_lastUrgency = hints.contains(QStringLiteral("urgency"))
                            ? int(hints.value(QStringLiteral("urgency")).value<uchar>())
                            : -1;
        // The fields are name, replaced id, icon, summary, body and desktop entry. The last four
        // go in with one arg call, so a text such as "%5" inside a summary is not taken for a
        // place still to be filled.
        m_calls << QStringLiteral("%1|%2|%3|%4|%5|%6")
                       .arg(appName)
                       .arg(replacesId)
                       .arg(icon, summary, body, hints.value(QStringLiteral("desktop-entry")).toString());
        // The id is the same for each notification. The tests count on it: a second Notify should
        // carry 7 as the id it replaces, and a button press is for the program when it names 7.
        return 7;
    }
};

// Listens for the launcher signal instead of offering a service: the progress is broadcast, and a
// test connects Update to it by its string signature.
class CTaskBar final : public QObject
{
    Q_OBJECT

public:
    QStringList m_updates;

public Q_SLOTS:
    // The parameter types have to agree with the SLOT text in the connect call and with the
    // signal's own arguments, a string and a map of variants; otherwise the connection is refused.
    void Update(const QString& uri, const QVariantMap& properties)
    {
        // The flag is written as a number and the fraction in its short form, so visible progress
        // of 0.42 ends in "|1|0.42". A property missing from the map reads as 0.
        m_updates << QStringLiteral("%1|%2|%3")
                         .arg(uri)
                         .arg(properties.value(QStringLiteral("progress-visible")).toBool())
                         .arg(properties.value(QStringLiteral("progress")).toDouble());
    }
};

// A private session bus for one test, ended with it.
class CPrivateBus final
{
public:
    // Each early return leaves m_address empty, and IsUp then says false. This covers a machine
    // without dbus-daemon, a daemon that does not start and one that prints nothing within 10
    // seconds; the tests skip themselves in these cases.
    CPrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        // With --nofork the daemon stays the process that QProcess started, so the destructor can
        // end it. --print-address writes the bus address to standard output, the one place from
        // which Connect can learn it.
        m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10000))
            return;
        // The address is the first line of output; trimming takes off the line end, which would
        // otherwise become part of the address.
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // The connections are closed by name before their daemon is killed. Qt keeps connections by
    // name for the whole process, so one left open would be handed to the next test that asks for
    // "service" or "program", though its bus is gone. A new name used with Connect has to be
    // closed here too.
    ~CPrivateBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        m_daemon.kill();
        // Waits for the process to end, because a QProcess must not be destroyed while its program
        // still runs.
        m_daemon.waitForFinished();
    }
    Q_DISABLE_COPY_MOVE(CPrivateBus)

    [[nodiscard]] bool IsUp() const { return !m_address.isEmpty(); }
    // Asking twice for one name gives the same connection and not a second one, so two notifiers
    // made on "program" share it. IsUp has to be true first, as there is no address to connect to
    // otherwise.
    [[nodiscard]] QDBusConnection Connect(const QString& name) const
    {
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
};

// The settings file's entries outside the window's own group.
QMap<QString, QString> DesignSettings(const QString& file)
{
    // Reads the file as an ini file by its path, so the user's real settings play no part. The
    // result is a plain map, and two readings can be compared as a whole, keys and values alike.
    QSettings settings(file, QSettings::IniFormat);
    QMap<QString, QString> values;
    for (const QString& key : settings.allKeys()) {
        if (!key.startsWith(QLatin1String("Window/")))
            values.insert(key, settings.value(key).toString());
    }
    return values;
}

} // namespace

// QtTest runs init before each data row. Slots that need a window build their own
// CMainWindowFixture, so queue, window and settings do not carry over from one row to the next;
// the D-Bus slots use a bus of their own in place of the user's.
class tst_WorkingWithQueue final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void retryPutsFailedFilesBack_data();
    void retryPutsFailedFilesBack();
    void retryIsOffDuringARun();
    void contextMenuRemovesAndOpensTheFolder();
    void everyCellShowsItsWholeTextAsATooltip();
    void reasonOfAStoppedRunStandsBesideItsFile();
    void totalLineSaysWhenFilesFailed();
    void infoColumnTakesTheRoomThatIsLeft();
    void columnWidthsLastAcrossStarts_data();
    void columnWidthsLastAcrossStarts();
    void listFollowsTheFileBeingSentUntilTheUserScrollsAway();
    void runsEndIsToldWhenTheWindowIsInTheBackground_data();
    void runsEndIsToldWhenTheWindowIsInTheBackground();
    void titleAndTaskBarShowTheRunsProgress();
    void notificationsAndTaskBarGoOverDBus();
    void notificationButtonsCallTheProgramBack();
    void noSessionBusMeansNoWord();
    void commandsHaveTheirKeys_data();
    void commandsHaveTheirKeys();
    void keysDoWhatTheySay();
    void everyAltKeyOfTheWindowIsTakenOnce();
    void screenReadersHearWhatEachControlIs_data();
    void screenReadersHearWhatEachControlIs();
};

void tst_WorkingWithQueue::init()
{
    // The window's widths live in the settings file of the home each fixture makes.
    QbexSetUiLanguage(QLocale::c());
}

// states: the queue before, as CMainWindowFixture::Queue takes it; selection: x for each
// selected row; how: the way the user asks; after: the states afterwards; answer: to the
// question Upload asks, if it asks one; starts: whether a run begins.
void tst_WorkingWithQueue::retryPutsFailedFilesBack_data()
{
    QTest::addColumn<QString>("states");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("after");
    // How many message boxes the user sees: 1 when Upload has to ask, 0 when the command already
    // says that a retry is wanted.
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("starts");

    // The enum values are stored as int to fit a plain int column, and the test turns them back
    // into MessageResult.
    const int yes = int(MessageResult::yes);
    const int no = int(MessageResult::no);
    // Retrying sends the files at once: the user asked for them to be sent.
    QTest::newRow("failed only, File menu") << "EE"
                                            << ""
                                            << "file menu" << yes << "NN" << 0 << true;
    // Both failed entries go back to new and the complete one stays as it is: ENEC becomes NNNC.
    QTest::newRow("failed and new, File menu") << "ENEC"
                                               << ""
                                               << "file menu" << yes << "NNNC" << 0 << true;
    QTest::newRow("failed only, Upload, yes") << "EE"
                                              << ""
                                              << "upload" << yes << "NN" << 1 << true;
    // After a no nothing may have changed: both entries are still failed and no run begins.
    QTest::newRow("failed only, Upload, no") << "EE"
                                             << ""
                                             << "upload" << no << "EE" << 1 << false;
    // With one new file there is something to send, so Upload does not ask and the failed entry
    // keeps its state: EN stays EN.
    QTest::newRow("failed and new, Upload sends the new one without asking")
        << "EN"
        << ""
        << "upload" << yes << "EN" << 0 << true;
    // Rows 1 and 2 are selected, and of these row 1 failed. Row 0 failed too but is outside the
    // selection, so it stays E: EEN becomes ENN.
    QTest::newRow("selection of failed, context menu") << "EEN"
                                                       << "-xx"
                                                       << "context menu" << yes << "ENN" << 0 << true;
    QTest::newRow("no selection, context menu takes every failed file")
        << "ENE"
        << ""
        << "context menu" << yes << "NNN" << 0 << true;
}

// Asks for a retry in one of three ways and then checks the questions asked, whether a run began
// and the states. No post is answered here, so the file that a started run is sending still reads
// N in the expected states.
void tst_WorkingWithQueue::retryPutsFailedFilesBack()
{
    QFETCH(QString, states);
    QFETCH(QString, selection);
    QFETCH(QString, how);
    QFETCH(int, answer);
    QFETCH(QString, after);
    QFETCH(int, questions);
    QFETCH(bool, starts);

    CMainWindowFixture f;
    f.Queue(states);
    f.TypeHost(QStringLiteral("files.example.org"));
    f.Refresh();
    f.Select(selection);
    // The answer is laid ready before the action, because the question comes up while the action
    // is still being handled.
    f.ui.m_answers = {MessageResult(answer)};

    if (how == QLatin1String("file menu")) {
        auto* retry = f.Find<QAction>(QStringLiteral("retryFailedAction"));
        QVERIFY(retry && retry->isEnabled());
        retry->trigger();
    } else if (how == QLatin1String("context menu")) {
        // A QVERIFY that fails inside the lambda leaves the lambda and not the test; the failure
        // is recorded all the same, and the checks below still run.
        WithContextMenu(f, 0, [](QMenu& menu) {
            QAction* retry = ActionNamed(menu, "retrySelectedAction");
            QVERIFY(retry && retry->isEnabled());
            retry->trigger();
        });
    } else {
        QTest::mouseClick(f.Find<QPushButton>(QStringLiteral("startButton")), Qt::LeftButton);
    }
    f.Refresh();

    // Counts the questions first, so that a missing box is reported as a wrong count before
    // first() is called on the list.
    QCOMPARE(f.ui.m_messages.size(), questions);
    if (questions > 0)
        QCOMPARE(f.ui.m_messages.first().text,
                 QStringLiteral("Nothing is left to upload, but %1 files failed. Try them again?")
                     .arg(states.count(u'E')));
    QCOMPARE(f.app->IsUploading(), starts);
    QCOMPARE(States(f), after);
    // A retried entry keeps no word of its old failure.
    for (int row = 0; row < after.size(); ++row) {
        // Looks just at the rows that went from E to something else. For ENEC to NNNC these are
        // rows 0 and 2.
        if (after.at(row) != u'E' && states.at(row) == u'E')
            QVERIFY(f.List()->model()->index(row, CFileListModel::columnInfo).data().toString().isEmpty());
    }
}

void tst_WorkingWithQueue::retryIsOffDuringARun()
{
    CMainWindowFixture f;
    // The new file gives the run something to send, and the failed one gives the retry command
    // something to act on; without it the command could be off for another reason than the run.
    f.Queue(QStringLiteral("NE"));
    f.TypeHost(QStringLiteral("files.example.org"));
    f.Refresh();
    auto* retry = f.Find<QAction>(QStringLiteral("retryFailedAction"));
    // Checked before the start, so that the disabled state found later is known to come from the
    // run.
    QVERIFY(retry->isEnabled());
    QTest::mouseClick(f.Find<QPushButton>(QStringLiteral("startButton")), Qt::LeftButton);
    f.Refresh();
    QVERIFY(f.app->IsUploading());
    QVERIFY(!retry->isEnabled());
    WithContextMenu(f, 1,
                    [](QMenu& menu) { QVERIFY(!ActionNamed(menu, "retrySelectedAction")->isEnabled()); });
    // The run took the new file and left the failed one alone.
    QCOMPARE(States(f).at(1), u'E');
}

void tst_WorkingWithQueue::contextMenuRemovesAndOpensTheFolder()
{
    CMainWindowFixture f;
    f.Queue(QStringLiteral("NNN"));
    f.Refresh();
    // Taken from row 1 and used again for the message about row 0: the fixture's files are
    // expected to lie in one folder.
    const QString folder = QFileInfo(f.File(1)->m_strPath).absolutePath();

    WithContextMenu(f, 1, [&](QMenu& menu) {
        // The captions are compared in the menu's order and without their Alt key marks, so moving
        // an entry breaks this test while choosing another letter does not.
        QStringList texts;
        for (QAction* action : menu.actions()) {
            if (!action->isSeparator())
                texts << CMnemonics::Plain(action->text());
        }
        QCOMPARE(texts, (QStringList{"Retry Failed Files", "Remove", "Undo Removal", "Move Up", "Move Down",
                                     "Show Queue Order", "Open Containing Folder", "Add Files...",
                                     "Add Folder..."}));
        QVERIFY(!ActionNamed(menu, "retrySelectedAction")->isEnabled()); // nothing failed
        ActionNamed(menu, "openFolderAction")->trigger();
    });
    // The expected address is built with QUrl::fromLocalFile, so characters that a URL has to
    // encode are written alike on both sides.
    QCOMPARE(f.ui.m_openedUrls, QStringList{QUrl::fromLocalFile(folder).toString()});

    // The folder cannot be shown: the user hears why.
    f.ui.m_openUrlResult = false;
    WithContextMenu(f, 0, [](QMenu& menu) { ActionNamed(menu, "openFolderAction")->trigger(); });
    // One message in all also shows that the first opening, which succeeded, said nothing.
    QCOMPARE(f.ui.m_messages.size(), 1);
    QCOMPARE(f.ui.m_messages.first().text, QStringLiteral("The folder '%1' cannot be opened.").arg(folder));

    // The context menu's Remove works on the selection: with row 1 selected, the first and third
    // files are left.
    f.Select(QStringLiteral("-x-"));
    WithContextMenu(f, 1, [](QMenu& menu) { ActionNamed(menu, "removeAction")->trigger(); });
    QCOMPARE(f.Names(), (QStringList{"file000.txt", "file002.txt"}));
}

void tst_WorkingWithQueue::everyCellShowsItsWholeTextAsATooltip()
{
    CMainWindowFixture f;
    // Eight folders of 26 characters each, slash included, make 208 characters of path before the
    // file name, far more than a column shows, while each single name stays within what a file
    // system accepts.
    const QString deep = QStringLiteral("files/") + QStringLiteral("a-rather-long-folder-name/").repeated(8);
    const QString path = f.home.WriteFile(deep + QStringLiteral("report with a long name.pdf"), "x");
    f.app->AddFiles({path});
    const QString reason =
        QStringLiteral("Access to this file was refused by the operating system. ").repeated(3);
    // The error is reported straight to the queue, so the info column has its long text without a
    // run.
    f.app->Queue().OnFileError(f.File(0), reason);
    f.Refresh();

    QAbstractItemModel* model = f.List()->model();
    // Tooltip and cell text are compared in each column. Two empty texts would be equal as well,
    // which is why the checks after the loop ask for the real path, reason and name.
    for (int column = 0; column < model->columnCount(); ++column) {
        const QModelIndex cell = model->index(0, column);
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), cell.data(Qt::DisplayRole).toString());
    }
    QCOMPARE(model->index(0, CFileListModel::columnPath).data(Qt::ToolTipRole).toString(), path);
    QVERIFY(model->index(0, CFileListModel::columnInfo).data(Qt::ToolTipRole).toString().contains(reason));
    QVERIFY(model->index(0, CFileListModel::columnFilename)
                .data(Qt::ToolTipRole)
                .toString()
                .startsWith(QLatin1String("report with a long name.pdf")));
}

void tst_WorkingWithQueue::reasonOfAStoppedRunStandsBesideItsFile()
{
    CMainWindowFixture f;
    f.Queue(QStringLiteral("NN"));
    f.TypeHost(QStringLiteral("files.example.org"));
    QTest::mouseClick(f.Find<QPushButton>(QStringLiteral("startButton")), Qt::LeftButton);
    // The page fails to load while the first file is in hand. That ends the whole run, yet the
    // reason belongs to this one file.
    f.browser->NavigationError(-2, QStringLiteral("connection refused by files.example.org"));
    f.Refresh();
    QVERIFY(!f.app->IsUploading());

    // This index is read again after the second start. A plain QModelIndex holds as long as the
    // rows stay where they are, and nothing here adds, moves or removes one.
    const QModelIndex info = f.List()->model()->index(0, CFileListModel::columnInfo);
    QCOMPARE(info.data().toString(),
             QStringLiteral("Stopped by error -2: connection refused by files.example.org"));
    // The second file was not being sent when the run stopped, so it carries no reason.
    QVERIFY(f.List()->model()->index(1, CFileListModel::columnInfo).data().toString().isEmpty());
    // The message box says it as well, with the design's words first.
    QCOMPARE(f.ui.m_messages.size(), 1);
    QVERIFY(f.ui.m_messages.first().text.contains(QLatin1String("connection refused by files.example.org")));

    // The next run starts afresh: the word goes once the file is sent again.
    QTest::mouseClick(f.Find<QPushButton>(QStringLiteral("startButton")), Qt::LeftButton);
    f.Refresh();
    QVERIFY(info.data().toString().isEmpty());
}

void tst_WorkingWithQueue::totalLineSaysWhenFilesFailed()
{
    CMainWindowFixture f;
    // Two files of 1024 bytes give the 2 KB in the expected text.
    f.Queue(QStringLiteral("CE"), 1024);
    f.SetState(1, 'C'); // every byte counted, and still it failed at its end
    // Comes after the state is set to C, so that the failure is the last word on the entry. The
    // line then has to show the full 2 KB of 2 KB and still count one failure.
    f.app->Queue().OnFileError(f.File(1), QStringLiteral("The server refused the last block."));
    f.Refresh();
    QCOMPARE(f.Find<QLabel>(QStringLiteral("totalProgressText"))->text(),
             QStringLiteral("Total: 2 KB of 2 KB (1 failed)"));
}

void tst_WorkingWithQueue::infoColumnTakesTheRoomThatIsLeft()
{
    CMainWindowFixture f;
    f.Queue(QStringLiteral("N"));
    f.Refresh();
    QHeaderView* header = f.List()->header();
    const int last = header->count() - 1;
    QVERIFY(header->stretchLastSection());
    int others = 0;
    for (int column = 0; column < last; ++column)
        others += header->sectionSize(column);
    // The widths add up to the viewport exactly: no gap at the right and no need to scroll
    // sideways.
    QCOMPARE(others + header->sectionSize(last), f.List()->viewport()->width());
}

// stored: the window's widths as the settings file holds them before the start, "-" for
// none; kept: whether the list takes them.
void tst_WorkingWithQueue::columnWidthsLastAcrossStarts_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("kept");

    QTest::newRow("the user's widths") << "user" << true;
    QTest::newRow("none stored") << "-" << false;
    // Each bad row breaks one rule. Two widths are too few; the rows below hold five, so that what
    // is wrong with them is the kind or size of the values and not their number.
    QTest::newRow("too few") << "80, 60" << false;
    QTest::newRow("not numbers") << "a, b, c, d, e" << false;
    // Five times 900 is 4500 pixels, far beyond the list's width.
    QTest::newRow("wider than the list") << "900, 900, 900, 900, 900" << false;
    QTest::newRow("negative") << "-5, 60, 60, 60, 60" << false;
}

// Starts the window twice over one settings file. Between the starts the file holds either the
// widths that the first window left or what the row puts there; the second window has to show
// those widths or fall back to its own shares.
void tst_WorkingWithQueue::columnWidthsLastAcrossStarts()
{
    QFETCH(QString, stored);
    QFETCH(bool, kept);

    CMainWindowFixture f;
    f.Queue(QStringLiteral("N"));
    f.Refresh();
    QHeaderView* header = f.List()->header();
    // The widths of a start with nothing stored, which the second start has to come back to when
    // it refuses the stored ones.
    QList<int> shares;
    for (int column = 0; column < header->count(); ++column)
        shares << header->sectionSize(column);
    QList<int> wanted = shares;
    // Saves a setting of the program itself, so the file has entries outside the window's group
    // for the comparison at the end.
    f.app->Config().m_serverHostname.SetText(QStringLiteral("files.example.org"));
    QVERIFY(f.app->Config().Save());

    if (stored == QLatin1String("user")) {
        // Dragged by the user: the name column wider, the size column narrower.
        header->resizeSection(0, shares.at(0) + 40);
        header->resizeSection(1, shares.at(1) - 10);
        // The widths are read back instead of computed, since a header may limit what it is asked
        // for. The last column is left out here and below: it stretches and takes what the others
        // leave, 30 pixels less after this change.
        for (int column = 0; column < header->count() - 1; ++column)
            wanted[column] = header->sectionSize(column);
    }
    // The window has to be gone before the file is read or changed: its widths must be stored by
    // then, and a window closing later could write its own over the test's.
    f.DestroyWindow();
    const QMap<QString, QString> design = DesignSettings(f.home.ConfigFile());
    if (stored != QLatin1String("user")) {
        // The settings object ends with this block, which writes its changes to the file before
        // the window starts again.
        QSettings settings(f.home.ConfigFile(), QSettings::IniFormat);
        if (stored == QLatin1String("-"))
            settings.remove(QStringLiteral("Window/columnWidths"));
        else
            settings.setValue(QStringLiteral("Window/columnWidths"), stored.split(QStringLiteral(", ")));
    }

    f.Refresh(); // a new start of the window
    // Fetched anew, because the old header was destroyed with the first window.
    header = f.List()->header();
    for (int column = 0; column < header->count() - 1; ++column)
        QCOMPARE(header->sectionSize(column), kept ? wanted.at(column) : shares.at(column));
    // The design's values stay exactly as they are; the widths have a group of their own.
    QCOMPARE(DesignSettings(f.home.ConfigFile()), design);
    // Two empty maps would be equal too; this makes sure that there were values to keep.
    QVERIFY(!design.isEmpty());
}

void tst_WorkingWithQueue::listFollowsTheFileBeingSentUntilTheUserScrollsAway()
{
    CMainWindowFixture f;
    // Rows 0 to 34 are complete, so the run begins at row 35, below what the list shows at first.
    f.Queue(QStringLiteral("C").repeated(35) + QStringLiteral("NNN"));
    f.TypeHost(QStringLiteral("files.example.org"));
    f.Refresh();
    auto* list = static_cast<CDropListView*>(f.List());
    // The row must be out of sight before the start, or its being visible later would prove
    // nothing.
    QVERIFY(!list->IsRowVisible(35));

    QTest::mouseClick(f.Find<QPushButton>(QStringLiteral("startButton")), Qt::LeftButton);
    f.Refresh();
    QCOMPARE(f.app->Queue().RowOf(f.app->Queue().CurrentFile()), 35);
    QTRY_VERIFY(list->IsRowVisible(35));

    // The user looks at the top of the list: the next file does not pull the view away.
    list->verticalScrollBar()->setValue(0);
    f.Refresh();
    // One answer to each of the two commands finishes a file of this size, and the run goes on to
    // the next row, 36.
    f.browser->Succeed(QStringLiteral("SET_FILE_INIT"), {{QStringLiteral("fileid"), QStringLiteral("5")}});
    f.browser->Succeed(QStringLiteral("SET_FILE_SEND"));
    f.Refresh();
    QCOMPARE(f.app->Queue().RowOf(f.app->Queue().CurrentFile()), 36);
    // The view stays at the top although the current file has changed.
    QCOMPARE(list->verticalScrollBar()->value(), 0);

    // Back at the file being sent: the list follows again.
    list->scrollTo(list->model()->index(36, 0));
    f.Refresh();
    f.browser->Succeed(QStringLiteral("SET_FILE_INIT"), {{QStringLiteral("fileid"), QStringLiteral("6")}});
    f.browser->Succeed(QStringLiteral("SET_FILE_SEND"));
    f.Refresh();
    QCOMPARE(f.app->Queue().RowOf(f.app->Queue().CurrentFile()), 37);
    QVERIFY(list->IsRowVisible(37));
}

void tst_WorkingWithQueue::runsEndIsToldWhenTheWindowIsInTheBackground_data()
{
    QTest::addColumn<QString>("states");
    QTest::addColumn<int>("vanished"); // a file deleted before the run, -1 for none
    QTest::addColumn<bool>("background");
    QTest::addColumn<QString>("note"); // * for the time and the rate, which vary
    QTest::addColumn<QStringList>("actions");

    // Ends with the bar that CRecordingNotifier puts between summary and body, so a title and a
    // body joined here match a recorded note.
    const QString title = QStringLiteral("Tavrenholt File Upload Utility|");
    // Keys and captions alternate: each key is what comes back when its button is pressed, and the
    // text after it is what the user reads.
    const QStringList show{"default", "Show", "show", "Show"};
    // A failure stands out and offers a retry, and names the first file that failed.
    QTest::newRow("in the background, one failed")
        << "NNN" << 1 << true
        << title + "Done: 2 files sent, 1.95 KB in * (*/s), 1 failed (the first: file001.txt)"
        << show + QStringList{"retry", "Retry failed"};
    // Two files of 1000 bytes are 2000 bytes, and 2000 / 1024 is 1.95 KB. A single file stays
    // under 1024 and is told in bytes.
    QTest::newRow("in the background, all sent")
        << "NN" << -1 << true << title + "Done: 2 files sent, 1.95 KB in * (*/s)" << show;
    QTest::newRow("one file") << "N" << -1 << true << title + "Done: 1 file sent, 1,000 B in * (*/s)" << show;
    // The same queue and the same lost file as in the first row, so the window's place in front is
    // the one difference.
    QTest::newRow("window in front: the user saw it") << "NNN" << 1 << false << "" << QStringList();
}

void tst_WorkingWithQueue::runsEndIsToldWhenTheWindowIsInTheBackground()
{
    QFETCH(QString, states);
    QFETCH(int, vanished);
    QFETCH(bool, background);
    QFETCH(QString, note);
    QFETCH(QStringList, actions);

    CMainWindowFixture f;
    f.Queue(states);
    // The file is deleted after it was queued, so the entry is still new and its failure comes up
    // during the run.
    if (vanished >= 0)
        QVERIFY(QFile::remove(f.File(vanished)->m_strPath));
    f.TypeHost(QStringLiteral("files.example.org"));
    auto recorder = std::make_unique<CRecordingNotifier>();
    // The plain pointer is taken before the recorder is handed over. The window owns the recorder
    // from then on, so the pointer must not be used after the window is gone.
    CRecordingNotifier* notifier = recorder.get();
    f.Window().SetDesktopNotifier(std::move(recorder));
    f.Window().activateWindow();
    // The window has to be active first, so that in the background case it really loses the focus
    // to the other widget.
    QTRY_VERIFY(f.Window().isActiveWindow());
    QWidget elsewhere;
    if (background) {
        elsewhere.show();
        elsewhere.activateWindow();
        QTRY_VERIFY(!f.Window().isActiveWindow());
    }

    QTest::mouseClick(f.Find<QPushButton>(QStringLiteral("startButton")), Qt::LeftButton);
    AnswerUntilIdle(f);
    QVERIFY(!f.app->IsUploading());
    if (note.isEmpty()) {
        QVERIFY(notifier->m_notes.isEmpty());
        return;
    }
    // One notification for the whole run, not one for each file.
    QCOMPARE(notifier->m_notes.size(), 1);
    const QString pattern =
        QRegularExpression::escape(note).replace(QLatin1String("\\*"), QLatin1String(".*"));
    QVERIFY2(QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$'))
                 .match(notifier->m_notes.first())
                 .hasMatch(),
             qPrintable(notifier->m_notes.first()));
    // A lost file is the one cause of failure in these rows, so the failure flag has to agree with
    // vanished.
    QCOMPARE(notifier->m_failures.first(), vanished >= 0);
    QCOMPARE(notifier->m_actions.first(), actions);
}

void tst_WorkingWithQueue::titleAndTaskBarShowTheRunsProgress()
{
    CMainWindowFixture f;
    f.Queue(QStringLiteral("N"), 250000);
    f.TypeHost(QStringLiteral("files.example.org"));
    auto recorder = std::make_unique<CRecordingNotifier>();
    CRecordingNotifier* notifier = recorder.get();
    f.Window().SetDesktopNotifier(std::move(recorder));
    const QString caption = QStringLiteral("Tavrenholt File Upload Utility");
    QCOMPARE(f.Window().windowTitle(), caption);

    QTest::mouseClick(f.Find<QPushButton>(QStringLiteral("startButton")), Qt::LeftButton);
    // Only SET_FILE_INIT is answered, so the run stands still in the middle of the file. The 40 %
    // awaited below is 100,000 of the 250,000 bytes.
    f.browser->Succeed(QStringLiteral("SET_FILE_INIT"), {{QStringLiteral("fileid"), QStringLiteral("3")}});
    f.Refresh();
    QTRY_COMPARE(f.Window().windowTitle(), QStringLiteral("40 % - ") + caption);
    QVERIFY(!notifier->m_progress.isEmpty());
    QVERIFY(notifier->m_progress.last().visible);
    QCOMPARE(notifier->m_progress.last().fraction, 0.4);
    // The same percent again is not sent again.
    const qsizetype sent = notifier->m_progress.size();
    // Nothing was answered since the last count, so the percentage is the same and no further call
    // may be recorded.
    f.Refresh();
    QCOMPARE(notifier->m_progress.size(), sent);

    AnswerUntilIdle(f);
    QCOMPARE(f.Window().windowTitle(), caption);
    // The last progress call hides the bar; without it the task bar would go on showing a finished
    // run.
    QVERIFY(!notifier->m_progress.last().visible);
}

void tst_WorkingWithQueue::notificationsAndTaskBarGoOverDBus()
{
    CPrivateBus bus;
    if (!bus.IsUp())
        QSKIP("no dbus-daemon to run a private bus with");
    QDBusConnection service = bus.Connect(QStringLiteral("service"));
    QVERIFY(service.isConnected());
    QObject desktop;
    // Created before the object is registered, so that the registration finds the adaptor and
    // exports its interface.
    auto* notifications = new CNotificationsAdaptor(&desktop);
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &desktop));
    // The name is claimed after the object is in place, so a client that sees the name also finds
    // the object.
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    CTaskBar taskBar;
    // Empty service and path accept the signal from any sender, as a real task bar does, which
    // does not know the programs beforehand.
    QVERIFY(service.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                            QStringLiteral("Update"), &taskBar, SLOT(Update(QString, QVariantMap))));

    CDesktopNotifier notifier(bus.Connect(QStringLiteral("program")));
    QVERIFY(notifier.IsConnected());
    notifier.ShowProgress(true, 0.42);
    notifier.Notify(QStringLiteral("Tavrenholt File Upload Utility"),
                    QStringLiteral("2 files uploaded, 1 failed"));
    // The service and the program live in this one thread. The waiting macro runs the event loop,
    // and it is the loop that lets the call arrive.
    QTRY_COMPARE(notifications->m_calls.size(), 1);
    // The second field is 0, as there is no earlier notification to replace.
    QCOMPARE(notifications->m_calls.first(),
             QStringLiteral("Tavrenholt File Upload Utility|0|org.kolv.qbex|Tavrenholt File Upload Utility|"
                            "2 files uploaded, 1 failed|org.kolv.qbex"));
    QTRY_COMPARE(taskBar.m_updates.size(), 1);
    QCOMPARE(taskBar.m_updates.first(), QStringLiteral("application://org.kolv.qbex.desktop|1|0.42"));

    // The next notification replaces the last one instead of piling up.
    QTest::qWait(50); // the id of the first comes back asynchronously
    notifier.Notify(QStringLiteral("Tavrenholt File Upload Utility"), QStringLiteral("1 file uploaded"));
    QTRY_COMPARE(notifications->m_calls.size(), 2);
    // The 7 is the id that the service gave to the first notification.
    QVERIFY2(notifications->m_calls.last().startsWith(QLatin1String("Tavrenholt File Upload Utility|7|")),
             qPrintable(notifications->m_calls.last()));
}

// A failure stands out, and where the desktop shows buttons, a button reaches the
// program: the one of its last notification only.
void tst_WorkingWithQueue::notificationButtonsCallTheProgramBack()
{
    CPrivateBus bus;
    if (!bus.IsUp())
        QSKIP("no dbus-daemon to run a private bus with");
    QDBusConnection service = bus.Connect(QStringLiteral("service"));
    QObject desktop;
    auto* notifications = new CNotificationsAdaptor(&desktop);
    // Set before the notifier is created, because the notifier asks for the capabilities early and
    // goes by the answer.
    notifications->m_capabilities << QStringLiteral("actions");
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &desktop));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

    CDesktopNotifier notifier(bus.Connect(QStringLiteral("program")));
    QStringList picked;
    notifier.SetActionHandler([&](const QString& key) { picked << key; });
    QTest::qWait(100); // the capabilities come back asynchronously
    const QStringList actions{"default", "Show", "retry", "Retry failed"};
    notifier.NotifyWithActions(CNotification{QStringLiteral("Tavrenholt File Upload Utility"),
                                             QStringLiteral("Done: 1 file sent"), true, actions});
    QTRY_COMPARE(notifications->m_calls.size(), 1);
    QCOMPARE(notifications->m_lastActions, actions);
    // In the desktop notification specification 2 is critical, the highest urgency.
    QCOMPARE(notifications->m_lastUrgency, 2);
    QVERIFY(notifications->m_calls.first().contains(QLatin1String("|dialog-error|")));
    QTest::qWait(100); // and so does the notification's id

    // The foreign id is sent first. If the notifier took it, "show" would stand in the list before
    // "retry" and the comparison below could not succeed.
    Q_EMIT notifications->ActionInvoked(8, QStringLiteral("show")); // another program's
    Q_EMIT notifications->ActionInvoked(7, QStringLiteral("retry"));
    QTRY_COMPARE(picked, QStringList{QStringLiteral("retry")});

    // Success goes quietly, and a server without buttons gets none.
    notifications->m_capabilities = {QStringLiteral("body")};
    // A second notifier asks for the capabilities again and gets the shorter list, where the first
    // one still goes by the old answer. Both use the same connection, so the calls add up to 2.
    CDesktopNotifier plain(bus.Connect(QStringLiteral("program")));
    QTest::qWait(100);
    plain.NotifyWithActions(CNotification{QStringLiteral("T"), QStringLiteral("B"), false, actions});
    QTRY_COMPARE(notifications->m_calls.size(), 2);
    // The actions were handed over, but they must not reach a service that does not list them.
    QVERIFY(notifications->m_lastActions.isEmpty());
    QCOMPARE(notifications->m_lastUrgency, -1);
}

void tst_WorkingWithQueue::noSessionBusMeansNoWord()
{
    // Without DBUS_SESSION_BUS_ADDRESS there is no desktop to tell, and no bus is started.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The environment belongs to the whole process, so the old address is kept and put back for
    // the tests that follow. The inner block ends the notifier before that happens.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    {
        CDesktopNotifier notifier;
        QVERIFY(!notifier.IsConnected());
        notifier.Notify(QStringLiteral("a"), QStringLiteral("b")); // returns at once, changes nothing
        notifier.ShowProgress(true, 0.5);
    }
    if (!address.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    // The window works on without it.
    CMainWindowFixture f;
    f.Queue(QStringLiteral("N"));
    f.TypeHost(QStringLiteral("files.example.org"));
    QTest::mouseClick(f.Find<QPushButton>(QStringLiteral("startButton")), Qt::LeftButton);
    AnswerUntilIdle(f);
    QCOMPARE(States(f), QStringLiteral("C"));
}

// name: the action; keys: its shortcuts; menu: the caption of the menu it is in ("" for
// the list's own).
void tst_WorkingWithQueue::commandsHaveTheirKeys_data()
{
    QTest::addColumn<QString>("name");
    // The order counts: the first key is the action's main shortcut, the one that a menu shows.
    QTest::addColumn<QList<QKeySequence>>("keys");
    QTest::addColumn<QString>("menu");

    QTest::newRow("add files") << "addFilesAction" << QList<QKeySequence>{QKeySequence(QKeySequence::Open)}
                               << "&File";
    QTest::newRow("upload") << "uploadAction"
                            << QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_U),
                                                   QKeySequence(Qt::Key_F5)}
                            << "&File";
    QTest::newRow("exit") << "exitAction" << QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)}
                          << "&File";
    QTest::newRow("online help") << "onlineHelpAction"
                                 << QList<QKeySequence>{QKeySequence(QKeySequence::HelpContents)} << "&Help";
    QTest::newRow("remove") << "removeAction" << QList<QKeySequence>{QKeySequence(QKeySequence::Delete)}
                            << "";
}

void tst_WorkingWithQueue::commandsHaveTheirKeys()
{
    QFETCH(QString, name);
    QFETCH(QList<QKeySequence>, keys);
    QFETCH(QString, menu);

    CMainWindowFixture f;
    auto* action = f.Find<QAction>(name);
    QVERIFY(action);
    // Compares as many shortcuts as the row names, from the front. Further keys on the action are
    // allowed; missing or reordered ones fail, so upload has to list Ctrl+U before F5.
    QCOMPARE(action->shortcuts().mid(0, keys.size()), keys);
    if (menu.isEmpty())
        return;
    // Shown in the menu, beside a caption with its own Alt key.
    QMenu* owner = nullptr;
    // The titles are compared with their Alt key mark, so "&File" also fixes the letter that opens
    // the menu.
    for (QAction* title : f.Window().findChild<QMenuBar*>()->actions()) {
        if (title->text() == menu)
            owner = title->menu();
    }
    QVERIFY2(owner, qPrintable(menu));
    QVERIFY(owner->actions().contains(action));
    // A shortcut that the menu does show must be the first one of the row.
    QVERIFY(!action->isShortcutVisibleInContextMenu() || action->shortcut() == keys.first());
    QVERIFY(!CMnemonics::MnemonicOf(action->text()).isNull() || action->text().isEmpty());
}

void tst_WorkingWithQueue::keysDoWhatTheySay()
{
    CMainWindowFixture f;
    f.Queue(QStringLiteral("NNN"));
    f.TypeHost(QStringLiteral("files.example.org"));
    f.Refresh();
    // Shortcuts work in the active window, so the keys below would do nothing before the window
    // has the focus.
    f.Window().activateWindow();
    QTRY_VERIFY(f.Window().isActiveWindow());

    // Delete in the list removes the selected rows.
    f.List()->setFocus();
    f.Select(QStringLiteral("x--"));
    QTest::keyClick(f.List(), Qt::Key_Delete);
    QCOMPARE(f.Names(), (QStringList{"file001.txt", "file002.txt"}));

    // F5 starts, Ctrl+U pauses.
    QTest::keyClick(f.List(), Qt::Key_F5);
    QVERIFY(f.app->IsUploading());
    // The pause is asked for while a post is open, so the run ends once the file in hand has been
    // answered. The second file is still waiting then, which shows that the run stopped because of
    // the pause and not for lack of files.
    QTest::keyClick(f.List(), Qt::Key_U, Qt::ControlModifier);
    f.browser->Succeed(QStringLiteral("SET_FILE_INIT"), {{QStringLiteral("fileid"), QStringLiteral("4")}});
    f.browser->Succeed(QStringLiteral("SET_FILE_SEND"));
    QVERIFY(!f.app->IsUploading());

    // F1 opens the help; Alt+F opens the File menu.
    QTest::keyClick(f.List(), Qt::Key_F1);
    QCOMPARE(f.ui.m_openedUrls.size(), 1);
    QVERIFY(f.ui.m_openedUrls.first().endsWith(QLatin1String("/onlinehelp/qbex_help.php")));

    // Alt and the label's letter lead to the host box.
    auto* hostLabel = f.Window().findChild<QLabel*>(QString(), Qt::FindChildrenRecursively);
    Q_UNUSED(hostLabel)
    f.List()->setFocus();
    // The letter comes from the label whose buddy is the host box, so the test follows the caption
    // if its letter changes. Without such a label the text is empty, the letter is null and the
    // next check fails.
    const QChar letter = CMnemonics::MnemonicOf([&] {
        for (QLabel* label : f.Window().findChildren<QLabel*>()) {
            if (label->buddy() == f.HostBox())
                return label->text();
        }
        return QString();
    }());
    QVERIFY(!letter.isNull());
    QTest::keyClick(&f.Window(), letter.toLatin1(), Qt::AltModifier);
    // In an editable box the focus goes to the text field inside it, so a focused child counts as
    // well.
    QTRY_VERIFY(f.HostBox()->hasFocus() || f.HostBox()->isAncestorOf(QApplication::focusWidget()));

    // Ctrl+Q closes the window.
    QTest::keyClick(f.List(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!f.Window().isVisible());
}

void tst_WorkingWithQueue::everyAltKeyOfTheWindowIsTakenOnce()
{
    CMainWindowFixture f;
    // Gathers the captions whose Alt keys compete in the main window: menu titles, visible buttons
    // and labels with a buddy. Entries inside a menu are left out, as their letters count only
    // while that menu is open.
    QStringList texts;
    for (QAction* title : f.Window().findChild<QMenuBar*>()->actions())
        texts << title->text();
    for (QAbstractButton* button : f.Window().findChildren<QAbstractButton*>()) {
        if (button->isVisible())
            texts << button->text();
    }
    for (QLabel* label : f.Window().findChildren<QLabel*>()) {
        if (label->buddy())
            texts << label->text();
    }
    QSet<QChar> letters;
    for (const QString& text : std::as_const(texts)) {
        // Lower case, because Alt+F is one key however the caption writes the letter.
        const QChar letter = CMnemonics::MnemonicOf(text).toLower();
        if (letter.isNull())
            continue;
        QVERIFY2(!letters.contains(letter), qPrintable(text));
        letters.insert(letter);
    }
    QVERIFY(texts.contains(QStringLiteral("&File")));
    QVERIFY(texts.contains(QStringLiteral("&Help")));
    // Together with the two menu titles this shows that the captions were really gathered; an
    // empty list would have no letter taken twice either.
    QVERIFY(letters.size() >= 3);
}

// name: the control's object name; accessibleName: what a screen reader says it is (a
// regular expression, for values that change).
void tst_WorkingWithQueue::screenReadersHearWhatEachControlIs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accessibleName");

    QTest::newRow("host box") << "hostBox"
                              << "Server address";
    // The list's name carries the queue's totals, here those of the one file of 1,000 bytes that
    // the test queues.
    QTest::newRow("list") << "fileList"
                          << "File queue: 1 files, 1,000 B total.";
    QTest::newRow("file bar") << "fileProgressBar"
                              << "Current file";
    QTest::newRow("total bar") << "totalProgressBar"
                               << "Total progress";
    QTest::newRow("rate") << "rateText"
                          << "Transfer rate: 0 B/s";
    QTest::newRow("remaining") << "remainingTimeText"
                               << "Estimated remaining time: 0 s";
}

void tst_WorkingWithQueue::screenReadersHearWhatEachControlIs()
{
    QFETCH(QString, name);
    QFETCH(QString, accessibleName);

    CMainWindowFixture f;
    f.Queue(QStringLiteral("N"));
    f.Refresh();
    auto* widget = f.Find<QWidget>(name);
    QVERIFY(widget);
    // Qt keeps this interface and owns it, so the test must not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    // An editable box's name is its text on Linux; its label (the buddy) names it there.
    const auto labels = accessible->relations(QAccessible::Label);
    // For a combo box with a label the label's name is taken, for anything else the control's own.
    // A combo box without a label falls back to its own name and then fails the comparison.
    const QString heard = qobject_cast<QComboBox*>(widget) && !labels.isEmpty()
                              ? labels.first().first->text(QAccessible::Name)
                              : accessible->text(QAccessible::Name);
    QCOMPARE(heard, accessibleName);
    // The name says what the control is; a description has to be there as well, whatever its words
    // are.
    QVERIFY2(!accessible->text(QAccessible::Description).isEmpty(), qPrintable(name));
    // A label in front of the control names it and is its buddy.
    bool labelled = false;
    for (QLabel* label : f.Window().findChildren<QLabel*>())
        labelled = labelled || label->buddy() == widget;
    // The list is the one control allowed to stand without a label in front of it.
    QVERIFY2(labelled || name == QLatin1String("fileList"), qPrintable(name));
}

QTEST_MAIN(tst_WorkingWithQueue)
#include "tst_workingwithqueue.moc"
