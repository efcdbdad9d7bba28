// A quit request (the close signals and the automatic close post one) while the window
// runs a loop of its own above it: a popup menu, the Add Files dialog, a question. The
// request closes them and ends the window's run at once, and what they were asked for
// does not go on. The real window in a real modal run of the application object.
#include "app/CQbexApp.h"
#include "common/CAppFixture.h"
#include "common/CFakeBrowser.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "queue/CUploadQueue.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CQbexDlg.h"
#include "ui/CWidgetUi.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The real window; message boxes real too, unless the test answers them itself.
class CWindowUi final : public IAppUi
{
public:
    [[nodiscard]] std::unique_ptr<IMainWindow> CreateMainWindow(CQbexApp& app) override
    {
        auto window = std::make_unique<CQbexDlg>(app);
        CQbexDlg* raw = window.get();
        QTimer::singleShot(0, raw, [this, raw] { m_onRunning(*raw); });
        return window;
    }
    MessageResult MessageBox(const QString& text, MessageIcon icon, MessageButtons buttons) override
    {
        return m_answerBoxes ? m_recorder.MessageBox(text, icon, buttons)
                             : m_widgets.MessageBox(text, icon, buttons);
    }
    bool RunSettingsDialog(CSettingsFlags& flags) override { return m_widgets.RunSettingsDialog(flags); }
    void RunAboutDialog() override { m_widgets.RunAboutDialog(); }
    bool OpenUrl(const QString& url) override { return m_recorder.OpenUrl(url); }
    bool AskCredentials(CCredentialsPrompt& prompt) override { return m_recorder.AskCredentials(prompt); }
    void EndModalDialogs() override { m_widgets.EndModalDialogs(); }

    std::function<void(CQbexDlg&)> m_onRunning;
    bool m_answerBoxes = false;
    CTestUi m_recorder;

private:
    CWidgetUi m_widgets;
};

class CRefusingDialog final : public QDialog
{
public:
    using QDialog::QDialog;

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

class CRefusingMenu final : public QMenu
{
public:
    using QMenu::QMenu;

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// What is open above the main window: the topmost popup, else the topmost modal window
// other than the main window.
QWidget* OpenAbove(const QWidget& window)
{
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup;
    QWidget* modal = QApplication::activeModalWidget();
    return modal == &window ? nullptr : modal;
}

// An application object with a fake browser in a home of its own, run as the program
// runs it, with one file queued before the test's script.
class CRunFixture final : public CAppFixtureWith<CWindowUi>
{
public:
    CRunFixture() { m_file = home.WriteFile(QStringLiteral("files/a.txt"), QByteArray(1000, 'a')); }

    // Runs the window; script runs once it is up.
    void Run(const std::function<void(CQbexDlg&)>& script)
    {
        ui.m_onRunning = [this, script](CQbexDlg& window) {
            app->AddFiles({m_file});
            script(window);
        };
        QCOMPARE(app->InitInstance(), false);
    }

    // Inside the loop that is open next: what is open is handed to seen, then a quit
    // is posted as the close signals post it. A turn later, whatever is still open is
    // noted and closed, so that a failure cannot keep the test waiting.
    void QuitInside(CQbexDlg& window, const std::function<void(QWidget*)>& seen)
    {
        QTimer::singleShot(0, &window, [this, &window, seen] {
            seen(OpenAbove(window));
            app->PostQuit();
            m_quitReturned = true;
            QTimer::singleShot(0, &window, [this, &window] {
                if (QWidget* open = OpenAbove(window)) {
                    m_leftOpen = true;
                    open->hide();
                }
            });
        });
    }

    // Nothing but a failed file: Upload asks whether to try it again.
    void AskToRetry(CQbexDlg& window) const
    {
        window.findChild<QComboBox*>(QStringLiteral("hostBox"))
            ->setEditText(QStringLiteral("http://127.0.0.1:9"));
        app->Queue().OnFileError(app->Queue().At(0), QStringLiteral("Access denied."));
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("startButton")), Qt::LeftButton);
    }

    QString m_file;
    bool m_quitReturned = false;
    bool m_leftOpen = false;
};

} // namespace

class tst_QuitDuringNestedLoops final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quitClosesWhatIsOpenAndEndsTheRun_data();
    void quitClosesWhatIsOpenAndEndsTheRun();
    void quitNeverWaitsForAWindowThatRefusesToClose_data();
    void quitNeverWaitsForAWindowThatRefusesToClose();
    void nothingGoesOnOnceAQuitWasAsked();
    void filesChosenAsTheQuitComesAreNotQueued();
};

void tst_QuitDuringNestedLoops::quitClosesWhatIsOpenAndEndsTheRun_data()
{
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("kind");
    QTest::newRow("the list's context menu") << "contextMenu"
                                             << "QMenu";
    QTest::newRow("the Add Files dialog") << "addFiles"
                                          << "QFileDialog";
    QTest::newRow("a question") << "question"
                                << "QMessageBox";
}

void tst_QuitDuringNestedLoops::quitClosesWhatIsOpenAndEndsTheRun()
{
    QFETCH(QString, open);
    QFETCH(QString, kind);
    CRunFixture fixture;
    QString seenKind;
    fixture.Run([&](CQbexDlg& window) {
        fixture.QuitInside(
            window, [&](QWidget* seen) { seenKind = seen ? seen->metaObject()->className() : QString(); });
        if (open == QLatin1String("contextMenu")) {
            auto* list = window.findChild<QTreeView*>(QStringLiteral("fileList"));
            Q_EMIT list->customContextMenuRequested(list->visualRect(list->model()->index(0, 0)).center());
        } else if (open == QLatin1String("addFiles")) {
            QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("addFilesButton")),
                              Qt::LeftButton);
        } else {
            fixture.AskToRetry(window);
        }
    });
    if (kind == QLatin1String("QFileDialog") && seenKind != kind)
        QSKIP("The platform shows its own file dialog, which no test can reach.");
    QCOMPARE(seenKind, kind);
    QVERIFY(fixture.m_quitReturned);
    QVERIFY(!fixture.m_leftOpen);
    QCOMPARE(fixture.app->Queue().Count(), 1);
    QCOMPARE(fixture.app->Queue().At(0)->m_nState,
             qint32(open == QLatin1String("question") ? stateError : stateNew));
    QVERIFY(!fixture.app->IsUploading());
    QCOMPARE(fixture.browser->m_navigations.size(), 0);
}

void tst_QuitDuringNestedLoops::quitNeverWaitsForAWindowThatRefusesToClose_data()
{
    QTest::addColumn<bool>("popup");
    QTest::newRow("a menu") << true;
    QTest::newRow("a dialog") << false;
}

// The window it cannot close keeps the run waiting, but the quit itself returns; once
// that window goes, the run ends.
void tst_QuitDuringNestedLoops::quitNeverWaitsForAWindowThatRefusesToClose()
{
    QFETCH(bool, popup);
    CRunFixture fixture;
    QWidget* seen = nullptr;
    QWidget* refusing = nullptr;
    fixture.Run([&](CQbexDlg& window) {
        fixture.QuitInside(window, [&](QWidget* open) { seen = open; });
        if (popup) {
            CRefusingMenu menu(&window);
            refusing = &menu;
            menu.addAction(QStringLiteral("Stay"));
            menu.exec(window.mapToGlobal(QPoint(10, 10)));
        } else {
            CRefusingDialog dialog(&window);
            refusing = &dialog;
            dialog.exec();
        }
    });
    QVERIFY(seen);
    QCOMPARE(seen, refusing);
    QVERIFY(fixture.m_quitReturned);
    QVERIFY(fixture.m_leftOpen);
}

// A question answered as the quit comes: the run it asked about does not start.
void tst_QuitDuringNestedLoops::nothingGoesOnOnceAQuitWasAsked()
{
    CRunFixture fixture;
    fixture.ui.m_answerBoxes = true;
    fixture.ui.m_recorder.m_onMessage = [&] { fixture.app->PostQuit(); };
    fixture.Run([&](CQbexDlg& window) { fixture.AskToRetry(window); });
    QCOMPARE(fixture.ui.m_recorder.m_messages.size(), 1);
    QCOMPARE(fixture.ui.m_recorder.m_messages.first().text, QbexString(IDS_CONFIRM_RETRY_ONE));
    QCOMPARE(fixture.app->Queue().At(0)->m_nState, qint32(stateError));
    QVERIFY(!fixture.app->IsUploading());
    QCOMPARE(fixture.browser->m_navigations.size(), 0);
}

// The Add Files dialog accepted just as the quit comes: its files stay out of the queue.
void tst_QuitDuringNestedLoops::filesChosenAsTheQuitComesAreNotQueued()
{
    CRunFixture fixture;
    const QString other = fixture.home.WriteFile(QStringLiteral("files/b.txt"), QByteArray(10, 'b'));
    bool chosen = false;
    fixture.Run([&](CQbexDlg& window) {
        QTimer::singleShot(0, &window, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            connect(dialog, &QDialog::accepted, fixture.app.get(), [&] { fixture.app->PostQuit(); });
            dialog->selectFile(other);
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog checks the chosen files first
            chosen = true;
        });
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("addFilesButton")), Qt::LeftButton);
    });
    if (!chosen)
        QSKIP("The platform shows its own file dialog, which no test can reach.");
    QVERIFY(fixture.app->IsQuitRequested());
    QCOMPARE(fixture.app->Queue().Count(), 1);
}

QTEST_MAIN(tst_QuitDuringNestedLoops)
#include "tst_quitduringnestedloops.moc"
