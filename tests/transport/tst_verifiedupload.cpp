// Damage to either side of an upload, against the reference server: the file rewritten in
// place with its time put back, the server's stored copy changed, cut short, removed or
// restored from an older backup. Whatever happened, the run ends with the server's copy
// byte-identical to the file, asks the user nothing, and a verifying server's proof
// shows in the file's state; a copy that keeps differing fails its file alone.
#include "app/CQbexApp.h"
#include "common/CReferenceServer.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "common/RandomBytes.h"
#include "config/CConfigData.h"
#include "log/CLogger.h"
#include "protocol/CRunningDigest.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <functional>
#include <utility>

namespace {

constexpr int kUploadTimeoutMs = 120000;
constexpr int kFileSize = 600000;
// The first run stops once the server has confirmed this much, in blocks of 100,000 bytes.
constexpr quint64 kStopAt = 200000;

QByteArray Xxh64(const QByteArray& bytes)
{
    CRunningDigest digest;
    digest.Update(bytes.constData(), bytes.size());
    return digest.Hex();
}

QString StoredPath(const CReferenceServer& server, int id, const char* suffix)
{
    return QDir(server.StorageDir()).filePath(QString::number(id) + QLatin1String(suffix));
}

bool FlipStoredByte(const CReferenceServer& server, int id, qint64 at)
{
    QFile file(StoredPath(server, id, ".data"));
    if (!file.open(QIODevice::ReadWrite) || !file.seek(at))
        return false;
    char byte = 0;
    return file.getChar(&byte) && file.seek(at) && file.putChar(char(byte ^ 0x5a));
}

// What a restore of last night's backup leaves: the first bytes only, with the running
// digest the server kept for them then.
bool RestoreOlderCopy(const CReferenceServer& server, int id, qint64 bytes)
{
    if (!QFile::resize(StoredPath(server, id, ".data"), bytes))
        return false;
    QProcess php;
    php.start(CReferenceServer::PhpProgram(),
              {QStringLiteral("-r"),
               QStringLiteral(
                   "require $argv[1]; $d = file_get_contents($argv[2]); $c = hash_init('xxh64');"
                   " hash_update($c, $d); file_put_contents($argv[3], QbexDigest::encode(strlen($d), $c));"),
               QStringLiteral(QBEX_SOURCE_DIR "/server/lib/bootstrap.php"), StoredPath(server, id, ".data"),
               StoredPath(server, id, ".digest")});
    return php.waitForFinished(20000) && php.exitCode() == 0;
}

enum class Damage
{
    none,
    fileRewrittenInPlace,
    storedByteFlipped,
    storedTruncated,
    storedRemoved,
    olderCopyRestored,
};

// Damages one side between two runs; returns what the file holds afterwards, empty when
// the damage could not be done.
QByteArray Apply(Damage damage, const QString& path, const CReferenceServer& server, int id,
                 const QByteArray& original)
{
    switch (damage) {
    case Damage::none:
        return original;
    case Damage::fileRewrittenInPlace: {
        // Same inode, same size, the time put back: rsync --inplace, a restore that keeps times.
        const QDateTime modified = QFileInfo(path).lastModified();
        const QByteArray content = RandomBytes(kFileSize, 99);
        QFile file(path);
        const bool done = file.open(QIODevice::ReadWrite) && file.write(content) == content.size() &&
                          file.setFileTime(modified, QFileDevice::FileModificationTime);
        return done ? content : QByteArray();
    }
    case Damage::storedByteFlipped:
        return FlipStoredByte(server, id, 12345) ? original : QByteArray();
    case Damage::storedTruncated:
        return QFile::resize(StoredPath(server, id, ".data"), 50000) ? original : QByteArray();
    case Damage::storedRemoved:
        QFile::remove(StoredPath(server, id, ".digest"));
        return QFile::remove(StoredPath(server, id, ".data")) &&
                       QFile::remove(StoredPath(server, id, ".json"))
                   ? original
                   : QByteArray();
    case Damage::olderCopyRestored:
        return RestoreOlderCopy(server, id, 100000) ? original : QByteArray();
    }
    return {};
}

// One run of the real application in a home; onConfirmed hears every change of the
// first file's confirmed bytes and may end the run (app.PostQuit()).
struct CRun
{
    std::function<void(CQbexApp&, const CFileDescriptor&)> onConfirmed;
    QStringList filesToAdd;
    int messages = 0;

    void Go(const CTestHome& home, const QString& server)
    {
        CTestUi ui;
        CQbexApp app(ui, nullptr, home.DataFolder());
        ui.m_waitForEnd = true;
        ui.m_onRun = [&] {
            // Blocks of 100,000 bytes however fast the machine, and a log to read.
            app.Config().m_bAutoAdjustBlockSize.SetNumber(0);
            app.Config().m_bEnableLogging.SetNumber(1);
            theLogger.Open(home.DataFolder() + QLatin1String("/applog.txt"),
                           [&app] { return app.Config().m_bEnableLogging.IsOn(); });
            app.AddFiles(filesToAdd);
            const CFileDescriptor* first = app.Queue().Files().front().get();
            QObject::connect(&app.Queue(), &CUploadQueue::fileChanged, &app,
                             [&](const CFileDescriptor* changed) {
                                 if (changed == first && onConfirmed)
                                     onConfirmed(app, *first);
                             });
            app.StartUpload(server);
            QTRY_VERIFY_WITH_TIMEOUT(!app.IsUploading(), kUploadTimeoutMs);
            app.PostQuit();
        };
        app.InitInstance();
        messages = int(ui.m_messages.size());
        for (const auto& file : app.Queue().Files())
            files.push_back({file->m_nState, file->m_nFileId, file->m_strInfo, file->IsVerified()});
    }

    struct CResult
    {
        qint32 state;
        qint32 id;
        QString info;
        bool verified;
    };
    std::vector<CResult> files;
};

QString LogText(const CTestHome& home)
{
    QFile log(home.DataFolder() + QLatin1String("/applog.txt"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

CReferenceServer::Options ServerOptions(bool verifying, const QStringList& iniSettings = {})
{
    CReferenceServer::Options options;
    if (!verifying)
        options.environment << QStringLiteral("QBEX_VERIFY=0");
    options.iniSettings = iniSettings;
    return options;
}

} // namespace

class TestVerifiedUpload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void damageBetweenRunsEndsInIdenticalCopy_data();
    void damageBetweenRunsEndsInIdenticalCopy();
    void storedByteChangedDuringRunIsSentAgain();
    void copyThatKeepsDifferingFailsItsFileAlone();
    void verifiedFileLogsTheDigestTheServerRecorded();
};

void TestVerifiedUpload::damageBetweenRunsEndsInIdenticalCopy_data()
{
    QTest::addColumn<int>("damage");
    QTest::addColumn<bool>("verifying");
    QTest::addColumn<bool>("startsOver");
    QTest::addColumn<QString>("info");

    const QString none;
    const QString changed = QStringLiteral("Changed since its upload began: sent again from the start.");
    const QString differed =
        QStringLiteral("The server's copy differed from the file: sent again from the start.");
    QTest::newRow("nothing, verifying server") << int(Damage::none) << true << false << none;
    QTest::newRow("nothing, server that does not verify") << int(Damage::none) << false << false << none;
    QTest::newRow("file rewritten in place, time put back, verifying server")
        << int(Damage::fileRewrittenInPlace) << true << true << changed;
    QTest::newRow("file rewritten in place, time put back, server that does not verify")
        << int(Damage::fileRewrittenInPlace) << false << true << changed;
    // Noticed by the server's check of the whole stored copy before its last success.
    QTest::newRow("stored byte flipped") << int(Damage::storedByteFlipped) << true << true << differed;
    QTest::newRow("stored copy truncated") << int(Damage::storedTruncated) << true << false << none;
    QTest::newRow("stored data and record removed") << int(Damage::storedRemoved) << true << true << none;
    QTest::newRow("older copy restored") << int(Damage::olderCopyRestored) << true << false << none;
}

void TestVerifiedUpload::damageBetweenRunsEndsInIdenticalCopy()
{
    QFETCH(int, damage);
    QFETCH(bool, verifying);
    QFETCH(bool, startsOver);
    QFETCH(QString, info);
    CReferenceServer server(ServerOptions(verifying));
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    const QByteArray original = RandomBytes(kFileSize, 1);
    const QString path = home.WriteFile(QStringLiteral("files/f.bin"), original);

    CRun first;
    first.filesToAdd = {path};
    bool quitting = false;
    first.onConfirmed = [&](CQbexApp& app, const CFileDescriptor& file) {
        if (file.ConfirmedCount() >= kStopAt && !std::exchange(quitting, true))
            app.PostQuit(); // as SIGTERM does
    };
    first.Go(home, server.BaseUrl());
    QCOMPARE(first.files.size(), size_t(1));
    const int firstId = first.files[0].id;
    QVERIFY(firstId > 0);
    QCOMPARE(first.files[0].state, qint32(statePartial));

    const QByteArray now = Apply(Damage(damage), path, server, firstId, original);
    QVERIFY(!now.isEmpty());

    CRun second;
    second.Go(home, server.BaseUrl());
    QCOMPARE(second.messages, 0);
    const CRun::CResult& file = second.files.at(0);
    QCOMPARE(file.state, qint32(stateComplete));
    QCOMPARE(server.StoredFile(file.id), now);
    QCOMPARE(file.id != firstId, startsOver);
    QCOMPARE(file.info, info);
    QCOMPARE(file.verified, verifying);
    QCOMPARE(LogText(home).contains(QLatin1String("Verified 'f.bin'")), verifying);
}

// A byte of the stored partial changes between two blocks of one run: the server's check
// of its whole copy before the last success finds it, and the file goes again whole.
void TestVerifiedUpload::storedByteChangedDuringRunIsSentAgain()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    const QByteArray content = RandomBytes(kFileSize, 2);
    CRun run;
    run.filesToAdd = {home.WriteFile(QStringLiteral("files/f.bin"), content)};
    int damagedId = 0;
    run.onConfirmed = [&](CQbexApp&, const CFileDescriptor& file) {
        if (damagedId == 0 && file.ConfirmedCount() >= 100000 && FlipStoredByte(server, file.m_nFileId, 99))
            damagedId = file.m_nFileId;
    };
    run.Go(home, server.BaseUrl());

    QVERIFY(damagedId > 0);
    QCOMPARE(run.messages, 0);
    const CRun::CResult& file = run.files.at(0);
    QCOMPARE(file.state, qint32(stateComplete));
    QVERIFY(file.id != damagedId);
    QVERIFY(file.verified);
    QCOMPARE(server.StoredFile(file.id), content);
    QVERIFY2(LogText(home).contains(QLatin1String("The server holds none of the bytes of 'f.bin' any more")),
             qPrintable(LogText(home)));
}

// A server whose disk keeps changing one file's copy: the file is sent again once, then
// fails with the text that says so, and the next file goes on and ends verified.
void TestVerifiedUpload::copyThatKeepsDifferingFailsItsFileAlone()
{
    CReferenceServer server(ServerOptions(
        true, {QStringLiteral("auto_prepend_file=" QBEX_SOURCE_DIR "/tests/server/rot_stored_copies.php")}));
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    const QByteArray good = RandomBytes(150000, 4);
    CRun run;
    run.filesToAdd = {home.WriteFile(QStringLiteral("files/rotting.bin"), RandomBytes(250000, 3)),
                      home.WriteFile(QStringLiteral("files/good.bin"), good)};
    run.Go(home, server.BaseUrl());

    QCOMPARE(run.messages, 0);
    QCOMPARE(run.files.size(), size_t(2));
    QCOMPARE(run.files[0].state, qint32(stateError));
    QCOMPARE(run.files[0].info,
             QStringLiteral("The server's copy differs from the file (digest at byte 250000)."));
    QVERIFY(!run.files[0].verified);
    QCOMPARE(run.files[1].state, qint32(stateComplete));
    QVERIFY(run.files[1].verified);
    QCOMPARE(server.StoredFile(run.files[1].id), good);
    const QString log = LogText(home);
    QVERIFY2(
        log.contains(QLatin1String("The server's copy of 'rotting.bin' differs from the file (digest at byte "
                                   "250000) once more; the file failed.")),
        qPrintable(log));
}

// The log's line is what the algorithm's own tool prints for the file, and what the
// server recorded for its copy.
void TestVerifiedUpload::verifiedFileLogsTheDigestTheServerRecorded()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    const QByteArray content = RandomBytes(kFileSize, 5);
    CRun run;
    run.filesToAdd = {home.WriteFile(QStringLiteral("files/f.bin"), content)};
    run.Go(home, server.BaseUrl());

    const int id = run.files.at(0).id;
    QFile record(StoredPath(server, id, ".json"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QJsonObject digest =
        QJsonDocument::fromJson(record.readAll()).object().value(QLatin1String("digest")).toObject();
    const QString recorded = digest.value(QLatin1String("xxh64")).toString();
    QCOMPARE(recorded.toLatin1(), Xxh64(content));
    const QString line =
        QStringLiteral("Verified 'f.bin': the server's copy is identical. xxhsum -H64: %1  f.bin")
            .arg(recorded);
    QVERIFY2(LogText(home).contains(line), qPrintable(LogText(home)));
}

QTEST_GUILESS_MAIN(TestVerifiedUpload)
#include "tst_verifiedupload.moc"
