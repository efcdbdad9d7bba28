// The About box and the online help command: what the box shows and where, and which
// address the help command hands to the desktop, or the message when it cannot.
#include "app/CQbexApp.h"
#include "common/CFakeBrowser.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "ui/CAboutDlg.h"
#include "ui/CDialogUnits.h"
#include "ui/CWidgetUi.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

// Receives the addresses the desktop is asked to open, in place of a browser.
class CUrlCatcher final : public QObject
{
    Q_OBJECT

public:
    // In order of arrival with repeats kept, so that two uses of the command count as two.
    QList<QUrl> m_urls;

public Q_SLOTS:
    // Has to remain a slot taking one QUrl: QDesktopServices finds it by the name "Open" at run
    // time, so a rename here would still compile.
    void Open(const QUrl& url) { m_urls << url; }
};

// Searches children at every depth by object name and gives null when no label has it.
QLabel* Label(const QWidget& dialog, const QString& name)
{
    return dialog.findChild<QLabel*>(name);
}

} // namespace

// The layout, icon and screenshot tests build CAboutDlg directly; the other three go through the
// commands of CQbexApp.
class TestAboutDialog final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsIconVersionAndNamesAtTheirPlaces();
    void theIconIsCentredInTheEnlargedArea();
    void aboutCommandRunsTheBoxUntilOk();
    void onlineHelpOpensTheHelpAddressInTheBrowser();
    void onlineHelpThatCannotStartShowsMessage517();
    void savesAScreenshotWhenAsked();
};

void TestAboutDialog::showsIconVersionAndNamesAtTheirPlaces()
{
    CAboutDlg dialog;
    dialog.show();
    // The focus check further down needs an active window, since QApplication::focusWidget() is
    // null while the application has none.
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Places are computed from the dialog's own font, so the expected pixels follow whatever font
    // the machine has.
    const CDialogUnits units(dialog.font());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("About File Upload Utility"));
    QCOMPARE(dialog.height(), units.Y(55));
    // The height is exact, but the width is only a lower limit: the box may be wider than 235
    // units.
    QVERIFY(dialog.width() >= units.X(235));
    // Equal limits mean that the user cannot resize the box.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QCOMPARE(Label(dialog, "version")->text(), QStringLiteral("Version 1.1.11 Release Candidate 1"));
    // Only the corner is compared for the labels, which leaves their width and height free; the
    // loop at the end checks that they fit.
    QCOMPARE(Label(dialog, "version")->pos(), units.Rect(55, 23, 114, 8).topLeft());
    QCOMPARE(Label(dialog, "productName")->text(), QStringLiteral("Tavrenholt File Upload Utility"));
    QCOMPARE(Label(dialog, "productName")->pos(), units.Rect(55, 5, 101, 8).topLeft());
    QCOMPARE(Label(dialog, "notice")->pos(), units.Rect(55, 42, 56, 8).topLeft());
    QVERIFY(!Label(dialog, "notice")->text().isEmpty());
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("okButton"));
    QCOMPARE(ok->geometry(), units.Rect(180, 5, 50, 14));
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(!ok->icon().isNull());
    QVERIFY(ok->isDefault());
    QCOMPARE(QApplication::focusWidget(), ok);
    // No text runs into the OK button or out of the box.
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        QVERIFY2(!label->geometry().intersects(ok->geometry()), qPrintable(label->objectName()));
        // right() is the last column inside the label: one at x 100 and 50 wide has right() 149
        // and just fits a box 150 wide.
        QVERIFY2(label->geometry().right() < dialog.width(), qPrintable(label->objectName()));
    }
}

void TestAboutDialog::theIconIsCentredInTheEnlargedArea()
{
    CAboutDlg dialog;
    dialog.show();
    const CDialogUnits units(dialog.font());
    QLabel* icon = Label(dialog, "applicationIcon");
    QVERIFY(icon);
    QCOMPARE(icon->geometry(), units.Rect(5, 5, 45, 45));
    // Measured without the screen's scale: a pixmap of 96 x 96 pixels at ratio 2 also counts as 48
    // x 48.
    QCOMPARE(icon->pixmap().deviceIndependentSize().toSize(), QSize(48, 48));
    QCOMPARE(icon->alignment(), Qt::AlignCenter);
    // Drawn, not only set: whatever differs from the background lies in the 48 x 48
    // square in the middle of the area.
    const QImage drawn = icon->grab().toImage();
    // The dialog's top left pixel stands for the background colour.
    const QRgb background = dialog.grab(QRect(0, 0, 1, 1)).toImage().pixel(0, 0);
    // Starts empty and grows with each differing pixel, ending as the smallest rectangle around
    // all of them.
    QRect painted;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (drawn.pixel(x, y) != background)
                painted |= QRect(x, y, 1, 1);
    QRect square(0, 0, 48, 48);
    square.moveCenter(drawn.rect().center());
    QVERIFY(!painted.isEmpty());
    // One pixel of slack covers rounding: in an area 91 wide moveCenter puts the square at 22,
    // while a label centring its pixmap may start at 21.
    QVERIFY2(square.adjusted(-1, -1, 1, 1).contains(painted),
             qPrintable(QStringLiteral("painted %1,%2 %3x%4 in %5x%6")
                            .arg(painted.x())
                            .arg(painted.y())
                            .arg(painted.width())
                            .arg(painted.height())
                            .arg(drawn.width())
                            .arg(drawn.height())));
    // Lying inside the square is not enough, as a sliver of the icon would too; it must fill more
    // than 40 of the 48 pixels each way.
    QVERIFY(painted.width() > 40 && painted.height() > 40);
}

void TestAboutDialog::aboutCommandRunsTheBoxUntilOk()
{
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    CWidgetUi ui;
    CQbexApp app(ui, std::make_unique<CFakeBrowser>(), home.DataFolder());
    QString shownVersion;
    // Set before the command because OnAppAbout returns only after the box closes; the timer fires
    // in the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // Copied before the click, which ends the box. If the box never appeared, the string stays
        // empty and the comparison after the command fails.
        shownVersion = Label(*dialog, "version")->text();
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    });
    app.OnAppAbout();
    QCOMPARE(shownVersion, QStringLiteral("Version 1.1.11 Release Candidate 1"));
    QVERIFY(!QApplication::activeModalWidget());
}

void TestAboutDialog::onlineHelpOpensTheHelpAddressInTheBrowser()
{
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    CWidgetUi ui;
    CQbexApp app(ui, std::make_unique<CFakeBrowser>(), home.DataFolder());
    CUrlCatcher catcher;
    // Takes over http addresses for the whole process, so no real browser starts.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "Open");
    // With a server at hand its help page opens; without one, the installed copy.
    app.OnOnlineHelp(QStringLiteral("http://files"));
    app.OnOnlineHelp(QStringLiteral("http://files")); // each use opens the page again
    // Removed before the first check: a failing QCOMPARE returns at once and would leave the
    // handler pointing at a destroyed catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(catcher.m_urls.size(), 2);
    const QUrl& url = catcher.m_urls.first();
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    QCOMPARE(url.path(), QStringLiteral("/onlinehelp/qbex_help.php"));
    QCOMPARE(url.host(), QStringLiteral("files"));
    QCOMPARE(catcher.m_urls.last(), url);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestAboutDialog::onlineHelpThatCannotStartShowsMessage517()
{
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    CTestUi ui;
    // Makes the test interface report that the address could not be opened, which leads to the
    // message.
    ui.m_openUrlResult = false;
    CQbexApp app(ui, std::make_unique<CFakeBrowser>(), home.DataFolder());
    // The command works during an upload too.
    app.AddFiles({home.WriteFile(QStringLiteral("files/a"), "a")});
    app.StartUpload(QStringLiteral("http://127.0.0.1:9"));
    // Shows that the upload is under way before help is asked for, so the same check at the end
    // proves that the failure did not stop it.
    QVERIFY(app.IsUploading());
    app.OnOnlineHelp(QStringLiteral("http://files"));
    // One attempt and one message: the command neither tries again nor reports twice.
    QCOMPARE(ui.m_openedUrls.size(), 1);
    QCOMPARE(ui.m_messages.size(), 1);
    QCOMPARE(ui.m_messages[0].text, QStringLiteral("Unable to open online help."));
    QCOMPARE(ui.m_messages[0].icon, MessageIcon::error);
    QCOMPARE(ui.m_messages[0].buttons, MessageButtons::ok);
    QVERIFY(app.IsUploading());
}

// A picture to look at, not a check: QBEX_SCREENSHOTS names the folder for it.
void TestAboutDialog::savesAScreenshotWhenAsked()
{
    const QString folder = qEnvironmentVariable("QBEX_SCREENSHOTS");
    // An empty value skips the test just as an unset one does.
    if (folder.isEmpty())
        QSKIP("QBEX_SCREENSHOTS is not set");
    CAboutDlg dialog;
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The folder must exist already, since save() does not create it and returns false. An earlier
    // about.png is overwritten.
    QVERIFY(dialog.grab().save(folder + QLatin1String("/about.png")));
}

// Widgets need a QApplication, which this macro creates. The include below brings in the moc code
// for the Q_OBJECT classes defined in this source file.
QTEST_MAIN(TestAboutDialog)
#include "tst_dialogs_about.moc"
