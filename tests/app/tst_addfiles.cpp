// Adding files and folders to the queue over real temporary folders: duplicates and
// their messages, the question for large folders, the walk through nested folders,
// files that cannot be read, names that are not text, and additions that arrive while
// the queue is busy.
#include "app/CQbexApp.h"
#include "common/CAppFixture.h"
#include "common/CFakeBrowser.h"
#include "common/CRawNames.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "log/CLogger.h"
#include "queue/CQueueFile.h"
#include "queue/CUploadQueue.h"
#include "queue/PlatformFile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <numeric>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The application object inside the modal run of a substitute window, with a folder of
// files to add. Paths in the tests are relative to that folder.
class CAddFixture final : public CAppFixture
{
public:
    [[nodiscard]] QString Path(const QString& relative) const
    {
        // An empty relative path names the folder itself, without a slash at its end.
        return relative.isEmpty() ? root.path() : root.path() + QLatin1Char('/') + relative;
    }
    [[nodiscard]] QStringList Paths(const QStringList& relatives) const
    {
        QStringList paths;
        for (const QString& relative : relatives)
            paths << Path(relative);
        return paths;
    }

    // Builds the folder from specs such as "d/a.txt" (a file whose content is its own
    // name, so every file has a known size of its own), "dir:e" (an empty folder),
    // "socket:s", "fifo:p" and "link:name->target".
    void Create(const QStringList& specs) const
    {
        // Specs are carried out in order, and only plain files and "dir:" make missing parent
        // folders. A socket, pipe or link in a sub-folder must therefore come after something that
        // creates the folder, as "socket:d/s" comes after "d/x".
        for (const QString& spec : specs) {
            const QString kind = spec.section(u':', 0, 0);
            // Everything after the first colon. For "link:data->Data" this is "data->Data", which
            // makes a link named data that points to Data. The target is stored as written, so a
            // relative one is resolved from the link's own folder.
            const QString rest = spec.section(u':', 1);
            if (!spec.contains(u':'))
                WriteFile(spec);
            else if (kind == QLatin1String("dir"))
                QVERIFY(QDir().mkpath(Path(rest)));
            else if (kind == QLatin1String("socket"))
                MakeSocket(Path(rest));
            else if (kind == QLatin1String("fifo"))
                QCOMPARE(::mkfifo(QFile::encodeName(Path(rest)).constData(), 0644), 0);
            else if (kind == QLatin1String("link"))
                QVERIFY(QFile::link(rest.section(QLatin1String("->"), 1),
                                    Path(rest.section(QLatin1String("->"), 0, 0))));
        }
    }

    void WriteFile(const QString& relative, const QByteArray& content = {}) const
    {
        // Makes the parent folders first, since opening a file for writing does not create them.
        QDir().mkpath(QFileInfo(Path(relative)).absolutePath());
        QFile file(Path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Null and empty differ here: the default argument is null and writes the name itself, so
        // "d/a.txt" holds 7 bytes, while an empty array that is not null would leave an empty
        // file.
        file.write(content.isNull() ? relative.toUtf8() : content);
    }

    // The same with names given as bytes, as a program that writes Latin-1 names would
    // make them: "d/" is a folder, "socket:s" a socket, anything else a file whose
    // content is its name.
    void CreateRaw(const QList<QByteArray>& specs)
    {
        for (const QByteArray& spec : specs) {
            // 7 is the length of "socket:". The rest passes through text on its way to MakeSocket,
            // so a socket's name has to be ASCII to reach the disk with the bytes given here; only
            // folders and files take other bytes.
            if (spec.startsWith("socket:"))
                MakeSocket(Path(QString::fromLatin1(spec.mid(7))));
            else if (spec.endsWith('/'))
                QVERIFY(rawNames.MakeFolder(spec));
            else
                QVERIFY(rawNames.MakeFile(spec));
        }
    }

    // The paths as an argument or a drop hands them over, from names given as bytes.
    [[nodiscard]] QStringList PathTexts(const QList<QByteArray>& relatives) const
    {
        QStringList paths;
        // The path is joined as bytes and turned into text as a whole, so that a byte that is not
        // valid text reaches PathText unchanged.
        for (const QByteArray& relative : relatives)
            paths << PlatformFile::PathText(QFile::encodeName(root.path()) + '/' + relative);
        return paths;
    }

    // The texts of the log's error lines, the folder written %ROOT%.
    [[nodiscard]] QStringList LoggedErrors() const
    {
        QFile log(home.DataFolder() + QLatin1String("/applog.txt"));
        // A missing log gives an entry of its own, so that it cannot pass for a log without errors
        // in a row that expects none.
        if (!log.open(QIODevice::ReadOnly))
            return {QStringLiteral("no log")};
        QStringList errors;
        for (const QByteArray& line : log.readAll().split('\n')) {
            // The marker is 8 characters long with its two tabs, so the message starts at at + 8.
            // The line feed went with the split, and chopped(1) takes off the one character left
            // between the message and it. Lines without the marker are passed over.
            const qsizetype at = line.indexOf("\tERROR:\t");
            if (at >= 0)
                errors << QString::fromUtf8(line.mid(at + 8).chopped(1))
                              .replace(root.path(), QLatin1String("%ROOT%"));
        }
        return errors;
    }

    // A socket file stays behind when its socket is closed; opening it fails, also for root.
    static void MakeSocket(const QString& path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        // Strictly less, because sun_path also needs room for the terminating zero. A temporary
        // folder with a very long path fails here instead of giving a cut name.
        QVERIFY(size_t(native.size()) < sizeof(address.sun_path));
        qstrcpy(address.sun_path, native.constData());
        const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::close(fd);
        // Checked only after the close, because a failing QCOMPARE returns at once and would leave
        // the descriptor open.
        QCOMPARE(bound, 0);
    }

    // The queue's paths, relative to the folder where they lie in it.
    [[nodiscard]] QStringList Queued() const
    {
        QStringList paths;
        // Follows the queue's own order, so tests can compare positions as well as contents. A
        // path outside the folder would show up with a leading "../".
        for (const auto& file : app->Queue().Files())
            paths << QDir(root.path()).relativeFilePath(file->m_strPath);
        return paths;
    }

    // Messages as "info:", "question:" or "error:" and the text, the folder written %ROOT%.
    [[nodiscard]] QStringList Messages() const
    {
        QStringList messages;
        for (const CTestUi::Message& message : ui.m_messages) {
            const QString kind = message.icon == MessageIcon::information ? QStringLiteral("info:")
                                 : message.icon == MessageIcon::question  ? QStringLiteral("question:")
                                                                          : QStringLiteral("error:");
            // A question must offer Yes and No, and no other message may. A box that breaks this
            // gets the prefix "wrong buttons:", so the comparison of texts fails without a check
            // of its own in each test.
            const bool buttonsFit =
                (message.icon == MessageIcon::question) == (message.buttons == MessageButtons::yesNo);
            messages << (buttonsFit ? kind : QStringLiteral("wrong buttons:")) +
                            QString(message.text).replace(root.path(), QLatin1String("%ROOT%"));
        }
        return messages;
    }

    [[nodiscard]] quint64 SumOfSizes() const
    {
        // Adds the sizes up afresh, to be held against the total that the queue reports. The start
        // value is a quint64 because accumulate sums in the type of its start value, and an int
        // would cut large sums.
        return std::accumulate(app->Queue().Files().cbegin(), app->Queue().Files().cend(), quint64(0),
                               [](quint64 sum, const auto& file) { return sum + file->m_nSize; });
    }

    // The paths the queue file holds once what was asked for is written.
    [[nodiscard]] QStringList SavedPaths() const
    {
        // Without this wait the file could still hold an earlier state of the queue, and the
        // comparison would depend on timing.
        app->Queue().Saver().WaitUntilWritten();
        CQueueFile::Queue saved;
        QString error;
        // A failed load returns its reason as the only entry, so the comparison in the test fails
        // and shows it.
        if (CQueueFile::Load(app->QueueFile(), saved, error) != CQueueFile::LoadResult::loaded)
            return {QStringLiteral("unreadable queue file: ") + error};
        QStringList paths;
        for (const auto& file : saved)
            paths << QDir(root.path()).relativeFilePath(file->m_strPath);
        return paths;
    }

    // Answers every request of a running upload with success until the queue is sent;
    // returns the names announced with SET_FILE_INIT.
    QStringList AnswerUntilDone(const std::function<void()>& afterFirstAnswer = {})
    {
        QStringList announced;
        bool first = true;
        // Ends when the upload is over, but also when no request is waiting, so an upload that
        // stalls cannot keep the loop running; the caller then sees that IsUploading is still
        // true.
        while (app->IsUploading() && browser->m_unanswered > 0) {
            if (browser->LastCommand() == QLatin1String("SET_FILE_INIT")) {
                announced << QString::fromUtf8(browser->LastField("filename"));
                // Every file gets the same id, as these tests do not tell files apart by it.
                browser->Succeed(QStringLiteral("SET_FILE_INIT"),
                                 {{QStringLiteral("fileid"), QStringLiteral("7")}});
            } else {
                browser->Succeed(QStringLiteral("SET_FILE_SEND"));
            }
            // The exchange makes the callback run once, after the first answer has been handled.
            // Files it adds join the queue between two steps of the run, and the requests for them
            // are answered by later rounds of this loop.
            if (std::exchange(first, false) && afterFirstAnswer)
                afterFirstAnswer();
        }
        return announced;
    }

    QTemporaryDir root;
    // Declared after root because its initialiser asks for root's path, and members are built in
    // the order of their declaration.
    CRawNames rawNames{QFile::encodeName(root.path())};
};

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

// Numbers are padded to two digits, so Numbered("d", 16) runs from d/f01 to d/f16. Up to 99 the
// order as text is then the order by number, and a sorted result can be compared with the list
// directly.
QStringList Numbered(const QString& folder, int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << QStringLiteral("%1/f%2").arg(folder).arg(i, 2, 10, QLatin1Char('0'));
    return names;
}

// Must be large enough that AddFiles lets events run before the last file is in. Otherwise no
// snapshot shows a partly filled queue and the test that uses it fails.
constexpr int LargeFolderFiles = 2000;

// Fits only a folder named d with exactly 16 files, the smallest number that raises the question.
const QString Question16 = QStringLiteral("question:The folder '%ROOT%/d' holds 16 files. Add all 16 files?");
// The design's texts, and below them the duplicates (relative to the folder), one a line.
QString Duplicates(const QString& text, const QStringList& paths)
{
    // The prefix in the text passed in is the one Messages() writes, so the result can be compared
    // with its entries as it is. A blank line parts the sentence from the paths.
    QStringList lines;
    for (const QString& path : paths)
        lines << QStringLiteral("%ROOT%/") + path;
    return text + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
}
// Expected when a list consists of one path and that path is queued already. One duplicate among
// several paths is passed over in silence, and from two on the text of SomeDuplicates is expected.
QString OneDuplicate(const QString& path)
{
    return Duplicates(
        QStringLiteral("info:The file already exists in the list and has not been added again."), {path});
}
QString SomeDuplicates(const QStringList& paths)
{
    return Duplicates(
        QStringLiteral("info:Some files already exist in the list and have not been added again."), paths);
}

} // namespace

// Each test builds a CAddFixture of its own, fills its folder and does its work inside Run, so no
// queue, message or file carries over from one test or row to the next.
class TestAddFiles final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addsFilesAndFolders_data();
    void addsFilesAndFolders();
    void keepsTheOrderOfTheList();
    void addsAFoldersFilesInNaturalOrderFoldersFirst_data();
    void addsAFoldersFilesInNaturalOrderFoldersFirst();
    void takesTheSizeAtTheMomentOfAdding();
    void aPathQueuedForAGoneFileIsStillADuplicate();
    void fileRemovedWhileAQuestionIsOpenIsNoLongerADuplicate();
    void filesAddedWhileAQuestionIsOpenCountAsQueued();
    void manyUnreadableFilesAreListedInOneBoxOfBoundedLength();
    void largeFolderLetsEventsThroughWithTheQueueConsistent();
    void filesAddedDuringAnUploadAreSentInTheSameRun();
    void namesThatAreNotTextAreReportedNotDropped_data();
    void namesThatAreNotTextAreReportedNotDropped();
    void nameShownDecodedIsReportedNotDropped();
};

void TestAddFiles::addsFilesAndFolders_data()
{
    QTest::addColumn<QStringList>("files");  // what the folder holds (see Create)
    QTest::addColumn<QStringList>("queued"); // added before, messages forgotten
    QTest::addColumn<QStringList>("add");    // the list handed to AddFiles
    // Replies to the questions in the order they are asked. The test checks that none is left, so
    // a row must not list more answers than it expects questions.
    QTest::addColumn<QList<MessageResult>>("answers");
    QTest::addColumn<QStringList>("added");    // the new entries, in any order
    QTest::addColumn<QStringList>("messages"); // in order

    const QList<MessageResult> none;
    const QList<MessageResult> yes{MessageResult::yes};
    QStringList sixteen = Numbered("d", 16);

    QTest::newRow("one new file") << QStringList{"a"} << QStringList{} << QStringList{"a"} << none
                                  << QStringList{"a"} << QStringList{};
    QTest::newRow("one duplicate alone") << QStringList{"a"} << QStringList{"a"} << QStringList{"a"} << none
                                         << QStringList{} << QStringList{OneDuplicate("a")};
    // The smallest step up from the row before: with other paths in the list, a single duplicate
    // no longer brings a message, though it is still not added.
    QTest::newRow("one duplicate among several")
        << QStringList{"a", "b", "c"} << QStringList{"a"} << QStringList{"a", "b", "c"} << none
        << QStringList{"b", "c"} << QStringList{};
    QTest::newRow("two duplicates among three")
        << QStringList{"a", "b", "c"} << QStringList{"a", "b"} << QStringList{"a", "b", "c"} << none
        << QStringList{"c"} << QStringList{SomeDuplicates({"a", "b"})};
    // Handed over as b, a, and the message names them in that order, not in the order of the
    // queue.
    QTest::newRow("two duplicates alone")
        << QStringList{"a", "b"} << QStringList{"a", "b"} << QStringList{"b", "a"} << none << QStringList{}
        << QStringList{SomeDuplicates({"b", "a"})};
    // The second a meets the first, which has just been queued. That is one duplicate among two
    // paths, so nothing is said.
    QTest::newRow("the same path twice in one list")
        << QStringList{"a"} << QStringList{} << QStringList{"a", "a"} << none << QStringList{"a"}
        << QStringList{};
    // One more repetition makes two duplicates, which is enough for the message. The path is
    // listed once for each time it was refused, so a appears twice.
    QTest::newRow("the same path three times in one list")
        << QStringList{"a"} << QStringList{} << QStringList{"a", "a", "a"} << none << QStringList{"a"}
        << QStringList{SomeDuplicates({"a", "a"})};
    // The link lets both spellings reach the same file on a file system that tells case apart.
    // Both are queued, because duplicates are found by the text of the path and not by the file
    // behind it.
    QTest::newRow("case-changed path is added again")
        << QStringList{"Data/f.txt", "link:data->Data"} << QStringList{"Data/f.txt"}
        << QStringList{"data/f.txt"} << none << QStringList{"data/f.txt"} << QStringList{};
    QTest::newRow("empty list") << QStringList{"a"} << QStringList{} << QStringList{} << none << QStringList{}
                                << QStringList{};
    QTest::newRow("missing path skipped silently")
        << QStringList{"a"} << QStringList{} << QStringList{"missing", "a"} << none << QStringList{"a"}
        << QStringList{};
    // The link exists but its target does not; it is treated like a path that is missing.
    QTest::newRow("dangling link skipped silently")
        << QStringList{"link:l->nowhere"} << QStringList{} << QStringList{"l"} << none << QStringList{}
        << QStringList{};

    // This row and the next two mark the threshold: 15 files go in without a question, 16 raise
    // it.
    QTest::newRow("folder of 15 files: no question") << Numbered("d", 15) << QStringList{} << QStringList{"d"}
                                                     << none << Numbered("d", 15) << QStringList{};
    QTest::newRow("folder of 16 files: question, Yes")
        << sixteen << QStringList{} << QStringList{"d"} << yes << sixteen << QStringList{Question16};
    QTest::newRow("folder of 16 files: question, No")
        << sixteen << QStringList{} << QStringList{"d"} << QList<MessageResult>{MessageResult::no}
        << QStringList{} << QStringList{Question16};
    // Each large folder is asked about by itself, and a No skips only that folder: nothing of d1
    // is queued, while all 17 files of d2 are.
    QTest::newRow("two large folders: No for one, Yes for the other")
        << Numbered("d1", 16) + Numbered("d2", 17) << QStringList{} << QStringList{"d1", "d2"}
        << QList<MessageResult>{MessageResult::no, MessageResult::yes} << Numbered("d2", 17)
        << QStringList{"question:The folder '%ROOT%/d1' holds 16 files. Add all 16 files?",
                       "question:The folder '%ROOT%/d2' holds 17 files. Add all 17 files?"};
    // Ten numbered files and these six make 16, just enough for the question. If hidden files or
    // the deeper levels were not counted, no question would come. The empty folder added in the
    // row below must not count, or the text would say 17.
    const QStringList nested = Numbered("d", 10) + QStringList{"d/.hidden", "d/sub/x1", "d/sub/x2",
                                                               "d/sub/x3",  "d/sub/.h", "d/sub/deeper/y"};
    QTest::newRow("nested folders: every level and hidden files count")
        << nested + QStringList{"dir:d/sub/empty"} << QStringList{} << QStringList{"d"} << yes << nested
        << QStringList{Question16};
    QTest::newRow("nested folders under the threshold")
        << QStringList{"d/x", "d/sub/y", "d/sub/sub2/.z"} << QStringList{} << QStringList{"d"} << none
        << QStringList{"d/x", "d/sub/y", "d/sub/sub2/.z"} << QStringList{};
    QTest::newRow("empty folder") << QStringList{"dir:e"} << QStringList{} << QStringList{"e"} << none
                                  << QStringList{} << QStringList{};
    // A folder's files are judged as a list of their own. Here that list has one path, so the text
    // for a single duplicate is used, as if the file had been named directly.
    QTest::newRow("a folder of one queued file reports its own duplicate")
        << QStringList{"d/x"} << QStringList{"d/x"} << QStringList{"d"} << none << QStringList{}
        << QStringList{OneDuplicate("d/x")};
    // The outer list has one duplicate, a, among its two paths, which stays silent. The list of d
    // has two among three, which is reported. Counted together there would be three, and a would
    // be named too.
    QTest::newRow("a folder's duplicates do not count for the outer list")
        << QStringList{"a", "d/x", "d/y", "d/z"} << QStringList{"a", "d/x", "d/y"} << QStringList{"a", "d"}
        << none << QStringList{"d/z"} << QStringList{SomeDuplicates({"d/x", "d/y"})};
    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve << QStringLiteral("f%1").arg(i);
    // A message names at most ten paths and gives the rest as a number: 12 duplicates leave 2 to
    // count.
    QStringList tenListed = twelve.mid(0, 10);
    QTest::newRow("twelve duplicates: ten named, the rest counted")
        << twelve << twelve << twelve << none << QStringList{}
        << QStringList{SomeDuplicates(tenListed) + QStringLiteral("\n... and 2 more.")};
    // Both links lead back to d itself, one from inside sub and one from d. The walk must end, and
    // each file must be queued once and only under its direct path.
    QTest::newRow("a link loop in a folder ends")
        << QStringList{"d/a", "d/sub/b", "link:d/sub/loop->..", "link:d/self->."} << QStringList{}
        << QStringList{"d"} << none << QStringList{"d/a", "d/sub/b"} << QStringList{};

    // A file that cannot be read does not end the list: b comes after the socket and is still
    // added.
    QTest::newRow("unreadable file in the middle of a list")
        << QStringList{"a", "socket:s", "b"} << QStringList{} << QStringList{"a", "s", "b"} << none
        << QStringList{"a", "b"}
        << QStringList{"error:Encountered a hardware I/O error while accessing %ROOT%/s."};
    // Opening a pipe for reading normally blocks until something opens it for writing, which never
    // happens here, so a plain open would hang the test. The expected text also differs from the
    // one for a socket.
    QTest::newRow("a named pipe is refused without waiting for a writer")
        << QStringList{"a", "fifo:p", "b"} << QStringList{} << QStringList{"a", "p", "b"} << none
        << QStringList{"a", "b"} << QStringList{"error:Access to %ROOT%/p was denied."};
    // The failure inside the folder is still reported at the end, while a, one duplicate among the
    // two outer paths, adds nothing to the message.
    QTest::newRow("an unreadable file in a folder, then a duplicate")
        << QStringList{"a", "d/x", "socket:d/s"} << QStringList{"a"} << QStringList{"d", "a"} << none
        << QStringList{"d/x"}
        << QStringList{"error:Encountered a hardware I/O error while accessing %ROOT%/d/s."};
    // Failures are collected over the whole call and shown together, one to a line, instead of one
    // box for each file.
    QTest::newRow("two unreadable files: one box")
        << QStringList{"socket:s1", "a", "socket:s2"} << QStringList{} << QStringList{"s1", "a", "s2"} << none
        << QStringList{"a"}
        << QStringList{"error:Encountered a hardware I/O error while accessing %ROOT%/s1.\n"
                       "Encountered a hardware I/O error while accessing %ROOT%/s2."};
}

void TestAddFiles::addsFilesAndFolders()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, queued);
    QFETCH(QStringList, add);
    QFETCH(QList<MessageResult>, answers);
    QFETCH(QStringList, added);
    QFETCH(QStringList, messages);

    CAddFixture f;
    f.Create(files);
    // A failed check inside the lambda leaves only the lambda; the test is marked as failed, but
    // what follows Run is still carried out.
    f.Run([&] {
        f.app->AddFiles(f.Paths(queued));
        const QStringList before = f.Queued();
        // Makes sure the preparation worked: had a path been refused here, the results below would
        // mean something else.
        QCOMPARE(before.size(), queued.size());
        // Messages are forgotten and answers set only now, so that neither mixes the preparation
        // with the call under test.
        f.ui.m_messages.clear();
        f.ui.m_answers = answers;
        const int refreshes = f.ui.m_window->m_refreshCount;

        f.app->AddFiles(f.Paths(add));

        const QStringList after = f.Queued();
        // New entries go to the end; what was queued before keeps its place.
        QCOMPARE(after.mid(0, before.size()), before);
        QStringList got = after.mid(before.size());
        // The walk's order is the file system's; the depth-first order within it is not checked here.
        if (got.size() > 1)
            std::sort(got.begin(), got.end());
        QCOMPARE(got, Sorted(added));
        QCOMPARE(f.Messages(), messages);
        // An answer left over means that an expected question was never asked.
        QVERIFY(f.ui.m_answers.isEmpty());

        // Every new entry describes its file as it was when added, and nothing more.
        for (const auto& file : f.app->Queue().Files()) {
            QCOMPARE(file->m_nSize, quint64(QFileInfo(file->m_strPath).size()));
            QCOMPARE(file->m_strName, QFileInfo(file->m_strPath).fileName());
            QVERIFY(QFileInfo(file->m_strPath).isAbsolute());
            QCOMPARE(file->m_nState, qint32(stateNew));
            QCOMPARE(file->m_nUploaded, quint64(0));
            QCOMPARE(file->m_nFileId, 0);
            QVERIFY(file->m_strInfo.isEmpty());
        }
        // Queue, totals, queue file and window agree at the end.
        QCOMPARE(f.app->Queue().TotalSize(), f.SumOfSizes());
        // Compares in the queue's order, so the file must hold the same paths in the same sequence
        // as the window's list.
        QCOMPARE(f.SavedPaths(), after);
        QVERIFY(f.ui.m_window->m_refreshCount > refreshes);
    });
}

void TestAddFiles::keepsTheOrderOfTheList()
{
    CAddFixture f;
    // The names are not in alphabetical order, so a list that was sorted on the way in would show.
    // Only the contents of folders are sorted; files named one by one stay as the user gave them.
    f.Create({"x", "c", "a", "b"});
    f.Run([&] {
        f.app->AddFiles(f.Paths({"x"}));
        f.app->AddFiles(f.Paths({"c", "a", "b"}));
        QCOMPARE(f.Queued(), (QStringList{"x", "c", "a", "b"}));
    });
}

// files: what the folder d holds; added: the queue's new entries in their order.
void TestAddFiles::addsAFoldersFilesInNaturalOrderFoldersFirst_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("added");

    // Compared as plain text, photo_10, photo_100 and photo_11 would all come before photo_6.
    QTest::newRow("numbers by their value")
        << QStringList{"d/photo_11", "d/photo_6", "d/photo_9", "d/photo_100", "d/photo_10"}
        << QStringList{"d/photo_6", "d/photo_9", "d/photo_10", "d/photo_11", "d/photo_100"};
    // By character code the capitals would come first, giving A, C, a2, b; the expected order puts
    // C after b.
    QTest::newRow("letter case does not part names")
        << QStringList{"d/b.txt", "d/A.txt", "d/a2.txt", "d/C.txt"}
        << QStringList{"d/A.txt", "d/a2.txt", "d/b.txt", "d/C.txt"};
    // In d the folders come before a.txt and z.txt, and sub9 before sub10 by number. Within sub9
    // the same rule holds again: inner is walked first, then b and y follow.
    QTest::newRow("sub-folders first, each walked at once, at every level")
        << QStringList{"d/z.txt", "d/a.txt", "d/sub10/x", "d/sub9/y", "d/sub9/inner/w", "d/sub9/b"}
        << QStringList{"d/sub9/inner/w", "d/sub9/b", "d/sub9/y", "d/sub10/x", "d/a.txt", "d/z.txt"};
}

void TestAddFiles::addsAFoldersFilesInNaturalOrderFoldersFirst()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, added);
    CAddFixture f;
    f.Create(files);
    f.Run([&] {
        f.app->AddFiles(f.Paths({"d"}));
        // Compared without sorting, since the order is what this test is about. The rows stay far
        // below 16 files, so no question comes up.
        QCOMPARE(f.Queued(), added);
    });
}

void TestAddFiles::takesTheSizeAtTheMomentOfAdding()
{
    CAddFixture f;
    f.WriteFile("grows", QByteArray(5, 'x'));
    f.Run([&] {
        f.app->AddFiles(f.Paths({"grows"}));
        // The file grows from 5 to 12 bytes after it was queued. Entry and total must both stay at
        // 5; if only one of them followed the file, the two would no longer agree.
        f.WriteFile("grows", QByteArray(12, 'x'));
        QCOMPARE(f.app->Queue().Files().front()->m_nSize, quint64(5));
        QCOMPARE(f.app->Queue().TotalSize(), quint64(5));
    });
}

void TestAddFiles::aPathQueuedForAGoneFileIsStillADuplicate()
{
    CAddFixture f;
    f.Create({"a"});
    f.Run([&] {
        f.app->AddFiles(f.Paths({"a"}));
        QVERIFY(QFile::remove(f.Path("a")));
        // The check for duplicates must come before the look at the disk. The other way round, the
        // file would count as missing and be skipped without the message expected below.
        f.app->AddFiles(f.Paths({"a"}));
        QCOMPARE(f.Queued(), QStringList{"a"});
        QCOMPARE(f.Messages(), QStringList{OneDuplicate("a")});
    });
}

void TestAddFiles::fileRemovedWhileAQuestionIsOpenIsNoLongerADuplicate()
{
    CAddFixture f;
    f.Create(Numbered("d", 16) + QStringList{"x", "y"});
    f.Run([&] {
        f.app->AddFiles(f.Paths({"x", "y"}));
        // Runs while the question about d is open, in the middle of the outer AddFiles. That call
        // must therefore look at the queue as it is when it reaches x, and not at a list of paths
        // gathered at its start.
        f.ui.m_onMessage = [&] {
            f.ui.m_onMessage = nullptr;
            f.app->Queue().RemoveFiles({f.app->Queue().Files().cbegin()}); // x leaves the queue meanwhile
        };
        f.app->AddFiles(f.Paths({"d", "x", "y"}));
        QCOMPARE(f.Messages(), QStringList{Question16});
        const QStringList queued = f.Queued();
        QCOMPARE(queued.count("x"), 1);
        QCOMPARE(queued.count("y"), 1);
        // y stays, 16 files come from d and x is added anew: 1 + 16 + 1 = 18. y is the only
        // duplicate among three paths, so no message follows the question.
        QCOMPARE(queued.size(), 18);
        QCOMPARE(f.app->Queue().TotalSize(), f.SumOfSizes());
    });
}

void TestAddFiles::filesAddedWhileAQuestionIsOpenCountAsQueued()
{
    CAddFixture f;
    f.Create(Numbered("d", 16) + QStringList{"x", "y"});
    f.Run([&] {
        // Files dropped while the question is open are added at once, by their own call.
        f.ui.m_onMessage = [&] {
            f.ui.m_onMessage = nullptr;
            f.app->AddFiles(f.Paths({"y", "x"}));
        };
        f.app->AddFiles(f.Paths({"x", "d", "y"}));
        const QStringList queued = f.Queued();
        // x is first because the outer call had queued it before it came to d; y is second because
        // the inner call added it while the question was open, ahead of the files of d.
        QCOMPARE(queued.mid(0, 2), (QStringList{"x", "y"}));
        QCOMPARE(queued.count("x"), 1);
        QCOMPARE(queued.count("y"), 1);
        QCOMPARE(queued.size(), 18);
        // The inner call met x as one duplicate among two paths; the outer call met y
        // as one duplicate among three: neither says anything.
        QCOMPARE(f.Messages(), QStringList{Question16});
        QCOMPARE(f.SavedPaths(), queued);
    });
}

void TestAddFiles::manyUnreadableFilesAreListedInOneBoxOfBoundedLength()
{
    CAddFixture f;
    // One readable file first, so the queue ends up with exactly one entry beside the 30 failures.
    QStringList specs{"ok"};
    for (int i = 0; i < 30; ++i)
        specs << QStringLiteral("socket:s%1").arg(i, 2, 10, QLatin1Char('0'));
    f.Create(specs);
    QStringList add{"ok"};
    for (int i = 0; i < 30; ++i)
        add << QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0'));
    f.Run([&] {
        f.app->AddFiles(f.Paths(add));
        QCOMPARE(f.Queued(), QStringList{"ok"});
        QCOMPARE(f.ui.m_messages.size(), 1);
        const QStringList lines = f.ui.m_messages[0].text.split(u'\n');
        // Ten failures are named, from s00 to s09, and the eleventh line counts the other 20.
        // Without such a limit the box would grow with the list.
        QCOMPARE(lines.size(), 11);
        QCOMPARE(lines.first(),
                 QStringLiteral("Encountered a hardware I/O error while accessing %1.").arg(f.Path("s00")));
        QCOMPARE(lines[9],
                 QStringLiteral("Encountered a hardware I/O error while accessing %1.").arg(f.Path("s09")));
        QCOMPARE(lines.last(), QStringLiteral("... and 20 more."));
    });
}

void TestAddFiles::largeFolderLetsEventsThroughWithTheQueueConsistent()
{
    CAddFixture f;
    for (int i = 0; i < LargeFolderFiles; ++i)
        f.WriteFile(QStringLiteral("big/%1").arg(i, 4, 10, QLatin1Char('0')));
    f.Run([&] {
        // Counts the announcements of new rows, which a view relies on to know what the queue
        // holds.
        QSignalSpy appended(&f.app->Queue(), &QAbstractItemModel::rowsInserted);
        // Events that arrive while the folder is added: what they see must add up.
        struct Seen
        {
            qsizetype queued;
            // The total the queue reports, taken at the same moment as the sum worked out from its
            // entries. Each file holds its own 8-character name, so with 500 files queued both
            // should be 4000.
            quint64 total;
            quint64 sum;
            int announced;
        };
        QList<Seen> seen;
        QTimer probe;
        // With an interval of 0 the timer fires whenever events are handled, so each time AddFiles
        // lets them through a snapshot can be taken.
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            // Only records here; the checks come after the run, because a failing QCOMPARE inside
            // this callback would leave just the callback and not the test.
            seen.append({qsizetype(f.app->Queue().Files().size()), f.app->Queue().TotalSize(), f.SumOfSizes(),
                         int(appended.size())});
        });
        probe.start();
        f.app->AddFiles(f.Paths({"big"}));
        probe.stop();
        QCOMPARE(qsizetype(f.app->Queue().Files().size()), qsizetype(LargeFolderFiles));
        // At least one snapshot must lie strictly between an empty and a full queue. Those taken
        // before or after the adding would prove nothing.
        const bool duringAdding = std::any_of(seen.cbegin(), seen.cend(), [](const Seen& s) {
            return s.queued > 0 && s.queued < LargeFolderFiles;
        });
        QVERIFY2(duringAdding, "no event was handled while the files were being added");
        for (const Seen& s : std::as_const(seen)) {
            QCOMPARE(s.total, s.sum);
            // Whatever is queued when an event runs has been announced to the views.
            QVERIFY(s.queued == 0 || s.announced > 0);
        }
    });
}

void TestAddFiles::filesAddedDuringAnUploadAreSentInTheSameRun()
{
    CAddFixture f;
    f.Create({"first", "d/late1", "d/late2", "late3"});
    f.Run([&] {
        f.app->AddFiles(f.Paths({"first"}));
        f.app->StartUpload(QStringLiteral("http://127.0.0.1"));
        // The requests are answered by hand, so the upload is still running here and waits for its
        // first answer.
        QVERIFY(f.app->IsUploading());
        // The files arrive after the first answer, when the list the upload began with has only
        // one entry. The run must look at the queue again before it ends, or it would stop after
        // first.
        const QStringList announced = f.AnswerUntilDone([&] { f.app->AddFiles(f.Paths({"d", "late3"})); });
        QVERIFY(!f.app->IsUploading());
        // Uploads are announced by file name alone, so the files from d appear without their
        // folder. The list is sorted because the order among the late files is not under test.
        QCOMPARE(Sorted(announced), (QStringList{"first", "late1", "late2", "late3"}));
        QCOMPARE(announced.first(), QStringLiteral("first"));
        for (const auto& file : f.app->Queue().Files())
            QCOMPARE(file->m_nState, qint32(stateComplete));
        QCOMPARE(f.app->Queue().TotalSize(), f.SumOfSizes());
    });
}

// files: made with names as bytes (see CreateRaw); add: names as bytes, handed over as
// an argument or a drop hands them; messages and the log's error lines in order.
void TestAddFiles::namesThatAreNotTextAreReportedNotDropped_data()
{
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QList<QByteArray>>("add");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("logged");

    // The message box and the log use different wording for the same event, so each has its own
    // beginning here; the path follows in both.
    const QString message = QStringLiteral("The name of this file cannot be used: %ROOT%/");
    const QString logged =
        QStringLiteral("The name of this file cannot be used, so it was not added: %ROOT%/");
    // The byte E9 is a letter in Latin-1 but is not valid UTF-8 when a full stop follows it. The
    // message writes it as a backslash, x and E9, so the user can see which byte is meant. The
    // files around it are added as usual.
    QTest::newRow("a Latin-1 name in a folder among good ones")
        << QList<QByteArray>{"d/", "d/ok.txt", "d/caf\xE9.txt", "d/z.txt"} << QList<QByteArray>{"d"}
        << QStringList{"d/ok.txt", "d/z.txt"} << QStringList{"error:" + message + "d/caf\\xE9.txt"}
        << QStringList{logged + "d/caf\\xE9.txt"};
    // Nothing below such a folder could have a usable path, so one line stands for the folder, and
    // x and y are not named.
    QTest::newRow("a folder whose name is not text is told once, not walked")
        << QList<QByteArray>{"d/", "d/ok", "d/sub\xE9/", "d/sub\xE9/x", "d/sub\xE9/y"}
        << QList<QByteArray>{"d"} << QStringList{"d/ok"} << QStringList{"error:" + message + "d/sub\\xE9"}
        << QStringList{logged + "d/sub\\xE9"};
    // These three bytes are the valid UTF-8 form of U+FFFD, the sign decoders put in place of bad
    // bytes. Looking for that sign in the decoded name is therefore not enough to call a name
    // unusable; the bytes decide.
    QTest::newRow("U+FFFD itself is a name like any other")
        << QList<QByteArray>{"d/", "d/caf\xEF\xBF\xBD.txt"} << QList<QByteArray>{"d"}
        << QStringList{QString::fromUtf8("d/caf\xEF\xBF\xBD.txt")} << QStringList{} << QStringList{};
    // Both kinds of failure share one box and follow the folder's sorted order, caf, s, x, and not
    // the order in which the files were made. In the log each has its own line, and the I/O error
    // gets a prefix and a second full stop there.
    QTest::newRow("with an unreadable file: one box, in the folder's order")
        << QList<QByteArray>{"d/", "d/a", "d/x\xFF", "socket:d/s", "d/caf\xE9"} << QList<QByteArray>{"d"}
        << QStringList{"d/a"}
        << QStringList{"error:" + message + "d/caf\\xE9\n" +
                       "Encountered a hardware I/O error while accessing %ROOT%/d/s.\n" + message +
                       "d/x\\xFF"}
        << QStringList{logged + "d/caf\\xE9",
                       "File I/O error: Encountered a hardware I/O error while accessing %ROOT%/d/s..",
                       logged + "d/x\\xFF"};
    QTest::newRow("a file given by its name as bytes")
        << QList<QByteArray>{"ok", "caf\xE9.txt"} << QList<QByteArray>{"caf\xE9.txt", "ok"}
        << QStringList{"ok"} << QStringList{"error:" + message + "caf\\xE9.txt"}
        << QStringList{logged + "caf\\xE9.txt"};
    // The folder is refused by its own name although the user named it directly, and the file x in
    // it is not mentioned.
    QTest::newRow("a folder given by its name as bytes")
        << QList<QByteArray>{"d\xE9/", "d\xE9/x"} << QList<QByteArray>{"d\xE9"} << QStringList{}
        << QStringList{"error:" + message + "d\\xE9"} << QStringList{logged + "d\\xE9"};
    // The file does not exist, so its bad name does not matter and it is skipped like any missing
    // path.
    QTest::newRow("gone before it was added: nothing to say, as for any other name")
        << QList<QByteArray>{"ok"} << QList<QByteArray>{"gone\xE9", "ok"} << QStringList{"ok"}
        << QStringList{} << QStringList{};
}

void TestAddFiles::namesThatAreNotTextAreReportedNotDropped()
{
    QFETCH(QList<QByteArray>, files);
    QFETCH(QList<QByteArray>, add);
    QFETCH(QStringList, added);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, logged);

    CAddFixture f;
    f.CreateRaw(files);
    // Logging is switched on before Run, since the comparison at the end reads the errors from the
    // log file.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
              QStringLiteral("Tavrenholt File Upload Utility"))
        .setValue(QStringLiteral("Settings/Enable logging"), 1);
    f.Run([&] {
        f.app->AddFiles(f.PathTexts(add));
        // The queue is sorted before the comparison, so the rows must list their added files in
        // sorted order.
        QCOMPARE(Sorted(f.Queued()), added);
        QCOMPARE(f.Messages(), messages);
        QCOMPARE(f.SavedPaths(), f.Queued());
    });
    f.app.reset(); // closes the log
    QCOMPARE(f.LoggedErrors(), logged);
}

// A file dialog shows a name that is not text with U+FFFD for its bad bytes, and hands
// over that text: the file behind it is told, not taken for one that is gone.
void TestAddFiles::nameShownDecodedIsReportedNotDropped()
{
    CAddFixture f;
    f.CreateRaw({"ok", "caf\xE9.txt"});
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
              QStringLiteral("Tavrenholt File Upload Utility"))
        .setValue(QStringLiteral("Settings/Enable logging"), 1);
    f.Run([&] {
        // No file has this name on disk, so a plain check for existence would skip it in silence.
        // It has to be matched with the file whose name decodes to the same text, and the message
        // then shows the real byte E9 instead of the replacement sign.
        f.app->AddFiles({f.Path(QStringLiteral("caf\uFFFD.txt")), f.Path(QStringLiteral("ok"))});
        QCOMPARE(f.Queued(), QStringList{QStringLiteral("ok")});
        QCOMPARE(f.Messages(), QStringList{QStringLiteral(
                                   "error:The name of this file cannot be used: %ROOT%/caf\\xE9.txt")});
    });
    f.app.reset(); // closes the log
    QCOMPARE(f.LoggedErrors(),
             QStringList{QStringLiteral(
                 "The name of this file cannot be used, so it was not added: %ROOT%/caf\\xE9.txt")});
}

// Runs on a QCoreApplication, so the tests need no display; the window and message boxes are
// substitutes from the fixture.
QTEST_GUILESS_MAIN(TestAddFiles)
#include "tst_addfiles.moc"
