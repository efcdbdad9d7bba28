// Files that change between two runs, against the reference server: a file the server
// holds part of is continued only when it is still the version that was announced;
// otherwise it is announced again and sent whole. Either way the server's copy ends
// byte-identical to the file as it is now.
#include "app/CQbexApp.h"
#include "queue/CUploadQueue.h"
#include "common/CReferenceServer.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "common/RandomBytes.h"
#include "queue/CFileDescriptor.h"
#include "queue/CVersionFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <utility>

namespace {

constexpr int kUploadTimeoutMs = 120000;
constexpr int kFileSize = 600000;

bool WriteDated(const QString& path, const QByteArray& content, const QDateTime& modified)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
           && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

enum class Change {
    none,
    otherBytesSameSize,
    grown,
    shrunk,
    replacedSameSizeAndTime,
    touched,
    versionsMissing,
    versionsDamaged,
};

// Changes the file as a user or another program would between two runs; returns what
// the file holds afterwards. Later writes are dated a second on, as a later save would be.
QByteArray Apply(Change change, const QString& path, const QString& dataFolder, const QByteArray& original)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    const QString versions = CVersionFile::PathFor(dataFolder + QLatin1String("/queue.dat"));
    switch (change) {
    case Change::none: return original;
    case Change::otherBytesSameSize: {
        const QByteArray content = RandomBytes(kFileSize, 99);
        return WriteDated(path, content, modified.addSecs(1)) ? content : QByteArray();
    }
    case Change::grown: {
        const QByteArray content = original + RandomBytes(250000, 98);
        return WriteDated(path, content, modified.addSecs(1)) ? content : QByteArray();
    }
    case Change::shrunk: {
        const QByteArray content = original.left(50000);
        return WriteDated(path, content, modified.addSecs(1)) ? content : QByteArray();
    }
    case Change::replacedSameSizeAndTime: {
        // Another file moved into its place: only the inode tells them apart.
        const QByteArray content = RandomBytes(kFileSize, 97);
        const QString other = path + QLatin1String(".new");
        if (!WriteDated(other, content, modified) || !QFile::remove(path) || !QFile::rename(other, path))
            return {};
        return content;
    }
    case Change::touched: {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.setFileTime(modified.addSecs(1), QFileDevice::FileModificationTime)
                   ? original
                   : QByteArray();
    }
    case Change::versionsMissing: return QFile::remove(versions) ? original : QByteArray();
    case Change::versionsDamaged: {
        QFile file(versions);
        return file.open(QIODevice::WriteOnly) && file.write("\xff\xfe garbage\n\t\t\n") > 0 ? original : QByteArray();
    }
    }
    return {};
}

} // namespace

class TestChangedFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void changedFileStartsOverUnchangedResumes_data();
    void changedFileStartsOverUnchangedResumes();
};

void TestChangedFiles::changedFileStartsOverUnchangedResumes_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("startsOver");

    QTest::newRow("unchanged") << int(Change::none) << false;
    QTest::newRow("same size, other bytes") << int(Change::otherBytesSameSize) << true;
    QTest::newRow("grown") << int(Change::grown) << true;
    QTest::newRow("shrunk below what was sent") << int(Change::shrunk) << true;
    QTest::newRow("replaced, same size and time") << int(Change::replacedSameSizeAndTime) << true;
    // The bytes cannot be compared without reading the whole file again, so a new time
    // stamp counts as a new version.
    QTest::newRow("touched, same bytes") << int(Change::touched) << true;
    QTest::newRow("versions file missing: trusted") << int(Change::versionsMissing) << false;
    QTest::newRow("versions file damaged: trusted") << int(Change::versionsDamaged) << false;
}

void TestChangedFiles::changedFileStartsOverUnchangedResumes()
{
    QFETCH(int, change);
    QFETCH(bool, startsOver);
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    const QByteArray original = RandomBytes(kFileSize, 1);
    const QString path = home.WriteFile(QStringLiteral("files/f.bin"), original);
    qint32 firstId = 0;
    {
        CTestUi ui;
        CQbexApp app(ui, nullptr, home.DataFolder());
        ui.m_waitForEnd = true;
        ui.m_onRun = [&] {
            // Blocks of 100,000 bytes however slow the machine: the run must stop mid-file.
            app.Config().m_bAutoAdjustBlockSize.SetNumber(0);
            app.AddFiles({path});
            app.StartUpload(server.BaseUrl());
            const CFileDescriptor* file = app.Queue().Files().front().get();
            // Closing mid-file, as SIGTERM does, the moment the first block is confirmed:
            // a fast machine would otherwise send the whole file between two looks.
            bool quitting = false;
            QObject::connect(&app.Queue(), &CUploadQueue::fileChanged, &app,
                             [&](const CFileDescriptor* changed) {
                                 if (changed == file && file->ConfirmedCount() >= 100000 &&
                                     !std::exchange(quitting, true))
                                     app.PostQuit();
                             });
            QTRY_VERIFY_WITH_TIMEOUT(quitting, kUploadTimeoutMs);
        };
        app.InitInstance();
        const CFileDescriptor* file = app.Queue().Files().front().get();
        firstId = file->m_nFileId;
        QVERIFY(firstId > 0);
        QVERIFY(file->m_nUploaded < quint64(kFileSize));
    }

    const QByteArray now = Apply(Change(change), path, home.DataFolder(), original);
    QVERIFY(!now.isEmpty());

    CTestUi ui;
    CQbexApp app(ui, nullptr, home.DataFolder());
    ui.m_waitForEnd = true;
    const CFileDescriptor* file = nullptr;
    ui.m_onRun = [&] {
        file = app.Queue().Files().front().get();
        app.StartUpload(server.BaseUrl());
        QTRY_VERIFY_WITH_TIMEOUT(!app.IsUploading(), kUploadTimeoutMs);
        app.PostQuit();
    };
    app.InitInstance();
    QVERIFY(file);
    QVERIFY2(ui.m_messages.isEmpty(), qPrintable(ui.m_messages.value(0).text));
    QCOMPARE(file->m_nState, qint32(stateComplete));
    QCOMPARE(file->m_nSize, quint64(now.size()));
    QCOMPARE(server.StoredFile(file->m_nFileId), now);
    QCOMPARE(file->m_nFileId != firstId, startsOver);
    QCOMPARE(server.StoredFileIds().size(), startsOver ? 2 : 1);
    QCOMPARE(file->m_strInfo, startsOver ? QStringLiteral("Changed since its upload began: sent again from the start.")
                                         : QString());
}

QTEST_GUILESS_MAIN(TestChangedFiles)
#include "tst_changedfiles.moc"
