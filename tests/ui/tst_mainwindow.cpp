// The main window as a user meets it: the real window over a real queue, on the
// offscreen platform, with a fake browser where an upload needs a server.
#include "app/CQbexApp.h"
#include "common/CFakeBrowser.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "queue/CUploadQueue.h"
#include "queue/SizeFormat.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CFileListModel.h"
#include "ui/CMainWindowFixture.h"
#include "ui/CMnemonics.h"
#include "ui/CQbexDlg.h"
#include "ui/QbexIcons.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString ScriptPath = QString::fromLatin1(CQbexApp::ScriptPath);

// The real window in a real modal run of the application object; a test script runs
// once the window is up.
class CRealWindowUi final : public IAppUi
{
public:
    // The recorder is kept by reference and not owned, so it must outlive this object. The modal
    // test declares it first for that reason.
    explicit CRealWindowUi(CTestUi& recorder) : m_recorder(recorder) {}

    // The caller owns the window. This object keeps only a plain pointer to it for the script, so
    // m_pWindow must not be used once the caller has destroyed the window.
    [[nodiscard]] std::unique_ptr<IMainWindow> CreateMainWindow(CQbexApp& app) override
    {
        auto window = std::make_unique<CQbexDlg>(app);
        m_pWindow = window.get();
        // A zero timer fires only when an event loop runs, which here is the window's modal loop,
        // so the script meets a running window and not one half built. With the window as the
        // timer's context, the call is dropped if the window goes first.
        QTimer::singleShot(0, window.get(), [this] { m_onRunning(*m_pWindow); });
        return window;
    }
    // This and the calls below pass straight to the recorder, so a question in the modal run is
    // answered by the test's settings instead of a real dialog that would wait for a user.
    MessageResult MessageBox(const QString& text, MessageIcon icon, MessageButtons buttons) override
    {
        return m_recorder.MessageBox(text, icon, buttons);
    }
    bool RunSettingsDialog(CSettingsFlags& flags) override { return m_recorder.RunSettingsDialog(flags); }
    void RunAboutDialog() override { m_recorder.RunAboutDialog(); }
    bool OpenUrl(const QString& url) override { return m_recorder.OpenUrl(url); }
    bool AskCredentials(CCredentialsPrompt& prompt) override { return m_recorder.AskCredentials(prompt); }
    void EndModalDialogs() override { m_recorder.EndModalDialogs(); }

    // Must be set before the event loop starts: calling an empty std::function throws.
    std::function<void(CQbexDlg&)> m_onRunning;
    CQbexDlg* m_pWindow = nullptr;

private:
    CTestUi& m_recorder;
};

// Turns a rectangle in dialog units into pixels for the window's own font, so the expected places
// hold on machines with different fonts. With letters 364 pixels wide in all and a line height of
// 16, x is 364 / 52 / 4 = 1.75 and y is 2, so (10, 131, 70, 14) becomes (18, 262, 123, 28). Each
// number is rounded by itself: the right edge is 18 + 123 = 141, although 80 units scale to 140. A
// layout that rounds edges instead would differ by a pixel.
QRect FromDialogUnits(const QWidget& window, const QRect& dlu)
{
    // Dialog units: a quarter of the letters' average width, an eighth of the line height.
    const QFontMetrics metrics(window.font());
    // The 52 letters belong to the divisor 52.0 below; change both together. The divisors are
    // floating point so that the fraction of a pixel is kept until the final rounding.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const double x = metrics.horizontalAdvance(letters) / 52.0 / 4.0;
    const double y = metrics.height() / 8.0;
    return QRect(qRound(dlu.x() * x), qRound(dlu.y() * y), qRound(dlu.width() * x), qRound(dlu.height() * y));
}

// The names whose enabled state is compared as a set. A name used in an "enabled" column must also
// stand here, or that row can never match. The last one is an action, the others are widgets, and
// the test looks them up accordingly.
const QStringList Controls{QStringLiteral("hostBox"),
                           QStringLiteral("checkAvailabilityButton"),
                           QStringLiteral("addFilesButton"),
                           QStringLiteral("moveUpButton"),
                           QStringLiteral("moveDownButton"),
                           QStringLiteral("clearSelectedButton"),
                           QStringLiteral("clearSuccessfulButton"),
                           QStringLiteral("clearAllButton"),
                           QStringLiteral("startButton"),
                           QStringLiteral("settingsAction")};

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot with a "_data" partner once for
// every row of that partner. Tests build their own fixture or application, so no queue, setting or
// answer carries over and their order does not matter. The usual path is to fill the queue, ask
// for the window, act through a button, key or action, refresh, and then read the widgets, the
// queue and the messages the recorder kept. Settings read at start-up have to be in place before
// the window is first asked for.
class tst_MainWindow final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placesControlsAtTheTemplatePositions_data();
    void placesControlsAtTheTemplatePositions();
    void growsFromTheTemplateSizeAndTheListTakesTheRoom();
    void remembersItsSizeAcrossStarts();
    void startsAtTheFirstTabStopAndTabsInScreenOrder();
    void showsTemplateAndMenuTexts();
    void routesMenuCommandsToTheApplication();
    void enablesControlsByUploadSelectionAndQueue_data();
    void enablesControlsByUploadSelectionAndQueue();
    void startButtonShowsCaptionAndIconOfTheState_data();
    void startButtonShowsCaptionAndIconOfTheState();
    void startButtonStartsAndPausesAnUpload();
    void startButtonChecksTheHostAlsoToPause();
    void enterInTheHostBoxPressesTheStartButton();
    void showsQueueSummaryInGroupCaption();
    void closeRequestDuringAnUploadAsksFirst_data();
    void closeRequestDuringAnUploadAsksFirst();
    void closesWithoutAQuestionWhenIdle();
    void savesTheQueueEveryMinute();
    void startsUploadAtStartUpWhenSetTo_data();
    void startsUploadAtStartUpWhenSetTo();
    void runsModallyWithTheLoadedQueueAndSavesTheHostOnClose();
    void clearButtonsRemoveTheirFiles();
    void removalAsksAndCanBeUndone();
    void deleteSelectsTheNextRow();
    void showsEveryFileStateWithItsPicture();
};

// Places are in dialog units, measured at the smallest window size. The test compares geometry(),
// which is relative to a widget's parent, so the numbers also fix the parent: the list at (10, 30)
// lies inside the group box at (5, 20) on the screen, but as its child it would have to be at (5,
// 10).
void tst_MainWindow::placesControlsAtTheTemplatePositions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("dlu");
    QTest::newRow("check availability") << "checkAvailabilityButton" << QRect(370, 0, 75, 14);
    QTest::newRow("add files") << "addFilesButton" << QRect(10, 131, 70, 14);
    QTest::newRow("clear selected") << "clearSelectedButton" << QRect(205, 131, 75, 14);
    QTest::newRow("clear successful") << "clearSuccessfulButton" << QRect(286, 131, 75, 14);
    QTest::newRow("clear all") << "clearAllButton" << QRect(365, 131, 75, 14);
    QTest::newRow("start") << "startButton" << QRect(390, 156, 55, 47);
    QTest::newRow("file list") << "fileList" << QRect(10, 30, 430, 99);
    QTest::newRow("file bar") << "fileProgressBar" << QRect(60, 179, 325, 6);
    QTest::newRow("total bar") << "totalProgressBar" << QRect(60, 195, 325, 6);
    QTest::newRow("file line") << "fileProgressText" << QRect(60, 171, 320, 8);
    QTest::newRow("total line") << "totalProgressText" << QRect(60, 187, 320, 8);
    QTest::newRow("rate") << "rateText" << QRect(59, 158, 60, 8);
    QTest::newRow("remaining") << "remainingTimeText" << QRect(221, 158, 35, 8);
    QTest::newRow("queue group") << "queueGroup" << QRect(5, 20, 440, 130);
    QTest::newRow("up") << "moveUpButton" << QRect(90, 131, 50, 14);
    QTest::newRow("down") << "moveDownButton" << QRect(145, 131, 50, 14);
    QTest::newRow("host box") << "hostBox" << QRect(114, 0, 251, 14);
}

void tst_MainWindow::placesControlsAtTheTemplatePositions()
{
    QFETCH(QString, name);
    QFETCH(QRect, dlu);
    CMainWindowFixture fixture;
    auto* widget = fixture.Find<QWidget>(name);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), FromDialogUnits(fixture.Window(), dlu));
}

// The template is the smallest size; what the window gains goes to the list, and the
// controls below and right of it move along.
void tst_MainWindow::growsFromTheTemplateSizeAndTheListTakesTheRoom()
{
    CMainWindowFixture fixture;
    CQbexDlg& window = fixture.Window();
    // Only the size matters here: 450 by 210 units is the area for the controls, without the menu
    // bar and the status line. Their heights are added in pixels below, since they do not scale
    // with the dialog units.
    const QSize client = FromDialogUnits(window, QRect(0, 0, 450, 210)).size();
    auto* menuBar = window.findChild<QMenuBar*>();
    auto* status = fixture.Find<QLabel>(QStringLiteral("statusLine"));
    QVERIFY(menuBar);
    QVERIFY(status);
    const QSize smallest(client.width(), client.height() + menuBar->height() + status->minimumHeight());
    QCOMPARE(window.minimumSize(), smallest);
    QCOMPARE(window.size(), smallest);
    // An ordinary top-level window, not a dialog kept above another.
    QCOMPARE(window.windowType(), Qt::Window);
    QVERIFY(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);

    auto* list = fixture.List();
    auto* start = fixture.Find<QPushButton>(QStringLiteral("startButton"));
    auto* host = fixture.HostBox();
    auto* add = fixture.Find<QPushButton>(QStringLiteral("addFilesButton"));
    const QRect listBefore = list->geometry();
    const QRect startBefore = start->geometry();
    const QRect hostBefore = host->geometry();
    const QRect addBefore = add->geometry();
    // Lifts any upper limit on the size, which would otherwise clamp the resize below and make the
    // expected 300 and 200 extra pixels wrong.
    window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window.resize(smallest + QSize(300, 200));
    // The layout may follow the resize only after events are handled, so this check polls, and the
    // plain comparisons after it rely on that layout having run. adjusted() keeps the top left
    // corner and moves the bottom right one, so the list grows; translated() moves a control
    // without changing its size.
    QTRY_COMPARE(list->geometry(), listBefore.adjusted(0, 0, 300, 200));
    QCOMPARE(start->geometry(), startBefore.translated(300, 200));
    QCOMPARE(host->geometry(), hostBefore.adjusted(0, 0, 300, 0));
    QCOMPARE(add->geometry(), addBefore.translated(0, 200));
    // bottom() is the last row of pixels inside the rectangle, one less than top plus height,
    // hence the - 1 for a line that touches the window's lower edge.
    QCOMPARE(status->geometry().bottom(), window.height() - 1);
}

// The size and place the user gave the window come back at the next start.
void tst_MainWindow::remembersItsSizeAcrossStarts()
{
    CMainWindowFixture fixture;
    // The test screen is small: the window grows where it has room.
    const QSize grown = fixture.Window().size() + QSize(0, 80);
    fixture.Window().resize(grown);
    // A window system may apply a resize later. Waiting here makes sure that the window is
    // destroyed with the grown size and not the old one.
    QTRY_COMPARE(fixture.Window().size(), grown);
    // The next call of Window() gives a new window, so its size can only come from what the first
    // one stored.
    fixture.DestroyWindow();
    QCOMPARE(fixture.Window().size(), grown);
}

void tst_MainWindow::startsAtTheFirstTabStopAndTabsInScreenOrder()
{
    CMainWindowFixture fixture;
    // As the window reads: top to bottom, left to right.
    const QStringList stops{"hostBox",
                            "checkAvailabilityButton",
                            "fileList",
                            "addFilesButton",
                            "moveUpButton",
                            "moveDownButton",
                            "clearSelectedButton",
                            "clearSuccessfulButton",
                            "clearAllButton",
                            "startButton"};
    QWidget* first = fixture.Find<QWidget>(stops.first());
    QStringList order;
    QWidget* widget = first;
    // The focus chain is a ring through the window's widgets, including labels and the inner parts
    // of compound widgets, so the walk ends when it is back at the start and keeps only the names
    // of interest. It begins at the host box, so the order compared starts there wherever the ring
    // itself begins.
    do {
        if (stops.contains(widget->objectName()) && !order.contains(widget->objectName()))
            order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != first);
    QCOMPARE(order, stops);
    // focusWidget() names the child that has the focus or will get it once the window is active,
    // so this check needs no active window.
    QCOMPARE(fixture.Window().focusWidget(), first);
}

void tst_MainWindow::showsTemplateAndMenuTexts()
{
    CMainWindowFixture fixture;
    CQbexDlg& window = fixture.Window();
    QCOMPARE(window.windowTitle(), QStringLiteral("Tavrenholt File Upload Utility"));
    QStringList labels;
    // Labels without an object name are the fixed captions. Named ones, such as the rate and the
    // status line, change with the upload and are left out. Sorting makes the comparison
    // independent of the order in which the labels were created.
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (label->objectName().isEmpty())
            labels << CMnemonics::Plain(label->text());
    }
    labels.sort();
    QCOMPARE(labels, (QStringList{"Current file:", "Estimated remaining time:", "Total progress:",
                                  "Transfer rate:", "Type the hostname of the server:"}));
    QCOMPARE(CMnemonics::Plain(fixture.Find<QPushButton>("checkAvailabilityButton")->text()),
             QStringLiteral("Check Availability"));
    QCOMPARE(CMnemonics::Plain(fixture.Find<QPushButton>("addFilesButton")->text()),
             QStringLiteral("Add Files"));
    QCOMPARE(CMnemonics::Plain(fixture.Find<QPushButton>("moveUpButton")->text()), QStringLiteral("Up"));
    QCOMPARE(CMnemonics::Plain(fixture.Find<QPushButton>("clearSuccessfulButton")->text()),
             QStringLiteral("Clear Successful"));
    // Two icons have the same cache key only when they share their data. QbexIcon must therefore
    // hand out one shared icon per name; loading the same picture a second time would fail here
    // although it looks alike.
    QCOMPARE(fixture.Find<QPushButton>("addFilesButton")->icon().cacheKey(),
             QbexIcon(QStringLiteral("add")).cacheKey());
    QCOMPARE(fixture.Find<QPushButton>("clearSelectedButton")->icon().cacheKey(),
             QbexIcon(QStringLiteral("clear-selected")).cacheKey());
    QCOMPARE(fixture.Find<QPushButton>("moveDownButton")->icon().cacheKey(),
             QbexIcon(QStringLiteral("move-down")).cacheKey());

    // Flattens the menu bar into one list: each menu's caption, then its items, with "-" for a
    // separator. An item added, moved or renamed in either menu has to be entered below as well.
    QStringList menu;
    for (const QAction* popup : window.findChild<QMenuBar*>()->actions()) {
        menu << popup->text();
        for (const QAction* item : popup->menu()->actions())
            menu << (item->isSeparator() ? QStringLiteral("-") : item->text());
    }
    // The design's items in their order, after the commands of the window's buttons; the
    // File caption gets its Alt key where it is shown.
    // The bandwidth limit, beside the settings, and Add Folder are not the design's.
    QCOMPARE(menu, (QStringList{"&File", "&Add Files...", "A&dd Folder...", "&Upload", "Retry &Failed Files",
                                "-", "&Settings...", "&Bandwidth Limit...", "Manage &Hostnames...", "-",
                                "E&xit", "&Help", "View &Online Help...", "-", "&About..."}));
    // The stored text has no ampersand, while the menu above shows "&File", so the mark does not
    // come from the string table.
    QCOMPARE(QbexString(TemplateText(130, 1)), QStringLiteral("File"));
}

void tst_MainWindow::routesMenuCommandsToTheApplication()
{
    CMainWindowFixture fixture;
    int settingsRuns = 0;
    fixture.ui.m_settingsAnswer = [&](CSettingsFlags&) {
        ++settingsRuns;
        return false;
    };
    fixture.Find<QAction>("settingsAction")->trigger();
    fixture.Find<QAction>("aboutAction")->trigger();
    // The help of the server in the box, which is not checked for it.
    fixture.TypeHost(QStringLiteral("files:8080/x"));
    // The address is built from the raw text: "files:8080/x" gets a scheme, keeps its port and
    // loses its path. The checks below also show that the box is not rewritten and no message
    // appears.
    fixture.Find<QAction>("onlineHelpAction")->trigger();
    QCOMPARE(settingsRuns, 1);
    QCOMPARE(fixture.ui.m_aboutRuns, 1);
    QCOMPARE(fixture.ui.m_openedUrls,
             QStringList{QStringLiteral("http://files:8080/onlinehelp/qbex_help.php")});
    QCOMPARE(fixture.HostBox()->currentText(), QStringLiteral("files:8080/x"));
    QVERIFY(fixture.ui.m_messages.isEmpty());
}

// files: one letter per queued file (N new, P partly sent, C complete, E failed);
// selected: x marks a selected row; enabled: the controls expected enabled.
void tst_MainWindow::enablesControlsByUploadSelectionAndQueue_data()
{
    QTest::addColumn<QString>("files");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("uploading");
    QTest::addColumn<QString>("enabled");
    // Ends with a space so that further names can be appended directly. The test drops the empty
    // piece this leaves when nothing follows.
    const QString idleBase = QStringLiteral("hostBox checkAvailabilityButton addFilesButton settingsAction ");
    QTest::newRow("empty, idle") << ""
                                 << "" << false << idleBase;
    // While uploading, the start button is the pause button, so it stays on even for an empty
    // queue, and files can still be added. The host, the settings and the clear buttons are off.
    QTest::newRow("empty, uploading") << ""
                                      << "" << true << "startButton addFilesButton";
    QTest::newRow("one file, none selected") << "N"
                                             << "-" << false << idleBase + "clearAllButton startButton";
    QTest::newRow("one file, selected")
        << "N"
        << "x" << false << idleBase + "clearSelectedButton clearAllButton startButton";
    // A move needs an unselected row to pass: the middle row can go both ways, the first only down
    // and the last only up. With all rows selected neither move is possible.
    QTest::newRow("middle selected")
        << "NNN"
        << "-x-" << false
        << idleBase + "moveUpButton moveDownButton clearSelectedButton clearAllButton startButton";
    QTest::newRow("first selected") << "NNN"
                                    << "x--" << false
                                    << idleBase +
                                           "moveDownButton clearSelectedButton clearAllButton startButton";
    QTest::newRow("last selected") << "NNN"
                                   << "--x" << false
                                   << idleBase +
                                          "moveUpButton clearSelectedButton clearAllButton startButton";
    QTest::newRow("all selected") << "NNN"
                                  << "xxx" << false
                                  << idleBase + "clearSelectedButton clearAllButton startButton";
    QTest::newRow("middle selected, uploading")
        << "NNN"
        << "-x-" << true << "moveUpButton moveDownButton startButton addFilesButton";
    QTest::newRow("first selected, uploading")
        << "NNN"
        << "x--" << true << "moveDownButton startButton addFilesButton";
    QTest::newRow("a completed file")
        << "CN"
        << "--" << false << idleBase + "clearSuccessfulButton clearAllButton startButton";
    // A completed file can be moved during an upload like any other, but Clear Selected and Clear
    // Successful stay off until the upload ends.
    QTest::newRow("a completed file, selected, uploading")
        << "CN"
        << "x-" << true << "moveDownButton startButton addFilesButton";
    QTest::newRow("a partly sent file") << "NP"
                                        << "--" << false << idleBase + "clearAllButton startButton";
    QTest::newRow("only failed files") << "EE"
                                       << "--" << false << idleBase + "clearAllButton startButton";
    // The start button depends on the queue not being empty, not on there being something left to
    // send.
    QTest::newRow("only completed files")
        << "CC"
        << "--" << false << idleBase + "clearSuccessfulButton clearAllButton startButton";
}

void tst_MainWindow::enablesControlsByUploadSelectionAndQueue()
{
    QFETCH(QString, files);
    QFETCH(QString, selected);
    QFETCH(bool, uploading);
    QFETCH(QString, enabled);
    CMainWindowFixture fixture;
    fixture.Queue(files);
    fixture.Window();
    fixture.Select(selected);
    // Sets the state directly, without a host or a page being opened, so each row tests the
    // controls alone.
    fixture.app->SetUploading(uploading);
    fixture.Refresh();

    QStringList actual;
    for (const QString& name : Controls) {
        // The name is tried as an action first, because settingsAction is not a widget.
        // findChild() returns null for the other names, and those are then looked up as widgets.
        if (auto* action = fixture.Window().findChild<QAction*>(name);
            action ? action->isEnabled() : fixture.Find<QWidget>(name)->isEnabled())
            actual << name;
    }
    QStringList expected = enabled.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Both lists are sorted because a row may name its controls in another order than Controls
    // does.
    actual.sort();
    expected.sort();
    QCOMPARE(actual, expected);
    // The list itself takes drops and keeps its selection in every state.
    QVERIFY(fixture.Find<QWidget>("fileList")->isEnabled());
}

void tst_MainWindow::startButtonShowsCaptionAndIconOfTheState_data()
{
    QTest::addColumn<QString>("files");
    QTest::addColumn<bool>("uploading");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty queue") << "" << false << "Upload"
                                 << "upload" << false;
    QTest::newRow("new files") << "NN" << false << "Upload"
                               << "upload" << true;
    // One partly sent file anywhere in the queue is enough for "Resume"; the completed and the new
    // file beside it do not matter. In the next row the running upload wins over the partly sent
    // file, and the caption is "Pause".
    QTest::newRow("a partly sent file") << "CPN" << false << "Resume"
                                        << "upload" << true;
    QTest::newRow("uploading") << "PN" << true << "Pause"
                               << "pause" << true;
}

void tst_MainWindow::startButtonShowsCaptionAndIconOfTheState()
{
    QFETCH(QString, files);
    QFETCH(bool, uploading);
    QFETCH(QString, caption);
    QFETCH(QString, icon);
    QFETCH(bool, enabled);
    CMainWindowFixture fixture;
    fixture.Queue(files);
    fixture.Window(); // hears the news of the run
    fixture.app->SetUploading(uploading);
    fixture.Refresh();
    auto* start = fixture.Find<QPushButton>("startButton");
    QCOMPARE(CMnemonics::Plain(start->text()), caption);
    QCOMPARE(start->icon().cacheKey(), QbexIcon(icon).cacheKey());
    QCOMPARE(start->iconSize(), QSize(32, 32));
    QCOMPARE(start->isEnabled(), enabled);
}

void tst_MainWindow::startButtonStartsAndPausesAnUpload()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("NN"));
    fixture.TypeHost(QStringLiteral("files.example.org"));
    auto* start = fixture.Find<QPushButton>("startButton");
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(fixture.app->IsUploading());
    QCOMPARE(fixture.browser->m_navigations.size(), 1);
    QCOMPARE(fixture.browser->m_navigations.first().url, "http://files.example.org" + ScriptPath);
    // The caption and the menu follow the new state at a refresh, so it comes before they are
    // read, here and after the second click.
    fixture.Refresh();
    QCOMPARE(CMnemonics::Plain(start->text()), QStringLiteral("Pause"));
    QVERIFY(!fixture.Find<QAction>("settingsAction")->isEnabled());

    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!fixture.app->IsUploading());
    fixture.Refresh();
    // "Upload" and not "Resume": the fake browser sent nothing, so both files are still new and
    // none is partly sent.
    QCOMPARE(CMnemonics::Plain(start->text()), QStringLiteral("Upload"));
    QVERIFY(fixture.Find<QAction>("settingsAction")->isEnabled());
    QVERIFY(fixture.ui.m_messages.isEmpty());
}

void tst_MainWindow::startButtonChecksTheHostAlsoToPause()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("N"));
    fixture.TypeHost(QStringLiteral("files.example.org"));
    auto* start = fixture.Find<QPushButton>("startButton");
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(fixture.app->IsUploading());
    // The good host above is needed to get the upload going. Replacing it with a bad one makes the
    // second click, meant as a pause, end in the error message while the upload goes on.
    fixture.TypeHost(QStringLiteral("no host"));
    start->click();
    QVERIFY(fixture.app->IsUploading());
    QCOMPARE(fixture.ui.m_messages.size(), 1);
    // The message continues after this text, so only its beginning is compared.
    QVERIFY(fixture.ui.m_messages.first().text.startsWith(QbexString(IDS_INVALID_HOSTNAME)));
    QCOMPARE(fixture.ui.m_messages.first().icon, MessageIcon::error);
}

void tst_MainWindow::enterInTheHostBoxPressesTheStartButton()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("N"));
    CQbexDlg& window = fixture.Window();
    // Keyboard focus takes effect only in an active window, so the test waits for that before it
    // gives the host box the focus.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    fixture.HostBox()->setFocus();
    fixture.TypeHost(QStringLiteral("files.example.org"));
    // The key goes to the line edit inside the editable box, which is where typing lands. If
    // Return were handled twice, the second press would pause again and the check for a running
    // upload below would fail.
    QTest::keyClick(fixture.HostBox()->lineEdit(), Qt::Key_Return);
    QVERIFY(fixture.app->IsUploading());
    QCOMPARE(fixture.browser->m_navigations.size(), 1);
}

void tst_MainWindow::showsQueueSummaryInGroupCaption()
{
    CMainWindowFixture fixture;
    auto* group = fixture.Find<QGroupBox>("queueGroup");
    QCOMPARE(group->title(), QStringLiteral("File queue: 0 files, 0 B total."));
    // 1536 / 1024 gives 1.50 KB. The two further files of 1024 bytes make 3584 in all, which is
    // 3.50 KB. The caption has no singular form, so one file reads "1 files".
    fixture.Queue(QStringLiteral("N"), 1536);
    fixture.Refresh();
    QCOMPARE(group->title(), QStringLiteral("File queue: 1 files, 1.50 KB total."));
    fixture.Queue(QStringLiteral("NN"), 1024);
    fixture.Refresh();
    QCOMPARE(group->title(), QStringLiteral("File queue: 3 files, 3.50 KB total."));
}

void tst_MainWindow::closeRequestDuringAnUploadAsksFirst_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("escape key") << "escape";
    QTest::newRow("close button") << "close";
    QTest::newRow("exit command") << "exit";
}

void tst_MainWindow::closeRequestDuringAnUploadAsksFirst()
{
    QFETCH(QString, request);
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("N"));
    fixture.TypeHost(QStringLiteral("files.example.org"));
    CQbexDlg& window = fixture.Window();
    fixture.Find<QPushButton>("startButton")->click();
    QVERIFY(fixture.app->IsUploading());
    // The three requests reach the window by different ways: Escape is a key that a QDialog turns
    // into reject(), close() sends a close event, and the menu triggers an action. All of them
    // have to lead to the same single question.
    const auto askToClose = [&] {
        if (request == QLatin1String("escape"))
            QTest::keyClick(&window, Qt::Key_Escape);
        else if (request == QLatin1String("close"))
            window.close();
        else
            fixture.Find<QAction>("exitAction")->trigger();
    };

    // "Keep uploading": nothing changes.
    fixture.ui.m_answers = {MessageResult::no};
    // The one answer above is used up by this request, so the second request needs its own. The
    // message count then shows that each request asked exactly once.
    askToClose();
    QCOMPARE(fixture.ui.m_messages.size(), 1);
    QCOMPARE(fixture.ui.m_messages.first().text, QbexString(IDS_CONFIRM_QUIT));
    QVERIFY(fixture.app->IsUploading());
    QVERIFY(window.isVisible());

    // "Pause and quit": paused at once, and closed.
    fixture.ui.m_answers = {MessageResult::yes};
    askToClose();
    QCOMPARE(fixture.ui.m_messages.size(), 2);
    QVERIFY(!fixture.app->IsUploading());
    QVERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Rejected));
}

void tst_MainWindow::closesWithoutAQuestionWhenIdle()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("N"));
    CQbexDlg& window = fixture.Window();
    // An unsent file alone is no reason to ask; only a running upload is.
    window.close();
    QVERIFY(!window.isVisible());
    QVERIFY(fixture.ui.m_messages.isEmpty());
}

void tst_MainWindow::savesTheQueueEveryMinute()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("N"));
    fixture.Window();
    // The timer is found by its object name among the queue's children, so renaming it or giving
    // it another parent breaks this test.
    auto* timer = fixture.app->Queue().findChild<QTimer*>(QStringLiteral("periodicSaveTimer"));
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 60000);
    const QString queueFile = fixture.app->QueueFile();
    // Saving runs in the background. A write still on its way could put the file back after the
    // removal below, and the test would then pass without the timer having done anything.
    fixture.app->Queue().Saver().WaitUntilWritten(); // what queueing asked for
    QVERIFY(QFile::remove(queueFile));
    // Changing the interval of a running timer restarts it with the new one, so the next tick
    // comes after a millisecond.
    timer->setInterval(1); // the tick itself, without the minute's wait
    QTRY_VERIFY(QFile::exists(queueFile));
}

void tst_MainWindow::startsUploadAtStartUpWhenSetTo_data()
{
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<QString>("storedHost");
    QTest::addColumn<QString>("postedTo");
    QTest::addColumn<int>("messages");
    QTest::newRow("on, valid host") << true << "files.example.org"
                                    << "http://files.example.org" << 0;
    QTest::newRow("on, default host") << true << "http://"
                                      << "" << 1;
    QTest::newRow("off") << false << "files.example.org"
                         << "" << 0;
}

void tst_MainWindow::startsUploadAtStartUpWhenSetTo()
{
    QFETCH(bool, autoStart);
    QFETCH(QString, storedHost);
    QFETCH(QString, postedTo);
    QFETCH(int, messages);
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("N"));
    // Both settings must be stored before Window() is called, because bringing up the window is
    // what starts the upload.
    fixture.app->Config().m_bAutoStart.SetNumber(autoStart ? 1 : 0);
    fixture.app->Config().m_serverHostname.SetText(storedHost);
    fixture.Window();
    QCOMPARE(fixture.app->IsUploading(), !postedTo.isEmpty());
    QCOMPARE(fixture.browser->m_navigations.size(), postedTo.isEmpty() ? 0 : 1);
    if (!postedTo.isEmpty())
        QCOMPARE(fixture.browser->m_navigations.first().url, postedTo + ScriptPath);
    QCOMPARE(fixture.ui.m_messages.size(), messages);
    if (messages)
        QVERIFY(fixture.ui.m_messages.first().text.startsWith(QbexString(IDS_INVALID_HOSTNAME)));
}

void tst_MainWindow::runsModallyWithTheLoadedQueueAndSavesTheHostOnClose()
{
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    const QString path = home.WriteFile(QStringLiteral("files/a.txt"), QByteArray(100, 'a'));
    CTestUi recorder;
    {
        // The block ends the first application before the second one opens the same data folder,
        // so the second has only the saved queue file to load from.
        CQbexApp earlier(recorder, std::make_unique<CFakeBrowser>(), home.DataFolder());
        earlier.AddFiles({path}); // leaves it in the queue file
    }
    CRealWindowUi ui(recorder);
    // Stays -1 if the script never runs, so the check for one row fails instead of passing
    // unnoticed.
    int rows = -1;
    QString caption;
    ui.m_onRunning = [&](CQbexDlg& window) {
        rows = window.findChild<QTreeView*>(QStringLiteral("fileList"))->model()->rowCount();
        caption = CMnemonics::Plain(window.findChild<QPushButton*>(QStringLiteral("startButton"))->text());
        window.findChild<QComboBox*>(QStringLiteral("hostBox"))
            ->setEditText(QStringLiteral("typed.example.org"));
        window.RefreshWindow(); // reads the box, as any refresh does
        // Ends the modal run. Without it InitInstance() would not return and the test would hang.
        window.close();
    };
    CQbexApp app(ui, std::make_unique<CFakeBrowser>(), home.DataFolder());
    app.InitInstance();
    QCOMPARE(rows, 1);
    QCOMPARE(caption, QStringLiteral("Upload"));
    // Read from the configuration file and not from the application's own settings object. The
    // application still exists at this point, so the host must have been stored by the end of the
    // run and not only when the application is destroyed.
    QSettings settings(home.ConfigFile(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Settings/Server hostname")).toString(),
             QStringLiteral("typed.example.org"));
}

void tst_MainWindow::clearButtonsRemoveTheirFiles()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("NCNCN"));
    fixture.Window();
    // Rows 0 and 2 are both new files, hence the two in the question. Files 1 and 3 are complete
    // and go with Clear Successful, which leaves file 4 for Clear All. No answer is set in this
    // test, and the recorder then agrees to the removal.
    fixture.Select(QStringLiteral("x-x--"));
    QTest::mouseClick(fixture.Find<QPushButton>("clearSelectedButton"), Qt::LeftButton);
    const auto names = [&] { return fixture.Names(); };
    QCOMPARE(names(), (QStringList{"file001.txt", "file003.txt", "file004.txt"}));
    // Two files not yet sent were among them: the user was asked.
    QCOMPARE(fixture.ui.m_messages.size(), 1);
    QCOMPARE(fixture.ui.m_messages.last().text,
             QStringLiteral("2 files have not been sent completely. Remove them from the queue?"));
    fixture.Refresh();
    QTest::mouseClick(fixture.Find<QPushButton>("clearSuccessfulButton"), Qt::LeftButton);
    QCOMPARE(names(), (QStringList{"file004.txt"}));
    QCOMPARE(fixture.ui.m_messages.size(), 1); // sent files go without a question
    fixture.Refresh();
    QTest::mouseClick(fixture.Find<QPushButton>("clearAllButton"), Qt::LeftButton);
    QVERIFY(names().isEmpty());
    QCOMPARE(fixture.Find<QTreeView>("fileList")->model()->rowCount(), 0);
    QCOMPARE(fixture.ui.m_messages.last().text,
             QStringLiteral("One file has not been sent completely. Remove it from the queue?"));
}

// A click on Clear All must not cost a half-sent upload: the user may say no, and Ctrl+Z
// puts the files back at their places with their state and server id.
void tst_MainWindow::removalAsksAndCanBeUndone()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("NPCE"));
    // A value that no new queue entry would have by itself, so finding it after the undo shows
    // that the entry came back whole and was not added anew from its path.
    fixture.File(1)->m_nFileId = 42;
    fixture.Window();
    fixture.ui.m_answers = {MessageResult::no};
    QTest::mouseClick(fixture.Find<QPushButton>("clearAllButton"), Qt::LeftButton);
    // New, partly sent and failed files count as not completely sent. The completed one does not,
    // so four files give a three.
    QCOMPARE(fixture.ui.m_messages.last().text,
             QStringLiteral("3 files have not been sent completely. Remove them from the queue?"));
    QCOMPARE(fixture.Names().size(), 4);

    // The single "no" is used up, so this second click is agreed to and empties the queue.
    QTest::mouseClick(fixture.Find<QPushButton>("clearAllButton"), Qt::LeftButton);
    QVERIFY(fixture.Names().isEmpty());
    QAction* undo = fixture.Find<QAction>("undoRemoveAction");
    QVERIFY(undo->isEnabled());
    QCOMPARE(undo->shortcut(), QKeySequence(QKeySequence::Undo));
    undo->trigger();
    QCOMPARE(fixture.Names(), (QStringList{"file000.txt", "file001.txt", "file002.txt", "file003.txt"}));
    QCOMPARE(fixture.File(1)->m_nFileId, 42);
    QCOMPARE(fixture.File(1)->m_nUploaded, fixture.File(1)->m_nSize / 2);
    QCOMPARE(fixture.File(1)->m_nState, qint32(statePartial));
    QCOMPARE(fixture.File(2)->m_nState, qint32(stateComplete));
    QCOMPARE(fixture.File(3)->m_nState, qint32(stateError));
    // The queue's running totals have to come back with the files: one failed file, and 1500 bytes
    // sent, 500 of the partly sent file and 1000 of the complete one. The new and the failed file
    // add nothing.
    QCOMPARE(fixture.app->Queue().FailedCount(), 1);
    QCOMPARE(fixture.app->Queue().TotalUploaded(), quint64(500 + 1000));
    // One undo uses up the one removal, and the action stays off until files are removed again.
    QVERIFY(!undo->isEnabled());

    // Scattered rows go back between the others.
    fixture.Select(QStringLiteral("x-x-"));
    QTest::mouseClick(fixture.Find<QPushButton>("clearSelectedButton"), Qt::LeftButton);
    QCOMPARE(fixture.Names(), (QStringList{"file001.txt", "file003.txt"}));
    undo->trigger();
    QCOMPARE(fixture.Names(), (QStringList{"file000.txt", "file001.txt", "file002.txt", "file003.txt"}));
}

// Delete removes the selection; the row after it is selected, so that Delete can go on.
void tst_MainWindow::deleteSelectsTheNextRow()
{
    CMainWindowFixture fixture;
    // Completed files are removed without a question, so no message comes between the two key
    // presses.
    fixture.Queue(QStringLiteral("CCCC"));
    fixture.Window();
    fixture.Select(QStringLiteral("-x--"));
    fixture.Window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&fixture.Window()));
    fixture.List()->setFocus();
    QTest::keyClick(fixture.List(), Qt::Key_Delete);
    QCOMPARE(fixture.Names(), (QStringList{"file000.txt", "file002.txt", "file003.txt"}));
    // The selection stays at row 1 while the rows below move up: first file002 is there, and after
    // the second Delete file003.
    QCOMPARE(fixture.SelectedRows(), QStringLiteral("-x-"));
    QTest::keyClick(fixture.List(), Qt::Key_Delete);
    QCOMPARE(fixture.SelectedRows(), QStringLiteral("-x"));
    QVERIFY(fixture.ui.m_messages.isEmpty());
}

// With QBEX_SCREENSHOT set to a file name, the window is also saved as a picture.
void tst_MainWindow::showsEveryFileStateWithItsPicture()
{
    CMainWindowFixture fixture;
    fixture.app->Config().m_hostnameList.SetText(QStringLiteral("http://files.example.org;"));
    fixture.app->Config().m_serverHostname.SetText(QStringLiteral("http://files.example.org"));
    fixture.Queue(QStringLiteral("NPCE"), 3 * 1024 * 1024 + 5000);
    const QString photo =
        fixture.home.WriteFile(QStringLiteral("files/holiday.png"), QByteArray(250000, 'p'));
    const QString empty = fixture.home.WriteFile(QStringLiteral("files/empty.pdf"), QByteArray());
    fixture.app->AddFiles({photo, empty});
    // Index 5 is the empty file: four files were queued, then the picture and the empty one were
    // added. A complete file of 0 bytes must show 100%, so its percentage cannot be a plain
    // division by its size.
    fixture.SetState(5, 'C');
    fixture.Window().RefreshWindow();
    fixture.Select(QStringLiteral("-x----"));
    fixture.Refresh();
    const QAbstractItemModel* model = fixture.Find<QTreeView>("fileList")->model();
    QStringList pictures;
    QStringList percents;
    for (int row = 0; row < model->rowCount(); ++row) {
        // The model gives the name of the picture under its own role, so the state can be checked
        // without comparing pixels.
        pictures << model->index(row, 0).data(CFileListModel::StatePictureRole).toString();
        percents << model->index(row, 2).data().toString();
    }
    QCOMPARE(pictures, (QStringList{"state-new", "state-partial", "state-complete", "state-failed",
                                    "state-new", "state-complete"}));
    QCOMPARE(percents, (QStringList{"0%", "50%", "100%", "0%", "0%", "100%"}));
    // Row 3 is the failed file; its error text stands in column 4.
    QCOMPARE(model->index(3, 4).data().toString(), QStringLiteral("Sharing violation"));

    const QString screenshot = qEnvironmentVariable("QBEX_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        // Makes the half-sent file the current one for the first picture. The second is taken
        // after a click on the start button and goes beside the first: shots/main.png is joined by
        // shots/uploading-main.png.
        fixture.app->Queue().SetCurrentFile(fixture.File(1));
        fixture.Refresh();
        QVERIFY(fixture.Window().grab().save(screenshot));
        fixture.Find<QPushButton>("startButton")->click();
        fixture.Refresh();
        QVERIFY(fixture.Window().grab().save(QFileInfo(screenshot).path() + QStringLiteral("/uploading-") +
                                             QFileInfo(screenshot).fileName()));
    }
}

// Supplies main() with the application object that widgets need. The class is declared in this
// source file, so the generated .moc file has to be included after it.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
