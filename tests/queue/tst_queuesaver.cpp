// The queue's saver on a slow disk: the window's thread goes on handling events while
// the file is written, writes keep their order with only the latest request waiting,
// a save that must be on disk waits for the write on its way, nothing asked for is lost
// when the saver goes, and the process's lock holds until a write on its way is done.
//
// The slow disk is this test's own fsync, which the linker picks over the C library's
// for the queue code linked into this program: while the gate is closed, a sync from any
// thread but the test's own waits there until the test opens it.
#include "log/CLogger.h"
#include "queue/CQueueFile.h"
#include "queue/CUploadQueue.h"
#include "queue/CVersionFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

class CSyncGate final
{
public:
    static CSyncGate& Instance()
    {
        static CSyncGate s_gate;
        return s_gate;
    }

    void Close()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed = true;
        m_owner = std::this_thread::get_id();
    }
    void Open()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed = false;
        m_changed.notify_all();
    }
    // Until a sync waits at the closed gate; false if none came within a generous minute.
    [[nodiscard]] bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(1), [this] { return m_nHeld > 0; });
    }
    [[nodiscard]] int Held()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_nHeld;
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_bClosed || std::this_thread::get_id() == m_owner)
            return;
        ++m_nHeld;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_bClosed; });
        --m_nHeld;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bClosed = false;
    int m_nHeld = 0;
    std::thread::id m_owner;
};

// Opens the gate when it goes, so that a failed check never leaves a thread waiting.
struct CClosedGate
{
    CClosedGate() { CSyncGate::Instance().Close(); }
    ~CClosedGate() { CSyncGate::Instance().Open(); }
    CClosedGate(const CClosedGate&) = delete;
    CClosedGate& operator=(const CClosedGate&) = delete;
};

// A helper thread that is joined when it goes, also after a failed check. Declared
// before the closed gate, so that the gate opens first.
struct CHelperThread
{
    CHelperThread() = default;
    ~CHelperThread()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    CHelperThread(const CHelperThread&) = delete;
    CHelperThread& operator=(const CHelperThread&) = delete;
    template <typename Function> void Start(Function function)
    {
        m_thread = std::thread(std::move(function));
    }
    void Join() { m_thread.join(); }

    std::thread m_thread;
};

} // namespace

extern "C" int fsync(int fd)
{
    CSyncGate::Instance().Pass();
    return int(::syscall(SYS_fsync, fd));
}

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A queue whose file has something in every field, and whose companion has a line.
class CSaverFixture final
{
public:
    CSaverFixture() : queue(std::make_unique<CUploadQueue>(QueueFile()))
    {
        std::vector<std::unique_ptr<CFileDescriptor>> files;
        files.push_back(
            std::make_unique<CFileDescriptor>(QStringLiteral("a.txt"), QStringLiteral("/q/a.txt"), 5));
        files.push_back(
            std::make_unique<CFileDescriptor>(QStringLiteral("b.txt"), QStringLiteral("/q/b.txt"), 700));
        files.back()->m_nState = statePartial;
        files.back()->m_nFileId = 42;
        files.back()->m_nUploaded = 300;
        files.back()->m_knownVersion = CFileVersion{700, 1700000000123456789, 2049, 77};
        queue->Append(std::move(files));
    }

    [[nodiscard]] QString QueueFile() const { return dir.filePath(QStringLiteral("queue.dat")); }
    [[nodiscard]] QString VersionFile() const { return CVersionFile::PathFor(QueueFile()); }
    [[nodiscard]] CQueueSaver& Saver() const { return queue->Saver(); }
    [[nodiscard]] CFileDescriptor* First() const { return queue->Files().front().get(); }

    // The two files as a save on this thread writes the queue as it is now, elsewhere.
    [[nodiscard]] std::pair<QByteArray, QByteArray> WrittenNow() const
    {
        const QString path = reference.filePath(QStringLiteral("queue.dat"));
        QString error;
        if (!CQueueFile::Save(path, queue->Files(), error))
            return {error.toUtf8(), {}};
        return {ReadAll(path), ReadAll(CVersionFile::PathFor(path))};
    }
    [[nodiscard]] std::pair<QByteArray, QByteArray> OnDisk() const
    {
        return {ReadAll(QueueFile()), ReadAll(VersionFile())};
    }

    QTemporaryDir dir;
    QTemporaryDir reference;
    std::unique_ptr<CUploadQueue> queue;
};

// The window's thread handles a timer's event.
bool TimerEventHandled()
{
    bool fired = false;
    const QObject context; // the timer goes with it, should the wait below give up
    QTimer::singleShot(0, &context, [&fired] { fired = true; });
    QTest::qWait(0);
    for (int round = 0; round < 1000 && !fired; ++round)
        QTest::qWait(1);
    return fired;
}

// The lines the log holds, each without its time stamp.
QStringList LogLines(const QString& path)
{
    QStringList lines =
        QString::fromLocal8Bit(ReadAll(path)).split(QLatin1String("\r\n"), Qt::SkipEmptyParts);
    for (QString& line : lines)
        line = line.section(QLatin1Char('\t'), 1);
    return lines;
}

} // namespace

class tst_QueueSaver final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowRunsWhileTheDiskIsSlow();
    void saveNowWaitsForTheWriteOnItsWay();
    void goingAwayWritesWhatWasAskedFor();
    void failureIsToldAfterTheCallReturns();
    void coalescedWaitGrowsWithASlowDisk();
    void processLockOutlastsAWriteOnItsWay();
};

void tst_QueueSaver::windowRunsWhileTheDiskIsSlow()
{
    CSaverFixture f;
    QSignalSpy saved(&f.Saver(), &CQueueSaver::saved);
    {
        const CClosedGate slowDisk;
        f.Saver().SaveInBackground();
        QVERIFY(CSyncGate::Instance().WaitUntilHeld());

        QVERIFY(TimerEventHandled());
        QVERIFY(f.Saver().IsWriting());
        QCOMPARE(saved.count(), 0);
        QVERIFY(!QFile::exists(f.QueueFile()));

        // Two more requests while the first is written: the second replaces the first.
        f.First()->m_bSelected = true;
        f.Saver().SaveInBackground();
        f.First()->m_strInfo = QStringLiteral("latest");
        f.Saver().SaveInBackground();
        QVERIFY(TimerEventHandled());
        QCOMPARE(saved.count(), 0);
    }
    QTRY_COMPARE(saved.count(), 2);
    f.Saver().WaitUntilWritten();
    QCOMPARE(saved.count(), 2);
    QVERIFY(!f.Saver().IsWriting());
    QCOMPARE(f.OnDisk(), f.WrittenNow());
    QVERIFY(f.OnDisk().first.contains("latest"));
}

void tst_QueueSaver::saveNowWaitsForTheWriteOnItsWay()
{
    CSaverFixture f;
    QStringList events;
    connect(&f.Saver(), &CQueueSaver::saved, this, [&events] { events << QStringLiteral("saved"); });
    CHelperThread opener;
    {
        const CClosedGate slowDisk;
        f.Saver().SaveInBackground();
        QVERIFY(CSyncGate::Instance().WaitUntilHeld());
        f.First()->m_strInfo = QStringLiteral("now");
        // Whenever the gate opens, before or during the save below, that save must
        // tell the earlier one's result first and write after it.
        opener.Start([] { CSyncGate::Instance().Open(); });
        QVERIFY(f.Saver().SaveNow());
        events << QStringLiteral("returned");
    }
    opener.Join();
    QCOMPARE(events,
             QStringList({QStringLiteral("saved"), QStringLiteral("saved"), QStringLiteral("returned")}));
    QVERIFY(!f.Saver().IsWriting());
    QCOMPARE(f.OnDisk(), f.WrittenNow());
    QVERIFY(f.OnDisk().first.contains("now"));
}

void tst_QueueSaver::goingAwayWritesWhatWasAskedFor()
{
    CSaverFixture f;
    CHelperThread opener;
    CQueueFile::Snapshot expected;
    {
        const CClosedGate slowDisk;
        f.Saver().SaveInBackground();
        QVERIFY(CSyncGate::Instance().WaitUntilHeld());
        f.First()->m_strInfo = QStringLiteral("last wish");
        f.Saver().SaveInBackground();
        expected = CQueueFile::TakeSnapshot(f.QueueFile(), f.queue->Files());
        opener.Start([] { CSyncGate::Instance().Open(); });
        f.queue.reset();
    }
    opener.Join();
    QCOMPARE(f.OnDisk(), std::make_pair(expected.m_queue, expected.m_versions));
    QVERIFY(f.OnDisk().first.contains("last wish"));
}

void tst_QueueSaver::failureIsToldAfterTheCallReturns()
{
    CSaverFixture f;
    const QString logPath = f.reference.filePath(QStringLiteral("applog.txt"));
    theLogger.Open(logPath, [] { return true; });
    const auto closeLog = qScopeGuard([] { theLogger.Close(); });
    QSignalSpy failed(&f.Saver(), &CQueueSaver::saveFailed);
    QSignalSpy saved(&f.Saver(), &CQueueSaver::saved);
    const QString temp = f.QueueFile() + QLatin1String(".tmp");
    QVERIFY(QDir().mkdir(temp));

    f.Saver().SaveInBackground();
    QCOMPARE(failed.count(), 0);
    QTRY_COMPARE(failed.count(), 1);
    const QString error = QStringLiteral("Access to %1 was denied.").arg(f.QueueFile());
    QCOMPARE(failed.at(0).at(0).toString(), error);
    QVERIFY(!QFile::exists(f.QueueFile()));

    QVERIFY(QDir().rmdir(temp));
    f.Saver().SaveInBackground();
    QTRY_COMPARE(saved.count(), 1);
    QCOMPARE(failed.count(), 1);
    theLogger.Close();
    QCOMPARE(LogLines(logPath),
             QStringList({QStringLiteral("Info:\tSaving the queue."),
                          QStringLiteral("ERROR:\tUnable to save the queue: %1.").arg(error),
                          QStringLiteral("Info:\tSaving the queue.")}));
}

// Saving stays a small share of a run however slow the disk: the wait before the next
// coalesced save is twenty times what the last save took, here at least the time the
// gate was held.
void tst_QueueSaver::coalescedWaitGrowsWithASlowDisk()
{
    constexpr int HeldMs = 60;
    CSaverFixture f;
    QCOMPARE(f.Saver().CoalescedInterval(), CQueueSaver::CoalescedSaveMs);
    QElapsedTimer held;
    {
        const CClosedGate slowDisk;
        f.Saver().SaveInBackground();
        QVERIFY(CSyncGate::Instance().WaitUntilHeld());
        held.start();
        while (!held.hasExpired(HeldMs))
            QTest::qWait(HeldMs);
    }
    f.Saver().WaitUntilWritten();
    QVERIFY2(f.Saver().CoalescedInterval() >= 20 * HeldMs,
             qPrintable(QString::number(f.Saver().CoalescedInterval())));
}

// A write that began under the process's lock takes no lock of its own: letting go of
// the process lock waits until the write is done, so another saver never writes in
// between.
void tst_QueueSaver::processLockOutlastsAWriteOnItsWay()
{
    CSaverFixture f;
    QString error;
    QCOMPARE(CQueueFile::LockForProcess(f.QueueFile(), error), CQueueFile::LockResult::locked);
    const QByteArray lockPath = QFile::encodeName(f.QueueFile() + QLatin1String(".lock"));
    const auto otherSaverLocks = [&lockPath] {
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        return locked;
    };
    std::atomic<bool> unlocked{false};
    CHelperThread unlocker;
    {
        const CClosedGate slowDisk;
        f.Saver().SaveInBackground();
        QVERIFY(CSyncGate::Instance().WaitUntilHeld());
        unlocker.Start([&] {
            CQueueFile::UnlockForProcess(f.QueueFile());
            unlocked = true;
        });
        QTest::qWait(50);
        QVERIFY(!unlocked);
        QVERIFY(!otherSaverLocks());
    }
    unlocker.Join();
    QVERIFY(unlocked);
    QVERIFY(otherSaverLocks());
    f.Saver().WaitUntilWritten();
    QCOMPARE(f.OnDisk(), f.WrittenNow());
}

QTEST_GUILESS_MAIN(tst_QueueSaver)
#include "tst_queuesaver.moc"
