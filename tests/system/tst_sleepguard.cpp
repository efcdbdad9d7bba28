// Sleep with systemd-logind, played by a fake logind of this test's own on a private
// D-Bus: the locks the program takes and lets go of, and a run that pauses cleanly before
// a suspend and goes on by itself after it, its copy on the server compared byte for byte.
#include "app/CQbexApp.h"
#include "common/CNetProxy.h"
#include "common/CReferenceServer.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "common/RandomBytes.h"
#include "queue/CFileDescriptor.h"
#include "queue/CQueueFile.h"
#include "queue/CUploadQueue.h"
#include "system/CAlwaysOnline.h"
#include "system/CLogindSleepGuard.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr int kTimeoutMs = 120000;

// A bus of this test's own, for as long as the object lives.
class CPrivateBus final
{
public:
    CPrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        m_process.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                 QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!m_process.waitForStarted(10000))
            return;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        m_address = QString::fromLatin1(m_process.readLine().trimmed());
    }
    ~CPrivateBus()
    {
        for (const QString& name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    Q_DISABLE_COPY_MOVE(CPrivateBus)

    [[nodiscard]] QString Address() const { return m_address; }
    // A connection of its own under name, which is made unique to this bus: Qt keeps
    // connections by name for the whole process.
    [[nodiscard]] QDBusConnection Connect(const QString& name)
    {
        static int buses = 0;
        if (m_names.isEmpty())
            ++buses;
        m_names << name + QLatin1Char('-') + QString::number(buses);
        return QDBusConnection::connectToBus(m_address, m_names.back());
    }

private:
    QProcess m_process;
    QString m_address;
    QStringList m_names;
};

// logind's manager object as far as sleep goes: hands out locks (one end of a pipe; the
// lock is let go when the read end sees the pipe's end) and sends PrepareForSleep.
class CFakeLogind final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    explicit CFakeLogind(QDBusConnection bus) : m_bus(std::move(bus))
    {
        m_registered = m_bus.registerObject(QLatin1String(CLogindSleepGuard::Path), this,
                                            QDBusConnection::ExportAllSlots) &&
                       m_bus.registerService(QLatin1String(CLogindSleepGuard::Service));
    }
    ~CFakeLogind() override
    {
        for (int fd : std::as_const(m_readEnds))
            ::close(fd);
    }
    Q_DISABLE_COPY_MOVE(CFakeLogind)

    [[nodiscard]] bool IsRegistered() const { return m_registered; }
    void PrepareForSleep(bool start)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(CLogindSleepGuard::Path),
                                                         QLatin1String(CLogindSleepGuard::Interface),
                                                         QStringLiteral("PrepareForSleep"));
        signal << start;
        m_bus.send(signal);
    }
    // Locks handed out and not yet let go of.
    [[nodiscard]] int HeldLocks() const
    {
        int held = 0;
        for (int fd : m_readEnds) {
            pollfd look{fd, POLLIN, 0};
            held += ::poll(&look, 1, 0) == 0 ? 1 : 0; // the write end still open somewhere
        }
        return held;
    }

    QStringList m_modes; // of every lock asked for, in order

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        Q_UNUSED(who)
        Q_UNUSED(why)
        m_modes << what + QLatin1Char(':') + mode;
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return QDBusUnixFileDescriptor();
        m_readEnds << ends[0];
        QDBusUnixFileDescriptor lock(ends[1]); // a copy of its own
        ::close(ends[1]);
        return lock;
    }

private:
    QDBusConnection m_bus;
    QList<int> m_readEnds;
    bool m_registered = false;
};

} // namespace

class TestSleepGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void noLogindOnTheBusGivesNoGuard();
    void lockIsTakenAndLetGo_data();
    void lockIsTakenAndLetGo();
    void runPausesBeforeSleepAndGoesOnAfter();
    void keepAwakeSettingBlocksSleepWhileARunIsOn();

private:
    std::unique_ptr<CPrivateBus> m_bus;
};

void TestSleepGuard::init()
{
    m_bus = std::make_unique<CPrivateBus>();
    if (m_bus->Address().isEmpty())
        QSKIP("dbus-daemon is not available");
}

void TestSleepGuard::noLogindOnTheBusGivesNoGuard()
{
    QVERIFY(!CLogindSleepGuard::Create(m_bus->Connect(QStringLiteral("nologind"))));
}

void TestSleepGuard::lockIsTakenAndLetGo_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("asked");
    QTest::newRow("delay") << int(ISleepGuard::Mode::delay) << QStringLiteral("sleep:delay");
    QTest::newRow("block") << int(ISleepGuard::Mode::block) << QStringLiteral("sleep:block");
}

void TestSleepGuard::lockIsTakenAndLetGo()
{
    QFETCH(int, mode);
    QFETCH(QString, asked);
    CFakeLogind logind(m_bus->Connect(QStringLiteral("logind")));
    QVERIFY(logind.IsRegistered());
    auto guard = CLogindSleepGuard::Create(m_bus->Connect(QStringLiteral("client")));
    QVERIFY(guard);
    guard->Take(ISleepGuard::Mode(mode));
    guard->Take(ISleepGuard::Mode(mode)); // one lock, however often taken
    QTRY_VERIFY(guard->IsHeld());
    QCOMPARE(logind.m_modes, QStringList{asked});
    QCOMPARE(logind.HeldLocks(), 1);
    guard->Release();
    QVERIFY(!guard->IsHeld());
    QTRY_COMPARE(logind.HeldLocks(), 0);
}

// A suspend in the middle of a file: the block in flight is taken back, the queue is on
// disk, and only then is the lock let go; after the resume the run goes on by itself.
void TestSleepGuard::runPausesBeforeSleepAndGoesOnAfter()
{
    CFakeLogind logind(m_bus->Connect(QStringLiteral("logind")));
    QVERIFY(logind.IsRegistered());
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CNetProxy proxy;
    QVERIFY(proxy.Start(quint16(QUrl(server.BaseUrl()).port()), 0, 300000));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    CTestUi ui;
    CQbexApp app(ui, nullptr, home.DataFolder());
    app.SetSystemServices(std::make_unique<CAlwaysOnline>(),
                          CLogindSleepGuard::Create(m_bus->Connect(QStringLiteral("client"))));
    const QByteArray content = RandomBytes(1200000, 21);
    app.AddFiles({home.WriteFile(QStringLiteral("files/sleep.bin"), content)});
    const CFileDescriptor* file = app.Queue().Files().front().get();
    app.StartUpload(proxy.BaseUrl());
    QTRY_COMPARE(logind.HeldLocks(), 1);
    QCOMPARE(logind.m_modes, QStringList{QStringLiteral("sleep:delay")});
    QTRY_VERIFY_WITH_TIMEOUT(file->ConfirmedCount() >= 200000, kTimeoutMs);

    logind.PrepareForSleep(true);
    QTRY_COMPARE(logind.HeldLocks(), 0);
    QVERIFY(app.IsUploading()); // the run is not over: it waits for the resume
    QCOMPARE(app.Controller().GetState(), CControllerLayer::stateWaiting);
    QVERIFY(!file->IsOpen());
    QCOMPARE(file->m_nUploaded, file->ConfirmedCount());
    CQueueFile::Queue saved;
    QString error;
    QCOMPARE(CQueueFile::Load(app.QueueFile(), saved, error), CQueueFile::LoadResult::loaded);
    QCOMPARE(saved.front()->m_nUploaded, file->m_nUploaded);
    const int connections = proxy.Stats().connections;
    QTest::qWait(1500); // asleep: no try is made
    QCOMPARE(proxy.Stats().connections, connections);

    logind.PrepareForSleep(false);
    QTRY_COMPARE(logind.HeldLocks(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!app.IsUploading(), kTimeoutMs);
    QTRY_COMPARE(logind.HeldLocks(), 0);
    QVERIFY2(ui.m_messages.isEmpty(), qPrintable(ui.m_messages.value(0).text));
    QCOMPARE(file->m_nState, qint32(stateComplete));
    QCOMPARE(server.StoredFileIds().size(), 1);
    QCOMPARE(server.StoredFile(file->m_nFileId), content);
}

// "Keep the computer awake while uploading": a block lock for as long as the run is on,
// let go of when it ends.
void TestSleepGuard::keepAwakeSettingBlocksSleepWhileARunIsOn()
{
    CFakeLogind logind(m_bus->Connect(QStringLiteral("logind")));
    QVERIFY(logind.IsRegistered());
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CNetProxy proxy;
    QVERIFY(proxy.Start(quint16(QUrl(server.BaseUrl()).port()), 0, 300000));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    CTestUi ui;
    CQbexApp app(ui, nullptr, home.DataFolder());
    app.Config().m_bKeepAwake.SetNumber(1);
    app.SetSystemServices(std::make_unique<CAlwaysOnline>(),
                          CLogindSleepGuard::Create(m_bus->Connect(QStringLiteral("client"))));
    const QByteArray content = RandomBytes(600000, 22);
    app.AddFiles({home.WriteFile(QStringLiteral("files/awake.bin"), content)});
    const CFileDescriptor* file = app.Queue().Files().front().get();
    app.StartUpload(proxy.BaseUrl());
    QTRY_COMPARE(logind.HeldLocks(), 1);
    QCOMPARE(logind.m_modes, QStringList{QStringLiteral("sleep:block")});
    QTRY_VERIFY_WITH_TIMEOUT(!app.IsUploading(), kTimeoutMs);
    QTRY_COMPARE(logind.HeldLocks(), 0);
    QCOMPARE(server.StoredFile(file->m_nFileId), content);
}

QTEST_GUILESS_MAIN(TestSleepGuard)
#include "tst_sleepguard.moc"
