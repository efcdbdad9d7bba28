// SIGTERM, SIGINT and SIGHUP end the program as closing its window does: a running
// upload is paused, the queue and the settings are saved and the end is logged.
#include "app/CQbexApp.h"
#include "queue/CUploadQueue.h"
#include "app/CQuitSignals.h"
#include "common/CFakeBrowser.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "log/CLogger.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// QSettings cannot be copied. Returning it by value works because C++17 constructs the unnamed
// object directly in the caller.
QSettings Store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
                     QStringLiteral("Tavrenholt File Upload Utility"));
}

// The log's lines without their time stamps ("T" instead), split at CR LF.
QStringList LogLines(const QString& path)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t"));
    QFile file(path);
    // A log that cannot be opened gives an empty list, which cannot match the four entries
    // expected at its end.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    for (QString& line : lines)
        line.replace(stamp, QStringLiteral("T\t"));
    return lines;
}

} // namespace

// One test run over a table of rows. It raises real signals in its own process, so the handler
// must be in place before the first raise().
class tst_AppQuitSignals final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalClosesInOrder_data();
    void signalClosesInOrder();
};

void tst_AppQuitSignals::signalClosesInOrder_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("uploading");
    QTest::addColumn<bool>("beforeStart");

    QTest::newRow("SIGTERM while idle") << int(SIGTERM) << false << false;
    QTest::newRow("SIGTERM during an upload") << int(SIGTERM) << true << false;
    QTest::newRow("SIGINT during an upload") << int(SIGINT) << true << false;
    QTest::newRow("SIGHUP during an upload") << int(SIGHUP) << true << false;
    // Taken up as soon as the window runs.
    QTest::newRow("SIGTERM during start-up") << int(SIGTERM) << false << true;
}

void tst_AppQuitSignals::signalClosesInOrder()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, uploading);
    QFETCH(bool, beforeStart);

    CTestHome home;
    {
        // The inner block destroys the QSettings object, which writes the value out before the
        // application is built.
        QSettings store = Store();
        store.setValue(QStringLiteral("Settings/Enable logging"), 1);
    }
    QDir().mkpath(home.DataFolder());
    CTestUi ui;
    auto fake = std::make_unique<CFakeBrowser>();
    // The application takes ownership of the browser in the next statement, so this plain pointer
    // is kept for giving answers and is valid only as long as app lives.
    CFakeBrowser* browser = fake.get();
    auto app = std::make_unique<CQbexApp>(ui, std::move(fake), home.DataFolder());
    // Installed before any signal is raised, because the default action of all three signals would
    // end the test process.
    CQuitSignals quitSignals([&app] { app->PostQuit(); });

    bool uploadingWhenSignalled = false;
    // The window has to stay open until the signal ends it; otherwise the run could finish by
    // itself and prove nothing.
    ui.m_waitForEnd = true;
    ui.m_onRun = [&] {
        app->AddFiles({home.WriteFile(QStringLiteral("files/a.bin"), QByteArray(300000, 'a'))});
        if (uploading) {
            app->StartUpload(QStringLiteral("http://127.0.0.1:9"));
            // Only the opening request is answered. The block that follows stays without an
            // answer, so the upload is still under way when the signal comes.
            browser->Succeed(QStringLiteral("SET_FILE_INIT"),
                             {{QStringLiteral("fileid"), QStringLiteral("3")}});
        }
        app->Config().m_serverHostname.SetText(QStringLiteral("http://signalled"));
        // Sampled before the signal, since afterwards the upload is paused. The check below then
        // proves that the row really tested what its name says.
        uploadingWhenSignalled = app->IsUploading();
        if (!beforeStart)
            ::raise(signalNumber);
    };
    // Here the signal comes before there is a window to close. It must be remembered, not lost,
    // and the window's callback still runs: the host name set there is expected in the store for
    // this row too.
    if (beforeStart)
        ::raise(signalNumber);
    QCOMPARE(app->InitInstance(), false);
    theLogger.Close();

    QCOMPARE(uploadingWhenSignalled, uploading);
    QVERIFY(!app->IsUploading());
    QCOMPARE(app->Controller().GetState(), CControllerLayer::stateIdle);
    // The block in flight was never confirmed: nothing of it counts as sent.
    QCOMPARE(app->Queue().Files().front()->m_nUploaded, quint64(0));
    QVERIFY(ui.m_messages.isEmpty());
    QCOMPARE(Store().value(QStringLiteral("Settings/Server hostname")).toString(),
             QStringLiteral("http://signalled"));
    const QStringList log = LogLines(home.DataFolder() + QLatin1String("/applog.txt"));
    // Four entries from the end: the save, the closing line and the two empty strings left by the
    // final CR LF pairs. Earlier lines differ between idle and uploading rows and are not
    // compared.
    QCOMPARE(log.mid(log.size() - 4),
             QStringList({QStringLiteral("T\tInfo:\tSaving the queue."),
                          QStringLiteral("T\tInfo:\t ---- Application closed ----"), QString(), QString()}));
    app.reset();
}

QTEST_GUILESS_MAIN(tst_AppQuitSignals)
#include "tst_appquitsignals.moc"
