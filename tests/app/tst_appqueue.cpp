// The queue as the application drives it: the next file to send chosen with the user's
// "Remove successful from the queue" setting as the application's config holds it.
// Each test runs inside the modal run of a substitute window, so refreshes are counted.
// What the queue does on its own is tested in tests/queue/tst_uploadqueue.cpp.
#include "app/CQbexApp.h"
#include "common/CAppFixture.h"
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

class CQueueAppFixture final : public CAppFixture
{
public:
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
    CQueueNotation::AddNextFileRows();
}

void tst_AppQueue::nextFileToUpload()
{
    QFETCH(QString, queue);
    QFETCH(bool, removeSuccessful);
    QFETCH(QString, next);
    QFETCH(QString, remaining);

    CQueueAppFixture f;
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
