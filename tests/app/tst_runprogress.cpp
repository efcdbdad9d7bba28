// The figures of a run: the time left once files are done, where a file costs time
// besides its bytes, and what the run tells when it ends.
#include "app/CRunProgress.h"
#include "common/CTestHome.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"

#include <QtTest>

#include <memory>
#include <vector>

class tst_RunProgress final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timeLeftCountsTheFilesLeft_data();
    void timeLeftCountsTheFilesLeft();
    void summaryTellsHowTheRunEnded_data();
    void summaryTellsHowTheRunEnded();
};

namespace {

// A queue of files of the given sizes and a run over it on a clock the test moves.
class CRun final
{
public:
    explicit CRun(const std::vector<quint64>& sizes)
        : m_queue(m_home.DataFolder() + QLatin1String("/queue.dat")), m_progress(m_queue)
    {
        std::vector<std::unique_ptr<CFileDescriptor>> files;
        for (size_t i = 0; i < sizes.size(); ++i)
            files.push_back(std::make_unique<CFileDescriptor>(QStringLiteral("f%1").arg(i),
                                                              QStringLiteral("/tmp/f%1").arg(i), sizes[i]));
        m_queue.Append(std::move(files));
        m_progress.SetClock([this] { return m_now; });
        m_progress.BeginRun();
        m_progress.SetUploading(true);
    }

    // The next file is sent whole in milliseconds.
    void Send(int index, qint64 milliseconds)
    {
        m_now += milliseconds;
        CFileDescriptor* file = m_queue.At(index);
        file->m_nUploaded = file->m_nSize;
        m_queue.UpdateFileState(file);
    }
    void Fail(int index, qint64 milliseconds)
    {
        m_now += milliseconds;
        m_queue.OnFileError(m_queue.At(index), QStringLiteral("gone"));
    }

    CTestHome m_home;
    CUploadQueue m_queue;
    CRunProgress m_progress;
    qint64 m_now = 1000;
};

} // namespace

void tst_RunProgress::timeLeftCountsTheFilesLeft_data()
{
    QTest::addColumn<std::vector<quint64>>("sizes");
    QTest::addColumn<int>("sent");
    QTest::addColumn<qint64>("costPerFile"); // milliseconds
    QTest::addColumn<qint64>("costPerKB");   // milliseconds
    QTest::addColumn<quint64>("seconds");
    // 1,600 files of 10 bytes to go after 400: their bytes say a second, each file
    // costs 5 ms: 8 s, and the second under way.
    QTest::newRow("many small files")
        << std::vector<quint64>(2000, 10) << 400 << qint64(5) << qint64(0) << quint64(9);
    QTest::newRow("empty files") << std::vector<quint64>(100, 0) << 50 << qint64(20) << qint64(0)
                                 << quint64(2);
    // A large file first, then small ones: the fit tells the cost of a file from that
    // of its bytes (100 ms a file, 1 ms a KB).
    std::vector<quint64> mixed{102400, 1024, 51200, 1024, 2048};
    mixed.resize(105, 1024);
    QTest::newRow("large and small files") << mixed << 5 << qint64(100) << qint64(1) << quint64(11);
}

void tst_RunProgress::timeLeftCountsTheFilesLeft()
{
    QFETCH(std::vector<quint64>, sizes);
    QFETCH(int, sent);
    QFETCH(qint64, costPerFile);
    QFETCH(qint64, costPerKB);
    CRun run(sizes);
    for (int i = 0; i < sent; ++i)
        run.Send(i, costPerFile + qint64(sizes[size_t(i)] / 1024) * costPerKB);
    const CRunFigures figures = run.m_progress.Snapshot();
    QCOMPARE(figures.m_nFilesLeft, int(sizes.size()) - sent);
    QFETCH(quint64, seconds);
    QCOMPARE(figures.RemainingSeconds(), seconds);
}

void tst_RunProgress::summaryTellsHowTheRunEnded_data()
{
    QTest::addColumn<QString>("run"); // per file: S sent, F failed, - left; ! an error ends it
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("uploaded");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("firstFailed");
    QTest::newRow("all sent") << "SSS" << int(RunEnd::finished) << 3 << 0 << "";
    QTest::newRow("paused with files left") << "SS-" << int(RunEnd::paused) << 2 << 0 << "";
    QTest::newRow("failures, the first named") << "SFSF" << int(RunEnd::finished) << 2 << 2 << "f1";
    QTest::newRow("stopped by an error") << "S-!" << int(RunEnd::stopped) << 1 << 0 << "";
}

void tst_RunProgress::summaryTellsHowTheRunEnded()
{
    QFETCH(QString, run);
    CRun r(std::vector<quint64>(size_t(run.size() - run.count(QLatin1Char('!'))), 2048));
    QSignalSpy ended(&r.m_progress, &CRunProgress::runEnded);
    for (int i = 0; i < run.size(); ++i) {
        if (run.at(i) == QLatin1Char('S'))
            r.Send(i, 500);
        else if (run.at(i) == QLatin1Char('F'))
            r.Fail(i, 500);
        else if (run.at(i) == QLatin1Char('!'))
            r.m_progress.NoteStoppedByError();
    }
    r.m_progress.SetUploading(false);
    const CLastRun& summary = r.m_progress.LastRun();
    QFETCH(int, end);
    QCOMPARE(int(summary.m_end), end);
    QTEST(summary.m_nUploaded, "uploaded");
    QTEST(summary.m_nFailed, "failed");
    QTEST(summary.m_strFirstFailed, "firstFailed");
    QCOMPARE(summary.m_nBytes, quint64(summary.m_nUploaded) * 2048);
    QCOMPARE(ended.size(), 1);
    // The window shows it, and how the run ended, until the next run.
    const CRunFigures figures = r.m_progress.Snapshot();
    QCOMPARE(figures.m_runEnd, summary.m_end);
    QCOMPARE(figures.m_lastRun.m_nUploaded, summary.m_nUploaded);
}

QTEST_GUILESS_MAIN(tst_RunProgress)
#include "tst_runprogress.moc"
