// The queue as the application drives it: the next file to send chosen with the user's
// "Remove successful from the queue" setting as the application's config holds it.
// Each test runs inside the modal run of a substitute window, so refreshes are counted.
// What the queue does on its own is tested in tests/queue/tst_uploadqueue.cpp.
#include "app/CQbexApp.h"
#include "common/CFakeBrowser.h"
#include "common/CQueueNotation.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "log/CLogger.h"
#include "queue/CUploadQueue.h"

#include <QDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

class CAppFixture final
{
public:
    CAppFixture()
    {
        QDir().mkpath(home.DataFolder());
        app = std::make_unique<CQbexApp>(ui, std::make_unique<CFakeBrowser>(), home.DataFolder());
    }
    ~CAppFixture()
    {
        app.reset();
        theLogger.Close();
    }
    CAppFixture(const CAppFixture&) = delete;
    CAppFixture& operator=(const CAppFixture&) = delete;

    // Runs body between start-up and shutdown, inside the window's modal run.
    void Run(std::function<void()> body)
    {
        ui.m_onRun = std::move(body);
        QCOMPARE(app->InitInstance(), false);
    }

    [[nodiscard]] int Refreshes() const { return ui.m_window ? ui.m_window->m_refreshCount : -1; }

    // A queue from a list such as "A,B*,C" (see CQueueNotation), added as a user adds files.
    void Build(const QString& spec)
    {
        app->AddFiles(CQueueNotation::WriteFiles(home.Path() + QLatin1String("/files"), spec));
        CQueueNotation::Apply(app->Queue(), spec);
    }

    [[nodiscard]] QString Order() const { return CQueueNotation::Order(app->Queue()); }
    [[nodiscard]] bool PositionsValid() const { return CQueueNotation::PositionsValid(app->Queue()); }
    [[nodiscard]] quint64 SumOfSizes() const { return CQueueNotation::SumOfSizes(app->Queue()); }
    [[nodiscard]] quint64 SumOfUploaded() const { return CQueueNotation::SumOfUploaded(app->Queue()); }

    CTestHome home;
    CTestUi ui;
    std::unique_ptr<CQbexApp> app;
};

} // namespace

class tst_AppQueue final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nextFileToUpload_data();
    void nextFileToUpload();
};

void tst_AppQueue::nextFileToUpload_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("removeSuccessful");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("remaining");

    QTest::newRow("first new entry") << "A,B" << false << "A"
                                     << "A,B";
    QTest::newRow("completed stay when off") << "A:complete,B,C:complete" << false << "B"
                                             << "A,B,C";
    QTest::newRow("completed go when on") << "A:complete,B,C:complete" << true << "B"
                                          << "B";
    QTest::newRow("partial with bytes left") << "A:error,B:partial,C" << false << "B"
                                             << "A,B,C";
    QTest::newRow("partial fully read") << "A:read,B" << false << "B"
                                        << "A,B";
    QTest::newRow("failed entry is never offered") << "A:error" << false << ""
                                                   << "A";
    QTest::newRow("nothing left, completed kept") << "A:complete" << false << ""
                                                  << "A";
    QTest::newRow("nothing left, completed dropped") << "A:complete,B:error" << true << ""
                                                     << "B";
}

void tst_AppQueue::nextFileToUpload()
{
    QFETCH(QString, queue);
    QFETCH(bool, removeSuccessful);
    QFETCH(QString, next);
    QFETCH(QString, remaining);

    CAppFixture f;
    f.Run([&] {
        f.app->Config().m_bRemoveSuccessful.SetNumber(removeSuccessful ? 1 : 0);
        f.Build(queue);
        f.app->Queue().SetCurrentFile(f.app->Queue().Files().front().get());
        const int refreshesBefore = f.Refreshes();

        CFileDescriptor* chosen = f.app->Queue().NextFileToUpload();

        QCOMPARE(chosen ? chosen->m_strName : QString(), next);
        QCOMPARE(f.app->Queue().CurrentFile(), chosen);
        QCOMPARE(f.Order(), remaining);
        QCOMPARE(f.app->Queue().TotalSize(), f.SumOfSizes());
        QCOMPARE(f.app->Queue().TotalUploaded(), f.SumOfUploaded());
        QCOMPARE(f.Refreshes() - refreshesBefore, 1);
        QVERIFY(f.PositionsValid());
    });
}

QTEST_GUILESS_MAIN(tst_AppQueue)
#include "tst_appqueue.moc"
