// A queue file that cannot be written is never a silent success: the user hears of each
// kind of failure once, saving is tried again at every save moment, closing asks whether
// to try again, and a run that ends with its last save failed exits with status 1.
#include "common/CFileFaults.h"
#include "common/CUploadFixture.h"
#include "queue/CQueueFile.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

const QString kInit = QStringLiteral("SET_FILE_INIT");
const QString kSend = QStringLiteral("SET_FILE_SEND");

// Queue files of a few entries are far larger than this.
constexpr rlim_t kTooSmall = 8;

QString SaveFailedText(const QString& error)
{
    return QStringLiteral("The upload queue could not be saved:\n\n%1\n\nUploads go on and saving is tried again. "
                          "Until a save succeeds, a restart sends the files uploaded since the last save again.")
        .arg(error);
}

QString DiskFull(const CUploadFixture& f)
{
    return QStringLiteral("Disk full while accessing %1.").arg(f.app->QueueFile());
}

int QueuedOnDisk(const CUploadFixture& f)
{
    f.app->Queue().Saver().WaitUntilWritten();
    CQueueFile::Queue saved;
    QString error;
    CQueueFile::Load(f.app->QueueFile(), saved, error);
    return int(saved.size());
}

} // namespace

class TestAppSave : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachKindOfFailureIsToldOnce();
    void runGoesOnWhileSavesFail();
    void closingWithUnsavedChanges_data();
    void closingWithUnsavedChanges();
};

void TestAppSave::eachKindOfFailureIsToldOnce()
{
    CUploadFixture f;
    f.Queue(QStringLiteral("a"), "a");
    {
        const CFileSizeLimit limit(kTooSmall);
        for (int save = 0; save < 3; ++save)
            QVERIFY(!f.app->Queue().SaveQueue());
        QTest::qWait(0);
        QCOMPARE(f.ui.m_messages.size(), 1);
        QCOMPARE(f.ui.m_messages[0].text, SaveFailedText(DiskFull(f)));
        QCOMPARE(f.ui.m_messages[0].icon, MessageIcon::error);

        // Another kind of failure is told too, once.
        const QString temp = f.app->QueueFile() + QLatin1String(".tmp");
        QVERIFY(QDir().mkdir(temp));
        QVERIFY(!f.app->Queue().SaveQueue());
        QVERIFY(!f.app->Queue().SaveQueue());
        QVERIFY(QDir().rmdir(temp));
        QTest::qWait(0);
        QCOMPARE(f.ui.m_messages.size(), 2);
        QCOMPARE(f.ui.m_messages[1].text,
                 SaveFailedText(QStringLiteral("Access to %1 was denied.").arg(f.app->QueueFile())));
    }
    // A save that works ends the episode: the next failure is news again.
    QVERIFY(f.app->Queue().SaveQueue());
    const CFileSizeLimit limit(kTooSmall);
    QVERIFY(!f.app->Queue().SaveQueue());
    QTest::qWait(0);
    QCOMPARE(f.ui.m_messages.size(), 3);
}

// The box comes from the event loop, not from inside the answer that caused the save,
// and the upload does not wait for it.
void TestAppSave::runGoesOnWhileSavesFail()
{
    CUploadFixture f;
    f.Queue(QStringLiteral("a"), QByteArray(350000, 'a'));
    f.Queue(QStringLiteral("b"), "b");
    const CFileSizeLimit limit(kTooSmall);
    f.Start();
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("4")}});
    while (f.browser->LastCommand() == kSend && f.app->IsUploading()) {
        f.browser->Succeed(kSend);
        QTest::qWait(0);
    }
    f.browser->Succeed(kInit, {{QStringLiteral("fileid"), QStringLiteral("5")}});
    f.browser->Succeed(kSend);
    QTRY_VERIFY(!f.app->IsUploading());
    QTest::qWait(CQueueSaver::CoalescedSaveMs * 2);
    QCOMPARE(f.ui.m_messages.size(), 1);
    QCOMPARE(f.ui.m_messages[0].text, SaveFailedText(DiskFull(f)));
    QCOMPARE(f.app->Queue().Files().back()->m_nState, qint32(stateComplete));
}

void TestAppSave::closingWithUnsavedChanges_data()
{
    QTest::addColumn<bool>("quitRequested"); // a signal or the automatic close, no user
    QTest::addColumn<QList<MessageResult>>("answers");
    QTest::addColumn<bool>("freeSpaceOnRetry");
    QTest::addColumn<int>("questions");
    QTest::addColumn<int>("exitCode");

    using R = MessageResult;
    QTest::newRow("user tries again after freeing space") << false << QList<R>{R::yes} << true << 1 << 0;
    QTest::newRow("user tries again, still full, then closes")
        << false << QList<R>{R::yes, R::no} << false << 2 << 1;
    QTest::newRow("user closes anyway") << false << QList<R>{R::no} << false << 1 << 1;
    QTest::newRow("quit by a signal: nobody asked") << true << QList<R>{} << false << 0 << 1;
}

void TestAppSave::closingWithUnsavedChanges()
{
    QFETCH(bool, quitRequested);
    QFETCH(QList<MessageResult>, answers);
    QFETCH(bool, freeSpaceOnRetry);
    QFETCH(int, questions);
    QFETCH(int, exitCode);

    CUploadFixture f;
    std::unique_ptr<CFileSizeLimit> limit;
    f.ui.m_answers = answers;
    f.ui.m_onRun = [&] {
        f.Queue(QStringLiteral("a"), "a");
        f.app->Queue().Saver().WaitUntilWritten(); // before the disk fills
        limit = std::make_unique<CFileSizeLimit>(kTooSmall);
        f.Queue(QStringLiteral("b"), "b");
        if (quitRequested)
            f.app->PostQuit();
    };
    f.ui.m_onMessage = [&] {
        if (freeSpaceOnRetry && f.ui.m_messages.last().buttons == MessageButtons::yesNo)
            limit.reset();
    };
    f.app->InitInstance();
    limit.reset();

    QList<CTestUi::Message> asked;
    for (const CTestUi::Message& message : f.ui.m_messages) {
        if (message.buttons == MessageButtons::yesNo)
            asked << message;
    }
    QCOMPARE(asked.size(), questions);
    for (const CTestUi::Message& question : asked) {
        QCOMPARE(question.icon, MessageIcon::question);
        QCOMPARE(question.text,
                 QStringLiteral("The upload queue could not be saved:\n\n%1\n\nTry again? With No the program closes "
                                "anyway, and the files uploaded since the last save are sent again next time.")
                     .arg(DiskFull(f)));
    }
    QCOMPARE(f.app->ExitCode(), exitCode);
    QCOMPARE(QueuedOnDisk(f), exitCode == 0 ? 2 : 1);
}

QTEST_GUILESS_MAIN(TestAppSave)
#include "tst_appsave.moc"
