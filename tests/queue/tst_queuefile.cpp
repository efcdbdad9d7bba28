// The queue file "queue.dat": the bytes it is written with, what the loader makes of
// sound, foreign and damaged files, and what the application logs around both. Expected
// bytes are spelled out here, never produced by the writer under test.
#include "common/CFileFaults.h"
#include "common/CUploadFixture.h"
#include "log/CLogger.h"
#include "queue/CFileDescriptor.h"
#include "queue/CQueueFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Characters that are not hex digits are dropped by fromHex, so the groups in the literals serve
// the reader alone. A mistyped digit shortens the result instead of failing.
QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex); // spaces between bytes are skipped
}

// Literal pieces of queue files.
const QByteArray ClassDefinition = Hex("FFFF 0100 0F00") + "CFileDescriptor";
// Little-endian 0x8001: the top bit says "class", the rest is the index. The definition in the
// first record takes index 1, so every later record can name its class in two bytes.
const QByteArray ClassReference = Hex("0180");
// The same reference in six bytes: 0x7FFF announces a 32-bit tag, and 0x80000001 carries the class
// bit at the top and index 1 below. The loader has to accept it, although the writer is expected
// to use the short form.
const QByteArray LongClassReference = Hex("FF7F 01000080");
// "a.txt" at C:\a.txt, 5 bytes, nothing uploaded, not selected.
const QByteArray BodyA = Hex("00000000 00000000 05 612E747874 08 433A5C612E747874"
                             "0500000000000000 0000000000000000 00 00");
// "b.txt" at /q/b.txt: partly sent, server id 42, 3 of 7 bytes, selected.
const QByteArray BodyB = Hex("01000000 2A000000 05 622E747874 08 2F712F622E747874"
                             "0700000000000000 0300000000000000 00 01");
// "c.txt" at /q/c.txt: complete, server id 43, 9 of 9 bytes, info "ok".
const QByteArray BodyC = Hex("02000000 2B000000 05 632E747874 08 2F712F632E747874"
                             "0900000000000000 0900000000000000 02 6F6B 00");
// A descriptor whose texts are empty and numbers zero.
const QByteArray EmptyBody = Hex("00000000 00000000 00 00 0000000000000000 0000000000000000 00 00");

// One file with all three ways to introduce a record: definition, short reference, long reference.
// Its 156 bytes are 2 for the count, 21 + 41 for the first record, 2 + 41 for the second and 6 +
// 43 for the third. The truncation and corruption tests walk over these bytes.
const QByteArray ThreeRecords =
    Hex("0300") + ClassDefinition + BodyA + ClassReference + BodyB + LongClassReference + BodyC;

// The fields stand in the order Describe() prints them: name, path, state, server id, size,
// uploaded bytes, info, selected. Change the format there and these three together.
const QString DescribedA = QStringLiteral("a.txt|C:\\a.txt|0|0|5|0||0");
const QString DescribedB = QStringLiteral("b.txt|/q/b.txt|1|42|7|3||1");
const QString DescribedC = QStringLiteral("c.txt|/q/c.txt|2|43|9|9|ok|0");

// An unreadable file yields a marker instead of an empty array, so that a missing file cannot pass
// for an empty one in a comparison.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A failed check here is recorded but returns from this helper only, so the calling test runs on
// with whatever the file then holds.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// One line of text per record lets a failed comparison show the field that differs. The selection
// is reduced to 0 or 1, so a stored byte 0x80 appears as 1.
QString Describe(const CFileDescriptor& file)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
        .arg(file.m_strName, file.m_strPath)
        .arg(file.m_nState)
        .arg(file.m_nFileId)
        .arg(file.m_nSize)
        .arg(file.m_nUploaded)
        .arg(file.m_strInfo)
        .arg(file.m_bSelected ? 1 : 0);
}

// Keeps the order of the queue, so that comparing two lists checks the number of records, their
// order and their fields at once.
QStringList Describe(const CQueueFile::Queue& queue)
{
    QStringList lines;
    for (const auto& file : queue)
        lines << Describe(*file);
    return lines;
}

std::unique_ptr<CFileDescriptor> MakeFile(const QString& name, const QString& path, quint64 size)
{
    return std::make_unique<CFileDescriptor>(name, path, size);
}

// The same entry that BodyA spells out in bytes. Tests that change one field of it can therefore
// build their expected file from slices of BodyA.
CQueueFile::Queue WorkedExampleQueue()
{
    CQueueFile::Queue queue;
    queue.push_back(MakeFile(QStringLiteral("a.txt"), QStringLiteral("C:\\a.txt"), 5));
    return queue;
}

// Every file and folder under the data folder with its content, to show that nothing
// changed. Left out: the log, and the savers' lock file, which exists once anyone saved.
QMap<QString, QByteArray> Snapshot(const QString& folder)
{
    // The map sorts by path, so two snapshots compare equal whatever order the directory iterator
    // returns the entries in.
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".lock")) || path.endsWith(QLatin1String("/applog.txt")))
            continue;
        entries.insert(path, it.fileInfo().isDir() ? QByteArray("<folder>") : ReadAll(path));
    }
    return entries;
}

// The application object with its log switched on, as a user with "Enable logging" has it.
struct CLoggedApp
{
    // The body runs after f has been built, so the application exists before its configuration is
    // touched and before the log's callback can ask for it.
    CLoggedApp()
    {
        f.app->Config().m_bEnableLogging.SetNumber(1);
        OpenLog();
    }
    // The log's callback reaches through this object into f.app. Closing the log here, before the
    // members are destroyed, keeps it from being asked after the application is gone.
    ~CLoggedApp() { theLogger.Close(); }

    // The callback looks up f.app each time it is called, so after a test replaces the application
    // the new one's setting counts. It captures this, so the object must stay where it is while
    // the log is open.
    void OpenLog()
    {
        theLogger.Open(f.home.DataFolder() + QLatin1String("/applog.txt"),
                       [this] { return f.app->Config().m_bEnableLogging.IsOn(); });
    }

    [[nodiscard]] QString QueuePath() const { return f.app->QueueFile(); }

    // The lines written since the last call, each without its time stamp.
    QStringList TakeLogLines()
    {
        // The log is closed, read, removed and opened again, in that order, so that each call
        // starts from a fresh file and returns only what was written since the one before. Calling
        // it for its effect alone discards earlier lines.
        theLogger.Close();
        const QString logPath = f.home.DataFolder() + QLatin1String("/applog.txt");
        const QString text = QString::fromLocal8Bit(ReadAll(logPath));
        QFile::remove(logPath);
        OpenLog();
        QStringList lines = text.split(QLatin1String("\r\n"));
        // Each line ends in CR LF, so splitting leaves an empty piece after the last one. Dropping
        // it keeps the expected lists free of a trailing empty string.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        // Taking everything from the second field on keeps the later tabs: "time, tab, Info:, tab,
        // No queue found." becomes "Info:, tab, No queue found."
        for (QString& line : lines)
            line = line.section(QLatin1Char('\t'), 1);
        return lines;
    }

    CUploadFixture f;
};

// Another process that holds the savers' lock until this object goes.
class CLockHolder final
{
public:
    // Returns once the child has answered, so no test has to sleep or guess whether the lock is
    // taken. If a pipe or the fork fails, the object holds no lock and IsLocked() says so; callers
    // check that first.
    explicit CLockHolder(const QString& lockPath)
    {
        // Encoded before the fork because the conversion allocates memory, which the child must
        // not do.
        const QByteArray native = QFile::encodeName(lockPath);
        // Two one-way channels: over "ready" the child reports whether it got the lock, and
        // "release" carries no data at all; its closing is the signal to let go.
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here on: this is a copy of a running test. Without
            // its own copy of the write end, the child sees the parent's close as EOF.
            ::close(ready[0]);
            ::close(release[1]);
            // The child opens the file itself, since flock() belongs to the open file and not to
            // the path. LOCK_EX without LOCK_NB waits for a current holder instead of failing.
            const int fd = ::open(native.constData(), O_RDWR | O_CREAT, 0666);
            const char locked = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? '1' : '0';
            char ignored = 0;
            // After reporting, the child sleeps in read() until the parent closes its end, which
            // gives 0. It then leaves by _exit(), which runs no exit handlers and flushes no
            // buffers copied from the parent; the kernel closes the descriptor and the lock goes
            // with it.
            if (::write(ready[1], &locked, 1) == 1)
                while (::read(release[0], &ignored, 1) > 0) {
                }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char locked = '0';
        // The parent has already closed its own copy of the write end. If the child dies without
        // answering, read() therefore returns 0 and the lock counts as not taken, instead of this
        // call waiting for good.
        m_bLocked = m_pid > 0 && ::read(ready[0], &locked, 1) == 1 && locked == '1';
        ::close(ready[0]);
    }
    ~CLockHolder() { Release(); }
    // A copy would close the same descriptor and wait for the same child a second time.
    CLockHolder(const CLockHolder&) = delete;
    CLockHolder& operator=(const CLockHolder&) = delete;

    // Can be called early by a test and again by the destructor: both members are set to -1, so
    // the second call does nothing.
    void Release()
    {
        // The close has to come before waitpid(). The child ends only when it sees the pipe
        // closed, so waiting first would never return.
        if (m_release >= 0)
            ::close(m_release);
        m_release = -1;
        // Waiting for the child to end, and not just signalling it, means the lock is really free
        // when Release() returns and the next save can take it.
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    [[nodiscard]] bool IsLocked() const { return m_bLocked; }

private:
    // -1 when no child was started or it has already been waited for.
    pid_t m_pid = -1;
    // The write end of the release pipe, owned by this object. The child keeps the lock for as
    // long as it is open.
    int m_release = -1;
    bool m_bLocked = false;
};

// The write system calls this process has made, or -1 when the system does not say.
qint64 WriteCallsSoFar()
{
    // On Linux the "syscw:" line counts the calls of the whole process, not of one file. A
    // difference between two readings means something only if nothing else writes in between.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("syscw:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

QString EndOfFileText(const QString& path)
{
    return QStringLiteral("Attempted to access %1 past its end.").arg(path);
}

// Each value stops a save at a different step: while the temporary file is being written, when it
// is created, and when it should take the place of the queue file.
enum class Obstacle
{
    fileSizeLimit,
    temporaryNameIsFolder,
    queueFileIsFolder
};

} // namespace

// Makes the enum usable as a type of test column. The macro has to stand at global scope, hence
// after the unnamed namespace.
Q_DECLARE_METATYPE(Obstacle)

class TestQueueFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Writing
    void writesWorkedExampleByteForByte();
    void writesEmptyQueueAsTwoZeroBytes();
    void writesEveryFieldAndClassReferences();
    // Qt Test calls a slot whose name ends in _data first and then runs the slot of the same name
    // once for each row added. The two names must stay in step.
    void writesTextLengthPrefixes_data();
    void writesTextLengthPrefixes();
    void writesCountInShortAndLongForm_data();
    void writesCountInShortAndLongForm();
    void writesOnlyWhatTheServerConfirmed_data();
    void writesOnlyWhatTheServerConfirmed();
    void errorStateIsStoredAsNewWithItsText();
    void savesWithOneWriteCall();

    // Reading
    void readsSoundFiles_data();
    void readsSoundFiles();
    void missingFileIsNotFoundAndLogsOnlyThat();
    void damagedFileKeepsCompleteRecordsAndLogs_data();
    void damagedFileKeepsCompleteRecordsAndLogs();
    void unreadableFileLogsItsFileError_data();
    void unreadableFileLogsItsFileError();
    void everyTruncationEndsInEndOfFile();
    void keepsALeadingByteOrderMarkOfATextAsACharacter();
    void corruptedBytesNeverOverreadOrInvent();

    // Saving safely
    void failedSaveLeavesPreviousFileWhole_data();
    void failedSaveLeavesPreviousFileWhole();
    void fullDiskLeavesPreviousFileWhole();
    void saveWhileAnotherProcessSavesIsSharingViolation();
    void queueSurvivesRestart();
};

// ---- Writing ----

void TestQueueFile::writesWorkedExampleByteForByte()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.dat"));
    QString error;
    QVERIFY(CQueueFile::Save(path, WorkedExampleQueue(), error));

    // The first line is the head: count 1, the new-class tag 0xFFFF, schema 1, name length 15 and
    // the class name. The rest is the record.
    const QByteArray expected = Hex("0100 FFFF 0100 0F00 43 46 69 6C 65 44 65 73 63 72 69 70 74 6F 72"
                                    "00000000 00000000 05 61 2E 74 78 74 08 43 3A 5C 61 2E 74 78 74"
                                    "05 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  00 00");
    // 2 bytes of count, 6 + 15 of class definition and 41 of record. This checks the literal
    // itself, so that a slip in it is not taken for a fault of the writer.
    QCOMPARE(expected.size(), 64);
    QCOMPARE(ReadAll(path), expected);
    // Nothing of the save is left behind but the file and the savers' lock.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("queue.dat"), QStringLiteral("queue.dat.lock")}));
}

void TestQueueFile::writesEmptyQueueAsTwoZeroBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.dat"));
    // A longer file stands there first, 156 bytes, so anything a save left over from it would show
    // behind the two zero bytes.
    WriteAll(path, ThreeRecords);
    QString error;
    QVERIFY(CQueueFile::Save(path, {}, error));
    // Without records there is no class definition either; the count is the whole file.
    QCOMPARE(ReadAll(path), Hex("0000"));
}

void TestQueueFile::writesEveryFieldAndClassReferences()
{
    CQueueFile::Queue queue;
    // Every byte of the two large numbers is different, so a wrong byte order or swapped fields
    // cannot go unnoticed: 0x0102030405060708 must appear as 08 07 06 05 04 03 02 01.
    auto first = MakeFile(QStringLiteral("x"), QStringLiteral("/y"), 0x0102030405060708ULL);
    first->m_nState = statePartial;
    // Negative ids are stored in two's complement: -2 becomes FE FF FF FF.
    first->m_nFileId = -2;
    // Larger than the size on purpose or not, the number is expected in the file unchanged; the
    // writer does not limit it to the size.
    first->m_nUploaded = 0x1112131415161718ULL;
    first->m_strInfo = QStringLiteral("hi");
    first->m_bSelected = true;
    queue.push_back(std::move(first));
    // Two further records, because the second of them shows that the reference stays 0x8001 and
    // does not count up with the objects written.
    queue.push_back(MakeFile(QString(), QString(), 0));
    queue.push_back(MakeFile(QString(), QString(), 0));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.dat"));
    QString error;
    QVERIFY(CQueueFile::Save(path, queue, error));
    // Later records name the class by the short reference, never by the long form.
    QCOMPARE(ReadAll(path), Hex("0300") + ClassDefinition +
                                Hex("01000000 FEFFFFFF 01 78 02 2F79 0807060504030201 1817161514131211"
                                    "02 6869 01") +
                                ClassReference + EmptyBody + ClassReference + EmptyBody);
}

void TestQueueFile::writesTextLengthPrefixes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("prefix");

    const auto repeated = [](int length) { return QString(length, QLatin1Char('n')); };
    QTest::newRow("empty") << QString() << Hex("00");
    QTest::newRow("254 bytes, the longest one-byte prefix") << repeated(254) << Hex("FE");
    // 0xFF in the one-byte prefix announces a two-byte length, so 255 itself no longer fits the
    // short form and takes three bytes.
    QTest::newRow("255 bytes") << repeated(255) << Hex("FF FF00");
    QTest::newRow("65533 bytes, the longest word prefix") << repeated(65533) << Hex("FF FDFF");
    // The word 0xFFFE marks wide text and 0xFFFF a four-byte length. Both are taken, so the word
    // form ends at 65533 and 65534 already needs the long one.
    QTest::newRow("65534 bytes") << repeated(65534) << Hex("FF FFFF FEFF0000");
    QTest::newRow("65535 bytes") << repeated(65535) << Hex("FF FFFF FFFF0000");
    // 70000 is 0x00011170, lowest byte first: 70 11 01 00.
    QTest::newRow("70000 bytes") << repeated(70000) << Hex("FF FFFF 70110100");
    // The prefix counts bytes of the local 8-bit encoding, not characters.
    QTest::newRow("two characters, five bytes") << QString::fromUtf8("\xC3\xA9\xE2\x82\xAC") << Hex("05");
}

void TestQueueFile::writesTextLengthPrefixes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, prefix);
    CQueueFile::Queue queue = WorkedExampleQueue();
    queue.front()->m_strName = name;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.dat"));
    QString error;
    QVERIFY(CQueueFile::Save(path, queue, error));
    // The expected bytes are UTF-8, so the row with accented text holds only where the local 8-bit
    // encoding is UTF-8.
    const QByteArray nameBytes = name.toUtf8();
    // BodyA.mid(14) starts at the path: state and id take 8 bytes, the name's prefix 1 and "a.txt"
    // 5. The name and its prefix are the only parts replaced.
    const QByteArray expected =
        Hex("0100") + ClassDefinition + Hex("00000000 00000000") + prefix + nameBytes + BodyA.mid(14);
    QCOMPARE(ReadAll(path), expected);
}

void TestQueueFile::writesCountInShortAndLongForm_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("head");

    QTest::newRow("1") << 1 << Hex("0100");
    QTest::newRow("65534, the largest two-byte count") << 65534 << Hex("FEFF");
    // 0xFFFF in the short count announces a four-byte count, so the number 65535 cannot be written
    // short and the head grows to six bytes.
    QTest::newRow("65535") << 65535 << Hex("FFFF FFFF0000");
    QTest::newRow("65536") << 65536 << Hex("FFFF 00000100");
}

void TestQueueFile::writesCountInShortAndLongForm()
{
    QFETCH(int, count);
    QFETCH(QByteArray, head);
    CQueueFile::Queue queue;
    for (int i = 0; i < count; ++i)
        queue.push_back(std::make_unique<CFileDescriptor>());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.dat"));
    QString error;
    QVERIFY(CQueueFile::Save(path, queue, error));
    // The first record carries the definition and the other count - 1 a reference. For a count of
    // 1 the repeated part is empty.
    const QByteArray expected =
        head + ClassDefinition + EmptyBody + (ClassReference + EmptyBody).repeated(count - 1);
    const QByteArray written = ReadAll(path);
    // The largest row makes a file of nearly 2 MB. Comparing the sizes first gives two readable
    // numbers when a record is missing or too long.
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);
}

void TestQueueFile::writesOnlyWhatTheServerConfirmed_data()
{
    QTest::addColumn<quint64>("confirmed");
    QTest::addColumn<quint64>("read");
    QTest::addColumn<QByteArray>("stateBytes");
    QTest::addColumn<QByteArray>("uploadedBytes");

    // A block has been read from the file and is on its way; the server has not said yes.
    QTest::newRow("first block unconfirmed")
        << quint64(0) << quint64(4096) << Hex("00000000") << Hex("0000000000000000");
    // 4096 is 0x1000, stored as 00 10 and six zero bytes. With something confirmed the state stays
    // partial (1); in the row above nothing is, so the file must be stored as new (0), although
    // its state in memory is partial.
    QTest::newRow("later block unconfirmed")
        << quint64(4096) << quint64(8192) << Hex("01000000") << Hex("0010000000000000");
}

void TestQueueFile::writesOnlyWhatTheServerConfirmed()
{
    QFETCH(quint64, confirmed);
    QFETCH(quint64, read);
    QFETCH(QByteArray, stateBytes);
    QFETCH(QByteArray, uploadedBytes);
    CQueueFile::Queue queue = WorkedExampleQueue();
    CFileDescriptor& file = *queue.front();
    file.m_nSize = 10000;
    file.m_nState = statePartial;
    // The order matters: tracking begins while m_nUploaded holds the confirmed amount, and only
    // then is it raised to what has been read. The save must write the first number, not the
    // second.
    file.m_nUploaded = confirmed;
    file.BeginTracking();
    file.m_nUploaded = read;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.dat"));
    QString error;
    QVERIFY(CQueueFile::Save(path, queue, error));
    // BodyA.mid(4, 19) is the unchanged middle: id, name and path, bytes 4 to 22. The new size
    // 10000 is 0x2710, and the last two bytes are the empty info and the selection.
    QCOMPARE(ReadAll(path), Hex("0100") + ClassDefinition + stateBytes + BodyA.mid(4, 19) +
                                Hex("1027000000000000") + uploadedBytes + Hex("00 00"));
}

void TestQueueFile::errorStateIsStoredAsNewWithItsText()
{
    CQueueFile::Queue queue = WorkedExampleQueue();
    queue.front()->m_nState = stateError;
    queue.front()->m_strInfo = QStringLiteral("Access to C:\\a.txt was denied.");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.dat"));
    QString error;
    QVERIFY(CQueueFile::Save(path, queue, error));
    // BodyA without its last two bytes ends after the uploaded count. The message has 30
    // characters, hence the prefix 1E, and the state bytes at the front of BodyA are still zero.
    QCOMPARE(ReadAll(path), Hex("0100") + ClassDefinition + BodyA.chopped(2) + Hex("1E") +
                                "Access to C:\\a.txt was denied." + Hex("00"));

    // After a restart the file is tried again, and the user still sees why it failed.
    CQueueFile::Queue loaded;
    QCOMPARE(CQueueFile::Load(path, loaded, error), CQueueFile::LoadResult::loaded);
    QCOMPARE(Describe(loaded),
             QStringList(QStringLiteral("a.txt|C:\\a.txt|0|0|5|0|Access to C:\\a.txt was denied.|0")));
}

void TestQueueFile::savesWithOneWriteCall()
{
    // The queue is saved after every block sent; it must not cost a system call per field.
    CQueueFile::Queue queue;
    for (int i = 0; i < 50; ++i)
        queue.push_back(MakeFile(QStringLiteral("file%1.txt").arg(i),
                                 QStringLiteral("/some/folder/file%1.txt").arg(i), 1000));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.dat"));
    QString error;
    // Taken after the queue has been built and directly before the save, with no logging in
    // between, so that the difference belongs to Save() alone.
    const qint64 before = WriteCallsSoFar();
    if (before < 0)
        QSKIP("this system does not count write calls per process");
    QVERIFY(CQueueFile::Save(path, queue, error));
    QCOMPARE(WriteCallsSoFar() - before, qint64(1));
}

// ---- Reading ----

void TestQueueFile::readsSoundFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("worked example") << Hex("0100") + ClassDefinition + BodyA << QStringList({DescribedA});
    QTest::newRow("empty queue") << Hex("0000") << QStringList();
    QTest::newRow("short and long class references")
        << ThreeRecords << QStringList({DescribedA, DescribedB, DescribedC});
    // The long count is accepted for a number that would fit the short form, here 2. A loader that
    // insisted on the shortest form would refuse this file.
    QTest::newRow("six-byte count") << Hex("FFFF 02000000") + ClassDefinition + BodyA + ClassReference + BodyB
                                    << QStringList({DescribedA, DescribedB});
    // The same holds for texts: 5 is written as a word and 8 as a double word. BodyA.mid(23) goes
    // on after the path, at the size.
    QTest::newRow("longer length prefixes than needed")
        << Hex("0100") + ClassDefinition +
               Hex("00000000 00000000 FF 0500 612E747874 FF FFFF 08000000 433A5C612E747874") + BodyA.mid(23)
        << QStringList({DescribedA});
    // "a.txt" with a byte prefix, "C:\a.txt" with a word prefix, "é€" with a double-word prefix.
    QTest::newRow("wide texts") << Hex("0100") + ClassDefinition +
                                       Hex("00000000 00000000"
                                           "FF FEFF 05 6100 2E00 7400 7800 7400"
                                           "FF FEFF FF 0800 4300 3A00 5C00 6100 2E00 7400 7800 7400"
                                           "0500000000000000 0000000000000000"
                                           "FF FEFF FF FFFF 02000000 E900 AC20"
                                           "00")
                                << QStringList(
                                       {QString::fromUtf8("a.txt|C:\\a.txt|0|0|5|0|\xC3\xA9\xE2\x82\xAC|0")});
    // The slice of 36 bytes leaves out just the state in front and the selection byte at the end.
    // State 3 comes back as 3, and 0x80 counts as selected.
    QTest::newRow("state as stored, any non-zero selection byte")
        << Hex("0100") + ClassDefinition + Hex("03000000") + BodyA.mid(4, 36) + Hex("80")
        << QStringList({QStringLiteral("a.txt|C:\\a.txt|3|0|5|0||1")});
    QTest::newRow("local 8-bit text")
        << Hex("0100") + ClassDefinition + Hex("00000000 00000000 02 C3A9") + BodyA.mid(14)
        << QStringList({QString::fromUtf8("\xC3\xA9|C:\\a.txt|0|0|5|0||0")});
}

void TestQueueFile::readsSoundFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.dat"));
    WriteAll(path, content);

    CQueueFile::Queue queue;
    QString error;
    // Besides the result, the error text must stay empty, since callers read it as the reason for
    // a failure.
    QCOMPARE(CQueueFile::Load(path, queue, error), CQueueFile::LoadResult::loaded);
    QCOMPARE(error, QString());
    QCOMPARE(Describe(queue), expected);
}

void TestQueueFile::missingFileIsNotFoundAndLogsOnlyThat()
{
    CLoggedApp logged;
    // The test means something only if the fresh data folder has no queue file yet.
    QVERIFY(!QFile::exists(logged.QueuePath()));
    logged.f.app->Queue().LoadQueue();
    // A first start is not a fault, so both lines are "Info:" and no "ERROR:" may appear.
    QCOMPARE(logged.TakeLogLines(), QStringList({QStringLiteral("Info:\tLoading the queue."),
                                                 QStringLiteral("Info:\tNo queue found.")}));
    QVERIFY(logged.f.app->Queue().Files().empty());
}

// The corpus of damaged files: what each holds, the archive error it must end in, and the
// records read completely before the fault, which stay queued.
void TestQueueFile::damagedFileKeepsCompleteRecordsAndLogs_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QStringList>("kept");

    // The %1 stays in the column; the path of the queue file is known only once the test has made
    // its data folder, and is filled in there.
    const QString endOfFile = QStringLiteral("Attempted to access %1 past its end.");
    const QString badClass = QStringLiteral("%1 contained an unexpected object.");
    const QString badSchema = QStringLiteral("%1 contains an incorrect schema.");
    const QString badIndex = QStringLiteral("%1 has a bad format.");
    const QByteArray one = Hex("0100");
    const QByteArray two = Hex("0200");
    const QByteArray firstRecord = ClassDefinition + BodyA;
    const QByteArray nameAt = ClassDefinition + Hex("00000000 00000000"); // a name prefix follows
    // Fills up with zero bytes to a file of exactly 100, so there is something to read after the
    // false length. The argument must not be longer than 100 bytes.
    const auto padTo100 = [](QByteArray bytes) { return bytes + QByteArray(100 - bytes.size(), '\0'); };

    // Ends too early
    QTest::newRow("0 bytes") << QByteArray() << endOfFile << QStringList();
    QTest::newRow("half a count") << Hex("01") << endOfFile << QStringList();
    QTest::newRow("count without records") << one << endOfFile << QStringList();
    QTest::newRow("six-byte count cut short") << Hex("FFFF 0100") << endOfFile << QStringList();
    QTest::newRow("count 3, records 2") << Hex("0300") + firstRecord + ClassReference + BodyB << endOfFile
                                        << QStringList({DescribedA, DescribedB});
    // The count is a claim, not a fact: over four billion records are announced and one is there.
    // Setting aside memory by this number before reading would fail long before the end of the
    // file is noticed.
    QTest::newRow("count 0xFFFFFFFF, record 1")
        << Hex("FFFF FFFFFFFF") + firstRecord << endOfFile << QStringList({DescribedA});
    QTest::newRow("class name cut short") << one + ClassDefinition.left(12) << endOfFile << QStringList();
    // 63 (0x3F) is the longest class name the loader still goes on to read, so this file ends
    // inside the name. The rows with 64 bytes below show the other side of the limit.
    QTest::newRow("class name of 63 bytes cut short")
        << one + Hex("FFFF 0100 3F00") + "CFile" << endOfFile << QStringList();
    QTest::newRow("class reference cut short")
        << two + firstRecord + Hex("01") << endOfFile << QStringList({DescribedA});
    QTest::newRow("long class reference cut short")
        << two + firstRecord + Hex("FF7F 0100") << endOfFile << QStringList({DescribedA});
    QTest::newRow("second body cut in its path")
        << two + firstRecord + ClassReference + BodyB.left(16) << endOfFile << QStringList({DescribedA});
    // A record counts only when its last byte has been read; with one byte missing, the otherwise
    // complete entry is not kept.
    QTest::newRow("selection byte missing")
        << one + ClassDefinition + BodyA.chopped(1) << endOfFile << QStringList();
    QTest::newRow("text one byte longer than the file")
        << one + nameAt + Hex("06 612E747874") << endOfFile << QStringList();
    // The text would begin at byte 38. In 32 bits, 38 + 0xFFFFFFFE wraps round to 36, which looks
    // as if it lay inside the file. The length has to be compared with the bytes that are left,
    // not added to the position.
    QTest::newRow("text of 0xFFFFFFFE bytes in 100")
        << padTo100(one + nameAt + Hex("FF FFFF FEFFFFFF")) << endOfFile << QStringList();
    // Read as a signed 32-bit number this length is -1, which many Qt functions take to mean "up
    // to the end".
    QTest::newRow("text of 0xFFFFFFFF bytes in 100")
        << padTo100(one + nameAt + Hex("FF FFFF FFFFFFFF")) << endOfFile << QStringList();
    // Here the length counts units of two bytes. Doubled in 32 bits, 0xFFFFFFFE becomes
    // 0xFFFFFFFC, so the multiplication needs a wider type or a check before it.
    QTest::newRow("wide text of 0xFFFFFFFE units in 100")
        << padTo100(one + nameAt + Hex("FF FEFF FF FFFF FEFFFFFF")) << endOfFile << QStringList();
    // Three units need six bytes and five are there. The half unit must not be read, nor the two
    // whole ones kept as a shorter name.
    QTest::newRow("wide text half a unit short")
        << one + nameAt + Hex("FF FEFF 03 6100 6200 63") << endOfFile << QStringList();

    // Another class, or another version of this one
    QTest::newRow("other name of the same length")
        << one + Hex("FFFF 0100 0F00") + "CFileDescriptoX" + BodyA << badClass << QStringList();
    QTest::newRow("other class") << one + Hex("FFFF 0100 0700") + "CObject" + BodyA << badClass
                                 << QStringList();
    QTest::newRow("class name of 64 bytes")
        << one + Hex("FFFF 0100 4000") + QByteArray(64, 'C') + BodyA << badClass << QStringList();
    // The length alone decides; the name is never read.
    QTest::newRow("class name of 64 bytes, file ends there")
        << one + Hex("FFFF 0100 4000") << badClass << QStringList();
    // Both name and schema are wrong, and the name decides which error is reported. The schema is
    // judged only for the right class.
    QTest::newRow("other name and schema 2")
        << one + Hex("FFFF 0200 0700") + "CObject" + BodyA << badClass << QStringList();
    QTest::newRow("schema 2") << one + Hex("FFFF 0200 0F00") + "CFileDescriptor" + BodyA << badSchema
                              << QStringList();
    // Schema 1 alone is accepted; an older number is refused just like a newer one.
    QTest::newRow("schema 0") << one + Hex("FFFF 0000 0F00") + "CFileDescriptor" + BodyA << badSchema
                              << QStringList();

    // Tags that do not belong where they stand
    QTest::newRow("reference before the definition")
        << one + ClassReference + BodyA << badIndex << QStringList();
    // The name and schema are right, yet a class may be defined only once in a file; later records
    // have to refer to it.
    QTest::newRow("second class definition")
        << two + firstRecord + ClassDefinition + BodyB << badIndex << QStringList({DescribedA});
    QTest::newRow("reference to class index 2")
        << two + firstRecord + Hex("0280") + BodyB << badIndex << QStringList({DescribedA});
    // 0x0001 without the top bit means "the object read as number 1". A queue holds no shared
    // objects, so such a tag is refused, as is the null object 0x0000 in the next row.
    QTest::newRow("reference to an earlier object")
        << two + firstRecord + Hex("0100") + BodyB << badIndex << QStringList({DescribedA});
    QTest::newRow("null object") << two + firstRecord + Hex("0000") + BodyB << badIndex
                                 << QStringList({DescribedA});
    // The long form follows the same rule as the short one: without the top bit of the 32-bit tag
    // it names an object, not a class.
    QTest::newRow("long tag of an object")
        << two + firstRecord + Hex("FF7F 01000000") + BodyB << badIndex << QStringList({DescribedA});
    QTest::newRow("long tag of class index 2")
        << two + firstRecord + Hex("FF7F 02000080") + BodyB << badIndex << QStringList({DescribedA});
}

void TestQueueFile::damagedFileKeepsCompleteRecordsAndLogs()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, errorText);
    QFETCH(QStringList, kept);
    CLoggedApp logged;
    WriteAll(logged.QueuePath(), content);

    logged.f.app->Queue().LoadQueue();
    // The inner message is filled in first and already ends in a full stop; the outer text adds
    // its own, so the logged line ends in two.
    QCOMPARE(logged.TakeLogLines(), QStringList({QStringLiteral("Info:\tLoading the queue."),
                                                 QStringLiteral("ERROR:\tUnable to load the queue: %1.")
                                                     .arg(errorText.arg(logged.QueuePath()))}));
    // An error does not empty the queue: the application goes on with the records that came before
    // the fault.
    QCOMPARE(Describe(logged.f.app->Queue().Files()), kept);
    // The loader only reads.
    QCOMPARE(ReadAll(logged.QueuePath()), content);
}

void TestQueueFile::unreadableFileLogsItsFileError_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("errorText");

    QTest::newRow("folder") << true << QStringLiteral("Access to %1 was denied.");
    // Opened without waiting for a writer, and read for what its size says: nothing.
    QTest::newRow("named pipe") << false << QStringLiteral("Attempted to access %1 past its end.");
}

void TestQueueFile::unreadableFileLogsItsFileError()
{
    QFETCH(bool, folder);
    QFETCH(QString, errorText);
    CLoggedApp logged;
    const QByteArray native = QFile::encodeName(logged.QueuePath());
    // The comparison with 0 belongs to mkfifo() alone, as == binds tighter than the conditional.
    // mkpath() returns true on success, mkfifo() returns 0.
    QVERIFY(folder ? QDir().mkpath(logged.QueuePath()) : ::mkfifo(native.constData(), 0600) == 0);

    logged.f.app->Queue().LoadQueue();
    QCOMPARE(logged.TakeLogLines(), QStringList({QStringLiteral("Info:\tLoading the queue."),
                                                 QStringLiteral("ERROR:\tUnable to load the queue: %1.")
                                                     .arg(errorText.arg(logged.QueuePath()))}));
    QVERIFY(logged.f.app->Queue().Files().empty());
}

void TestQueueFile::everyTruncationEndsInEndOfFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.dat"));
    // The first record ends at 2 + 21 + 41 = 64 and the second at 64 + 2 + 41 = 107.
    const qsizetype firstEnd = 2 + ClassDefinition.size() + BodyA.size();
    const qsizetype secondEnd = firstEnd + ClassReference.size() + BodyB.size();
    const QStringList all({DescribedA, DescribedB, DescribedC});
    // Stops one byte short of the full file, which would load. Length 0 is included and must count
    // as damaged, not as a missing or an empty queue.
    for (qsizetype length = 0; length < ThreeRecords.size(); ++length) {
        WriteAll(path, ThreeRecords.left(length));
        CQueueFile::Queue queue;
        QString error;
        QCOMPARE(CQueueFile::Load(path, queue, error), CQueueFile::LoadResult::damaged);
        QCOMPARE(error, EndOfFileText(path));
        // At 106 bytes the second record lacks its selection byte and one record is expected; at
        // 107 there are two.
        const int complete = length >= secondEnd ? 2 : length >= firstEnd ? 1 : 0;
        QCOMPARE(Describe(queue), all.mid(0, complete));
    }
}

void TestQueueFile::corruptedBytesNeverOverreadOrInvent()
{
    // Whatever single byte is wrong, the loader ends cleanly and never reports more
    // records than the file can hold. Under the sanitizer build this also shows that no
    // read leaves the file's bytes.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.dat"));
    // Values at the edges of what a byte can mean here: zero and one, both sides of the sign bit,
    // and the bytes that make up the special lengths and tags.
    const char values[] = {'\x00', '\x01', '\x7F', '\x80', '\xFE', '\xFF'};
    for (qsizetype offset = 0; offset < ThreeRecords.size(); ++offset) {
        for (const char value : values) {
            QByteArray content = ThreeRecords;
            content[offset] = value;
            WriteAll(path, content);
            CQueueFile::Queue queue;
            QString error;
            const CQueueFile::LoadResult result = CQueueFile::Load(path, queue, error);
            // The file is there, so "not found" is wrong in every case. Loaded and damaged are
            // both allowed, because some bytes only change a text or a number, and some
            // replacements equal the byte they replace.
            QVERIFY(result != CQueueFile::LoadResult::notFound);
            // The error text and the result must agree: empty for a loaded file, filled for a
            // damaged one.
            QCOMPARE(error.isEmpty(), result == CQueueFile::LoadResult::loaded);
            // With 0xFF at offset 0, for example, the count becomes 255, and the loader still has
            // to stop after the three records that are there.
            QVERIFY2(queue.size() <= 3, qPrintable(QStringLiteral("offset %1").arg(offset)));
        }
    }
}

// ---- Saving safely ----

void TestQueueFile::failedSaveLeavesPreviousFileWhole_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QString>("errorText");

    // write() stores part of the file and then fails, as on a full disk.
    QTest::newRow("file size limit half-way")
        << Obstacle::fileSizeLimit << QStringLiteral("Disk full while accessing %1.");
    QTest::newRow("temporary file cannot be created")
        << Obstacle::temporaryNameIsFolder << QStringLiteral("Access to %1 was denied.");
    QTest::newRow("queue file cannot be replaced")
        << Obstacle::queueFileIsFolder << QStringLiteral("Access to %1 was denied.");
}

void TestQueueFile::failedSaveLeavesPreviousFileWhole()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, errorText);
    CLoggedApp logged;
    CQbexApp& app = *logged.f.app;
    // The pointer only refers to the entry; the queue owns it.
    CFileDescriptor* file = logged.f.Queue(QStringLiteral("one.txt"), "12345");
    logged.f.Queue(QStringLiteral("two.txt"), "678");
    app.Queue().Saver().WaitUntilWritten(); // the saves that queueing asked for, before any obstacle
    // Large enough that the size limit stops the write in its middle, not before it.
    file->m_strInfo = QString(200000, QLatin1Char('i'));
    if (obstacle == Obstacle::temporaryNameIsFolder)
        QVERIFY(QDir().mkpath(logged.QueuePath() + QLatin1String(".tmp")));
    // The file has to go first, since a folder cannot be made under its name. A file cannot be
    // renamed over a folder, so the save fails at its last step; the folder inside lets the
    // snapshot show that the contents were not cleared away.
    if (obstacle == Obstacle::queueFileIsFolder) {
        QVERIFY(QFile::remove(logged.QueuePath()));
        QVERIFY(QDir().mkpath(logged.QueuePath() + QLatin1String("/inside")));
    }
    // Taken after the obstacle is in place, so that the obstacle belongs to what must be unchanged
    // afterwards.
    const QMap<QString, QByteArray> before = Snapshot(logged.f.home.DataFolder());
    const QStringList queueBefore = Describe(app.Queue().Files());
    logged.TakeLogLines();

    if (obstacle == Obstacle::fileSizeLimit) {
        // The limit lasts as long as this object, so only the save runs under it. 100000 bytes is
        // less than the 200000 of the info text alone.
        const CFileSizeLimit limit(100000);
        app.Queue().SaveQueue();
    } else {
        app.Queue().SaveQueue();
    }

    // The message names the queue file even where the temporary file was the one that failed, as
    // the user knows only the former.
    QCOMPARE(logged.TakeLogLines(), QStringList({QStringLiteral("Info:\tSaving the queue."),
                                                 QStringLiteral("ERROR:\tUnable to save the queue: %1.")
                                                     .arg(errorText.arg(logged.QueuePath()))}));
    // The folder holds exactly what it held, the previous queue file byte for byte.
    QCOMPARE(Snapshot(logged.f.home.DataFolder()), before);
    QCOMPARE(Describe(app.Queue().Files()), queueBefore);
}

void TestQueueFile::fullDiskLeavesPreviousFileWhole()
{
    QTemporaryDir dir;
    // Declared after dir and therefore destroyed before it, so the small file system is gone when
    // the folder beneath is removed.
    const CSmallFileSystem disk(dir.path(), 64 * 1024);
    if (!disk.IsMounted())
        QSKIP("mounting a small file system needs root");
    const QString path = dir.filePath(QStringLiteral("queue.dat"));
    QString error;
    QVERIFY(CQueueFile::Save(path, WorkedExampleQueue(), error));

    CQueueFile::Queue queue = WorkedExampleQueue();
    // More than three times the 64 KiB of the disk, while the first save needed just 64 bytes.
    queue.front()->m_strInfo = QString(200000, QLatin1Char('i'));
    QVERIFY(!CQueueFile::Save(path, queue, error));
    QCOMPARE(error, QStringLiteral("Disk full while accessing %1.").arg(path));
    QCOMPARE(ReadAll(path), Hex("0100") + ClassDefinition + BodyA);
    // A temporary file left behind would go on filling the disk and stand in the way of the next
    // save.
    QVERIFY(!QFile::exists(path + QLatin1String(".tmp")));
}

void TestQueueFile::saveWhileAnotherProcessSavesIsSharingViolation()
{
    CLoggedApp logged;
    CQbexApp& app = *logged.f.app;
    logged.f.Queue(QStringLiteral("one.txt"), "12345");
    logged.f.Queue(QStringLiteral("two.txt"), "678");
    app.Queue().Saver().WaitUntilWritten(); // the saves that queueing asked for
    const QByteArray saved = ReadAll(logged.QueuePath());
    logged.TakeLogLines();

    CLockHolder other(logged.QueuePath() + QLatin1String(".lock"));
    QVERIFY(other.IsLocked());
    // Makes the queue in memory differ from the file. Without a change, a save that wrongly went
    // through could leave the same bytes and pass the comparison below.
    app.Queue().SetFileSelected(app.Queue().Files().front().get(), true);
    app.Queue().SaveQueue();
    QCOMPARE(logged.TakeLogLines(),
             QStringList({QStringLiteral("Info:\tSaving the queue."),
                          QStringLiteral("ERROR:\tUnable to save the queue: "
                                         "Encountered a sharing violation while accessing %1..")
                              .arg(logged.QueuePath())}));
    QCOMPARE(ReadAll(logged.QueuePath()), saved);
    QVERIFY(!QFile::exists(logged.QueuePath() + QLatin1String(".tmp")));

    // Readers are not kept out while another process saves.
    CQueueFile::Queue loaded;
    QString error;
    QCOMPARE(CQueueFile::Load(logged.QueuePath(), loaded, error), CQueueFile::LoadResult::loaded);
    QCOMPARE(loaded.size(), size_t(2));

    // Once the lock is free the same call succeeds and logs no error, so the failed attempt has
    // left nothing behind that blocks the next one.
    other.Release();
    app.Queue().SaveQueue();
    QCOMPARE(logged.TakeLogLines(), QStringList(QStringLiteral("Info:\tSaving the queue.")));
    // Emptied so that what is checked next can come only from the second load.
    loaded.clear();
    QCOMPARE(CQueueFile::Load(logged.QueuePath(), loaded, error), CQueueFile::LoadResult::loaded);
    // The selection made before the refused save was kept in memory and reaches the file with this
    // one.
    QVERIFY(loaded.front()->m_bSelected);
}

void TestQueueFile::queueSurvivesRestart()
{
    CLoggedApp logged;
    CFileDescriptor* first = logged.f.Queue(QStringLiteral("one.txt"), "12345");
    // A name outside ASCII, so that the round trip also passes through the text encoding.
    logged.f.Queue(QString::fromUtf8("zw\xC3\xB6lf.txt"), "678");
    first->m_nState = statePartial;
    first->m_nFileId = 17;
    first->m_nUploaded = 2;
    first->m_strInfo = QStringLiteral("half");
    logged.f.app->Queue().SetFileSelected(first, true);
    logged.f.app->Queue().SaveQueue();
    const QStringList before = Describe(logged.f.app->Queue().Files());
    // Has to happen before the application is destroyed, because the log's callback looks into it.
    theLogger.Close();

    // The old application is gone before the new one is made on the same data folder, as in a real
    // restart; two would otherwise share one queue file.
    logged.f.app.reset();
    logged.f.app =
        std::make_unique<CQbexApp>(logged.f.ui, std::make_unique<CFakeBrowser>(), logged.f.home.DataFolder());
    // The setting is made again on the new application; TakeLogLines() then opens the log anew and
    // drops what was logged so far.
    logged.f.app->Config().m_bEnableLogging.SetNumber(1);
    logged.TakeLogLines();
    logged.f.app->Queue().LoadQueue();
    QCOMPARE(Describe(logged.f.app->Queue().Files()), before);
    // 5 + 3 bytes: the total must be rebuilt from the loaded entries.
    QCOMPARE(logged.f.app->Queue().TotalSize(), quint64(8));
    QCOMPARE(logged.TakeLogLines(), QStringList(QStringLiteral("Info:\tLoading the queue.")));
}

// A name may begin with U+FEFF; it is a character of the name, not a byte-order mark to
// drop: the entry loads as it was saved, and saves again to the same bytes.
void TestQueueFile::keepsALeadingByteOrderMarkOfATextAsACharacter()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.dat"));
    const QString name = QStringLiteral("\uFEFFa.txt");
    CQueueFile::Queue queue;
    queue.push_back(std::make_unique<CFileDescriptor>(name, QStringLiteral("/tmp/") + name, 5));
    QString error;
    QVERIFY(CQueueFile::Save(path, queue, error));
    const QByteArray saved = ReadAll(path);
    // The mark takes three bytes and "a.txt" five, hence the length 8. The literal is split
    // because the "a" would otherwise be read as one more digit of the escape before it.
    QVERIFY(saved.contains("\x08\xEF\xBB\xBF"
                           "a.txt"));

    CQueueFile::Queue loaded;
    QCOMPARE(CQueueFile::Load(path, loaded, error), CQueueFile::LoadResult::loaded);
    QCOMPARE(loaded.front()->m_strName, name);
    QCOMPARE(loaded.front()->m_strPath, QStringLiteral("/tmp/") + name);
    // Saving what was loaded shows that nothing was lost or added on the way, even where the text
    // looks alike on the screen.
    QVERIFY(CQueueFile::Save(path, loaded, error));
    QCOMPARE(ReadAll(path), saved);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestQueueFile)
#include "tst_queuefile.moc"
