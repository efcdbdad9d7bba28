// The file side of an upload: opening a queued file where its upload stopped, reading
// it block by block, and the file errors the user reads when that fails.
#include "queue/CFileDescriptor.h"
#include "queue/CFileException.h"
#include "queue/PlatformFile.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// Stops the whole run with qFatal on failure, because a helper that returns a value cannot use
// QVERIFY. The file is flushed and closed when the function returns, so the path is ready to be
// opened.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Writes through a handle of its own, so a file that a CFileDescriptor holds open grows without
// that object being told.
void Append(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::Append) || file.write(content) != content.size())
        qFatal("cannot append to %s", qPrintable(path));
}

// Takes the next block and reads it from the open file, as a request's body does.
QByteArray Read(CFileDescriptor& file, quint32 count)
{
    // The offset must be saved first, because TakeBlock moves m_nUploaded past the block it
    // grants.
    const quint64 start = file.m_nUploaded;
    // TakeBlock may grant less than asked: at 4 of 10 bytes a request for 100 gives 6, which are
    // then read from offset 4. At the end it grants 0 and the buffer is empty.
    QByteArray buffer(file.TakeBlock(count), '\0');
    PlatformFile::ReadAt(file.Handle(), buffer.data(), buffer.size(), start, file.m_strPath);
    return buffer;
}

// Counts the entries Linux lists for this process. Listing the folder may itself add a descriptor
// to the count, so only the difference between two calls means anything.
int OpenDescriptorCount()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

} // namespace

// Two numbers carry an upload's state: m_nSize, the length measured on opening, and m_nUploaded,
// the offset of the next block. The tests require that a file is complete only when the count
// equals its present length, and that a failed open or seek leaves the count as it was.
class tst_Descriptor final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newEntryStartsUnsent();
    void opensAtUploadedCountAndMeasuresAgain();
    void readsBlocksUntilComplete();
    void seekMovesPositionAndCount();
    void emptyFileIsCompleteAtOnce();
    void fileThatGrewIsNoLongerComplete();
    void shrunkFileReadsNothingAndNeverCompletes();
    void closingAndDestroyingReleaseTheFile();
    void readAndSeekOnClosedFileRaiseInvalidHandle();
    void seekOutOfRangeRaisesBadSeek();
    void openFailureRaisesCauseFromSystemError_data();
    void openFailureRaisesCauseFromSystemError();
    void tooManyOpenFilesHasItsOwnText();
    void systemErrorsMapToCauseTexts_data();
    void systemErrorsMapToCauseTexts();
    void causesWithoutSystemErrorHaveTheirTexts_data();
    void causesWithoutSystemErrorHaveTheirTexts();
};

void tst_Descriptor::newEntryStartsUnsent()
{
    // The constructor only records what it is given: the size stays 42 and no file is opened
    // before OpenForUpload.
    const CFileDescriptor file(QStringLiteral("a.bin"), QStringLiteral("/x/a.bin"), 42);
    QCOMPARE(file.m_nState, qint32(stateNew));
    QCOMPARE(file.m_nFileId, 0);
    QCOMPARE(file.m_strName, QStringLiteral("a.bin"));
    QCOMPARE(file.m_strPath, QStringLiteral("/x/a.bin"));
    QCOMPARE(file.m_nSize, quint64(42));
    QCOMPARE(file.m_nUploaded, quint64(0));
    QVERIFY(file.m_strInfo.isEmpty());
    QVERIFY(!file.m_bSelected);
    QVERIFY(!file.IsOpen());
}

void tst_Descriptor::opensAtUploadedCountAndMeasuresAgain()
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, QStringLiteral("ten.bin"), "0123456789");
    CFileDescriptor file(QStringLiteral("ten.bin"), path, 3); // measured when it was smaller
    file.m_nUploaded = 4;

    // Opening replaces the old size of 3 with the real 10 but must leave the count of 4 alone,
    // since that is where the upload resumes.
    file.OpenForUpload();

    QVERIFY(file.IsOpen());
    QCOMPARE(file.m_nSize, quint64(10));
    QCOMPARE(file.m_nUploaded, quint64(4));
    QCOMPARE(file.GetFileName(), QStringLiteral("ten.bin"));
    QCOMPARE(Read(file, 3), QByteArray("456"));
}

void tst_Descriptor::readsBlocksUntilComplete()
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, QStringLiteral("ten.bin"), "0123456789");
    CFileDescriptor file(QStringLiteral("ten.bin"), path, 10);
    file.OpenForUpload();

    QCOMPARE(Read(file, 4), QByteArray("0123"));
    QCOMPARE(file.m_nUploaded, quint64(4));
    QVERIFY(!file.IsComplete());
    // Asks for more than is left: 6 of the 100 bytes are granted and the count stops at 10.
    QCOMPARE(Read(file, 100), QByteArray("456789"));
    QCOMPARE(file.m_nUploaded, quint64(10));
    QVERIFY(file.IsComplete());
    // Reading on after the end is allowed; it gives nothing and does not move the count.
    QCOMPARE(Read(file, 100), QByteArray());
    QCOMPARE(file.m_nUploaded, quint64(10));
}

// SeekTo sets the count as well as the place of the next read, so going back from 8 to 2 makes the
// bytes from offset 2 due again.
void tst_Descriptor::seekMovesPositionAndCount()
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, QStringLiteral("ten.bin"), "0123456789");
    CFileDescriptor file(QStringLiteral("ten.bin"), path, 10);
    file.OpenForUpload();
    (void)Read(file, 8);

    // A block the server did not take is sent again from its first byte.
    file.SeekTo(2);
    QCOMPARE(file.m_nUploaded, quint64(2));
    QCOMPARE(Read(file, 2), QByteArray("23"));

    // The end itself is a valid target, and arriving there by a seek completes the file just as
    // reading does.
    file.SeekTo(10);
    QCOMPARE(file.m_nUploaded, quint64(10));
    QVERIFY(file.IsComplete());
}

void tst_Descriptor::emptyFileIsCompleteAtOnce()
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, QStringLiteral("empty"), QByteArray());
    CFileDescriptor file(QStringLiteral("empty"), path, 0);
    file.OpenForUpload();

    // Nothing sent equals nothing to send, so no block is needed before the file counts as
    // complete.
    QVERIFY(file.IsComplete());
    QCOMPARE(Read(file, 10), QByteArray());
    QCOMPARE(file.m_nUploaded, quint64(0));
}

void tst_Descriptor::fileThatGrewIsNoLongerComplete()
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, QStringLiteral("log.txt"), "abc");
    CFileDescriptor file(QStringLiteral("log.txt"), path, 3);
    file.OpenForUpload();
    QCOMPARE(Read(file, 10), QByteArray("abc"));
    QVERIFY(file.IsComplete());

    Append(path, "de");

    // The length is looked up afresh without reopening: 3 bytes are sent but the file now holds 5.
    QVERIFY(!file.IsComplete());
    // TakeBlock must also see the new length, granting the 2 bytes from offset 3.
    QCOMPARE(Read(file, 10), QByteArray("de"));
    QVERIFY(file.IsComplete());
}

void tst_Descriptor::shrunkFileReadsNothingAndNeverCompletes()
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, QStringLiteral("short"), "12345");
    CFileDescriptor file(QStringLiteral("short"), path, 10);
    // The count lies beyond the 5 bytes the file really has, as when a file was cut short between
    // two runs.
    file.m_nUploaded = 8;

    file.OpenForUpload();

    QCOMPARE(file.m_nSize, quint64(5));
    QCOMPARE(file.m_nUploaded, quint64(8));
    // The remainder must not be computed as a bare unsigned 5 - 8, which would wrap to a huge
    // number and grant the full 10 bytes.
    QCOMPARE(Read(file, 10), QByteArray());
    QCOMPARE(file.m_nUploaded, quint64(8));
    // Completion means equal and not at least: 8 sent of 5 must not pass as a finished upload.
    QVERIFY(!file.IsComplete());
}

void tst_Descriptor::closingAndDestroyingReleaseTheFile()
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, QStringLiteral("f"), "xyz");
    // Taken after WriteFile has closed its own handle, so the later differences come from the
    // descriptor object alone.
    const int before = OpenDescriptorCount();
    {
        CFileDescriptor file(QStringLiteral("f"), path, 3);
        file.OpenForUpload();
        file.OpenForUpload(); // opening again must not keep the first handle
        QCOMPARE(OpenDescriptorCount(), before + 1);
        file.Close();
        QVERIFY(!file.IsOpen());
        QCOMPARE(OpenDescriptorCount(), before);
        file.Close(); // closing a closed file does nothing
        // Opened once more so that the destructor, at the end of this block, has a handle to
        // release.
        file.OpenForUpload();
        QCOMPARE(OpenDescriptorCount(), before + 1);
    }
    QCOMPARE(OpenDescriptorCount(), before);
}

void tst_Descriptor::readAndSeekOnClosedFileRaiseInvalidHandle()
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, QStringLiteral("f"), "xyz");
    CFileDescriptor file(QStringLiteral("f"), path, 3);
    // The object was constructed but not opened, so there is no handle to measure or read from.
    try {
        (void)file.TakeBlock(4);
        QFAIL("reading a closed file raised nothing");
    } catch (const CFileException& error) {
        QCOMPARE(error.m_cause, int(CFileException::invalidFile));
        QCOMPARE(error.GetErrorMessage(),
                 QStringLiteral("An incorrect file handle was associated with %1.").arg(path));
    }
    // Seeking needs an open file too, and neither failed call may move the count.
    QVERIFY_THROWS_EXCEPTION(CFileException, file.SeekTo(1));
    QCOMPARE(file.m_nUploaded, quint64(0));
}

void tst_Descriptor::seekOutOfRangeRaisesBadSeek()
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, QStringLiteral("f"), "xyz");
    CFileDescriptor file(QStringLiteral("f"), path, 3);
    file.OpenForUpload();

    try {
        // 2^63 is one more than the largest offset a signed 64-bit off_t can hold, so it cannot be
        // passed on as a position.
        file.SeekTo(Q_UINT64_C(1) << 63);
        QFAIL("seeking beyond what a file can hold raised nothing");
    } catch (const CFileException& error) {
        QCOMPARE(error.m_cause, int(CFileException::badSeek));
        QCOMPARE(error.GetErrorMessage(), QStringLiteral("Seek failed on %1").arg(path));
    }
    // The count may change only once the seek has succeeded.
    QCOMPARE(file.m_nUploaded, quint64(0));
}

// setup names the situation the test builds, osError is the code the exception must carry, and %1
// in format stands for the path.
void tst_Descriptor::openFailureRaisesCauseFromSystemError_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("osError");
    QTest::addColumn<QString>("format");

    QTest::newRow("missing file") << "missing" << ENOENT << "%1 was not found.";
    QTest::newRow("missing folder") << "missing folder" << ENOENT << "%1 was not found.";
    // Without a path the text speaks of an unnamed file, so this format has no %1 to replace.
    QTest::newRow("empty path") << "empty" << ENOENT << "an unnamed file was not found.";
    QTest::newRow("file used as folder") << "through file" << ENOTDIR << "%1 contains an incorrect path.";
    QTest::newRow("name too long") << "long name" << ENAMETOOLONG << "%1 contains an incorrect path.";
    QTest::newRow("link loop") << "loop" << ELOOP << "%1 contains an incorrect path.";
    // Linux lets a folder be opened read-only, so a plain open for reading would not report this
    // error by itself.
    QTest::newRow("folder") << "folder" << EISDIR << "Access to %1 was denied.";
    QTest::newRow("no read permission") << "unreadable" << EACCES << "Access to %1 was denied.";
    // Nothing but a regular file has a length an upload can reach; a named pipe must
    // not stall the window while it waits for a writer.
    QTest::newRow("named pipe") << "fifo" << 0 << "Access to %1 was denied.";
    // The device opens without a system error, so the refusal carries code 0.
    QTest::newRow("endless device") << "device" << 0 << "Access to %1 was denied.";
    QTest::newRow("percent signs in the name") << "percent" << ENOENT << "%1 was not found.";
}

void tst_Descriptor::openFailureRaisesCauseFromSystemError()
{
    QFETCH(QString, setup);
    QFETCH(int, osError);
    QFETCH(QString, format);

    QTemporaryDir dir;
    // Stays empty for the "empty" row, which no branch below handles.
    QString path;
    if (setup == QLatin1String("missing")) {
        path = dir.filePath(QStringLiteral("gone.bin"));
    } else if (setup == QLatin1String("missing folder")) {
        path = dir.filePath(QStringLiteral("no/such/folder/f.bin"));
    } else if (setup == QLatin1String("through file")) {
        path = WriteFile(dir, QStringLiteral("plain"), "x") + QLatin1String("/f.bin");
    } else if (setup == QLatin1String("long name")) {
        // 300 characters exceed the 255 bytes that common Linux file systems allow for one name.
        path = dir.filePath(QString(300, u'n'));
    } else if (setup == QLatin1String("loop")) {
        path = dir.filePath(QStringLiteral("a"));
        // Makes a point to b before b exists, which a symbolic link allows; the next line points b
        // back to a and closes the loop.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("b")), path));
        QVERIFY(QFile::link(path, dir.filePath(QStringLiteral("b"))));
    } else if (setup == QLatin1String("folder")) {
        path = dir.filePath(QStringLiteral("sub"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    } else if (setup == QLatin1String("fifo")) {
        path = dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (setup == QLatin1String("device")) {
        path = QStringLiteral("/dev/zero");
    } else if (setup == QLatin1String("percent")) {
        // The path itself contains %1 and %s, so a message that treats the inserted path as a
        // format again would come out garbled.
        path = dir.filePath(QStringLiteral("100%1 %s.bin"));
    } else if (setup == QLatin1String("unreadable")) {
        // Root may read a file whatever its permission bits say, so the open would succeed.
        if (::geteuid() == 0)
            QSKIP("permissions do not hold for root; the folder row covers the access-denied text");
        path = WriteFile(dir, QStringLiteral("secret"), "x");
        // Leaves only the owner's write permission, so opening for reading fails with EACCES.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }

    // Size 7 and count 3 are markers: after the failed open both must be unchanged, so that a
    // later try can still resume.
    CFileDescriptor file(QStringLiteral("f.bin"), path, 7);
    file.m_nUploaded = 3;
    try {
        file.OpenForUpload();
        QFAIL("opening raised nothing");
    } catch (const CFileException& error) {
        QCOMPARE(error.m_lOsError, osError);
        QCOMPARE(error.m_strFileName, path);
        // The expected text is built with replace, which does not search the inserted path again,
        // so a %1 in the file name survives.
        QCOMPARE(error.GetErrorMessage(), QString(format).replace(QLatin1String("%1"), path));
    }
    QVERIFY(!file.IsOpen());
    QCOMPARE(file.m_nSize, quint64(7));
    QCOMPARE(file.m_nUploaded, quint64(3));
}

void tst_Descriptor::tooManyOpenFilesHasItsOwnText()
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, QStringLiteral("f"), "xyz");
    CFileDescriptor file(QStringLiteral("f"), path, 3);

    rlimit old{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &old), 0);
    std::vector<int> fillers;
    // Set up before the limit is touched, so an early return from a failed check also closes the
    // fillers and restores the limit. It is destroyed before dir, whose clean-up needs free
    // descriptors to list the folder.
    const auto restore = qScopeGuard([&] {
        for (int fd : fillers)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &old);
    });
    rlimit low = old;
    // Lowers only the soft limit, which can be raised again up to the unchanged hard one. The
    // minimum avoids raising a limit already below 64, and a small limit keeps the filling short.
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 64);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Takes descriptors until open fails, leaving none for the file under test.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    // The failing open is the last call before this check, so errno is still its own. EMFILE shows
    // that the limit of this process was reached and not the system-wide one.
    QCOMPARE(errno, EMFILE);

    QString text;
    // No cause checked here is -1, so an open that raises nothing fails the comparison below.
    int cause = -1;
    try {
        file.OpenForUpload();
    } catch (const CFileException& error) {
        text = error.GetErrorMessage();
        cause = error.m_cause;
    }
    QCOMPARE(cause, int(CFileException::tooManyOpenFiles));
    QCOMPARE(text, QStringLiteral("Could not open %1 because there are too many open files.").arg(path));
}

// Several system codes share one text: a full disk, a used-up quota and a file that is too large
// all read as disk full.
void tst_Descriptor::systemErrorsMapToCauseTexts_data()
{
    QTest::addColumn<int>("osError");
    QTest::addColumn<QString>("format");

    // Failures that a test cannot bring about with real files.
    QTest::newRow("hardware") << EIO << "Encountered a hardware I/O error while accessing %1.";
    QTest::newRow("disk full") << ENOSPC << "Disk full while accessing %1.";
    QTest::newRow("quota") << EDQUOT << "Disk full while accessing %1.";
    QTest::newRow("file too large") << EFBIG << "Disk full while accessing %1.";
    QTest::newRow("read-only file system") << EROFS << "Access to %1 was denied.";
    QTest::newRow("not permitted") << EPERM << "Access to %1 was denied.";
    // ENFILE concerns the whole system and EMFILE one process, yet the user reads the same text
    // for both.
    QTest::newRow("system-wide file limit")
        << ENFILE << "Could not open %1 because there are too many open files.";
    QTest::newRow("busy") << EBUSY << "Encountered a sharing violation while accessing %1.";
    QTest::newRow("lock") << ENOLCK << "Encountered a locking violation while accessing %1.";
    // A code without a cause of its own falls back to the general text.
    QTest::newRow("unknown") << EPROTO << "An unknown error occurred while accessing %1.";
}

void tst_Descriptor::systemErrorsMapToCauseTexts()
{
    QFETCH(int, osError);
    QFETCH(QString, format);

    const QString path = QStringLiteral("/data/f.bin");
    try {
        CFileException::ThrowOsError(osError, path);
    } catch (const CFileException& error) {
        QCOMPARE(error.m_lOsError, osError);
        QCOMPARE(error.GetErrorMessage(), format.replace(QLatin1String("%1"), path));
    }
}

void tst_Descriptor::causesWithoutSystemErrorHaveTheirTexts_data()
{
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");

    // This text does not mention the path, although one is given.
    QTest::newRow("none") << int(CFileException::none) << "/d/f"
                          << "No error occurred.";
    QTest::newRow("current folder") << int(CFileException::removeCurrentDir) << "/d/f"
                                    << "Could not remove /d/f because it is the current directory.";
    QTest::newRow("folder full") << int(CFileException::directoryFull) << "/d/f"
                                 << "Could not create /d/f because the directory is full.";
    QTest::newRow("past the end") << int(CFileException::endOfFile) << "/d/f"
                                  << "Attempted to access /d/f past its end.";
    // 99 is not one of the causes, and it must give the general text instead of failing.
    QTest::newRow("unknown cause") << 99 << "/d/f"
                                   << "An unknown error occurred while accessing /d/f.";
    QTest::newRow("no path") << int(CFileException::endOfFile) << ""
                             << "Attempted to access an unnamed file past its end.";
}

void tst_Descriptor::causesWithoutSystemErrorHaveTheirTexts()
{
    QFETCH(int, cause);
    QFETCH(QString, path);
    QFETCH(QString, text);

    // The exception is built directly with system error 0 and not thrown, so the text depends on
    // the cause and the path alone.
    QCOMPARE(CFileException(cause, 0, path).GetErrorMessage(), text);
}

QTEST_GUILESS_MAIN(tst_Descriptor)
#include "tst_descriptor.moc"
