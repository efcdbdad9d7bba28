// The upload queue on its own: moving the selection, choosing the next file, deriving a
// file's state from its counts, the totals after removals, retrying failed files and
// notes. A window refreshes on the queue's changed() signal, so refreshes are counted
// as its emissions.
#include "common/CQueueNotation.h"
#include "queue/CQueueFile.h"
#include "queue/CUploadQueue.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Drives a CUploadQueue over real files in a temporary folder and compares its order, states and
// totals with a short text notation, where a star marks a selected entry and a word after a colon
// its state. Each test builds a CQueueFixture of its own, so nothing carries over between tests.
// Building the queue may itself emit signals, so refreshes are read before the call under test and
// only the difference is checked. Many expected totals are summed afresh from the entries, which
// shows up a kept total that has drifted.
constexpr quint64 FileSize = CQueueNotation::FileSize;

// A queue of real files in a folder of its own, its queue file beside them, with no run
// going on: every change is written at once, as between runs.
class CQueueFixture final
{
public:
    CQueueFixture() : queue(dir.filePath(QStringLiteral("queue.dat")))
    {
        // Both callbacks read the fixture's flags when they are called, so a test can set running
        // or removeCompleted after construction and the queue sees the new value.
        queue.SetRunning([this] { return running; });
        queue.SetRemoveCompleted([this] { return removeCompleted; });
    }

    [[nodiscard]] QString QueueFile() const { return dir.filePath(QStringLiteral("queue.dat")); }
    // What a window refreshes on.
    [[nodiscard]] int Refreshes() const { return int(changes.count()); }

    // A queue from a list such as "A,B*,C"; see CQueueNotation.
    void Build(const QString& spec)
    {
        // Three steps in a fixed order: the files are written first because the descriptors take
        // their sizes from disk, then the queue takes the descriptors, and Apply comes last
        // because it works on entries already in the queue.
        std::vector<std::unique_ptr<CFileDescriptor>> files;
        const QStringList paths = CQueueNotation::WriteFiles(dir.filePath(QStringLiteral("files")), spec);
        for (const QString& path : paths) {
            const QFileInfo info(path);
            files.push_back(std::make_unique<CFileDescriptor>(info.fileName(), path, quint64(info.size())));
        }
        // Ownership passes to the queue here. From now on the tests reach entries through plain
        // pointers.
        queue.Append(std::move(files));
        CQueueNotation::Apply(queue, spec);
    }

    // The pointer is borrowed from the queue, so do not use it once the entry has been removed.
    [[nodiscard]] CFileDescriptor* File(const QString& name) const
    {
        return CQueueNotation::File(queue, name);
    }
    [[nodiscard]] QString States() const { return CQueueNotation::States(queue); }
    [[nodiscard]] QString Order() const { return CQueueNotation::Order(queue); }
    [[nodiscard]] bool PositionsValid() const { return CQueueNotation::PositionsValid(queue); }
    [[nodiscard]] quint64 SumOfSizes() const { return CQueueNotation::SumOfSizes(queue); }
    [[nodiscard]] quint64 SumOfUploaded() const { return CQueueNotation::SumOfUploaded(queue); }

    QTemporaryDir dir;
    bool running = false;
    bool removeCompleted = false; // "Remove successful from the queue"
    CUploadQueue queue;
    // Connected once the queue exists, and before the constructor body and Build run, so whatever
    // they emit is counted too.
    QSignalSpy changes{&queue, &CUploadQueue::changed};
};

} // namespace

class tst_UploadQueue final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void movesSelectedUpAsBlock_data();
    void movesSelectedUpAsBlock();
    void movesSelectedDownAsBlock_data();
    void movesSelectedDownAsBlock();
    void selectingNeitherRefreshesNorReorders();
    void movesFilesToTheDropPlace_data();
    void movesFilesToTheDropPlace();
    void movedQueueIsSavedInItsNewOrder();
    void runGoesOnInTheNewOrder();
    void nextFileToUpload_data();
    void nextFileToUpload();
    void updateDerivesStateFromCounts_data();
    void updateDerivesStateFromCounts();
    void fileErrorMarksFileUntilNextUpdate();
    void descriptorOutsideQueueIsInvalidArgument();
    void removingFilesKeepsTotalsAsSumsOfRest_data();
    void removingFilesKeepsTotalsAsSumsOfRest();
    void clearAllEmptiesQueueAndTotals();
    void clearSuccessfulKeepsTotalsAsSumsOfRest();
    void runCountGrowsOnlyWithUploadedTotal();
    void retryPutsFailedFilesBackByTheirCounts_data();
    void retryPutsFailedFilesBackByTheirCounts();
    void failedCountFollowsEveryChange();
    void noteOnAFileLastsUntilItIsSentAgain();
};

// canMove is what CanMoveUp() must say beforehand; refreshes is the expected number of both
// changed() and layoutChanged, one for a whole move however many entries are selected.
void tst_UploadQueue::movesSelectedUpAsBlock_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("canMove");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("refreshes");

    QTest::newRow("block of two") << "A,B*,C*,D" << true << "B*,C*,A,D" << 1;
    // Each selected entry passes the unselected one above it: B goes over A and D over C, so the
    // gap between the two stays.
    QTest::newRow("two apart") << "A,B*,C,D*" << true << "B*,A,D*,C" << 1;
    QTest::newRow("last one") << "A,B,C*" << true << "A,C*,B" << 1;
    QTest::newRow("all but the first") << "A,B*,C*" << true << "B*,C*,A" << 1;
    // A selected first row blocks the whole move: C stays too, although it has room above, and no
    // signal is sent.
    QTest::newRow("first is selected") << "A*,B,C*" << false << "A*,B,C*" << 0;
    QTest::newRow("single entry") << "A*" << false << "A*" << 0;
    // Unlike the blocked moves above, a call with nothing selected is expected to emit both
    // signals once, though the order stays the same.
    QTest::newRow("nothing selected") << "A,B,C" << false << "A,B,C" << 1;
}

void tst_UploadQueue::movesSelectedUpAsBlock()
{
    QFETCH(QString, before);
    QFETCH(bool, canMove);
    QFETCH(QString, after);
    QFETCH(int, refreshes);

    CQueueFixture f;
    f.Build(before);
    // Reads the built queue back as text first, so a failure further down comes from the move and
    // not from the notation.
    QCOMPARE(f.Order(), before);
    QCOMPARE(f.queue.CanMoveUp(), canMove);
    QSignalSpy reordered(&f.queue, &QAbstractItemModel::layoutChanged);
    const int refreshesBefore = f.Refreshes();

    // Called also where CanMoveUp() said no, to show that the move itself refuses and does not
    // rely on the caller having asked.
    f.queue.MoveSelectedUp();

    QCOMPARE(f.Order(), after);
    QCOMPARE(f.Refreshes() - refreshesBefore, refreshes);
    QCOMPARE(reordered.count(), refreshes);
    QVERIFY(f.PositionsValid());
}

void tst_UploadQueue::movesSelectedDownAsBlock_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("canMove");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("refreshes");

    QTest::newRow("first two") << "A*,B*,C" << true << "C,A*,B*" << 1;
    // The mirror of moving up: A changes places with B, and C with D, giving B,A*,D,C*.
    QTest::newRow("two apart") << "A*,B,C*,D" << true << "B,A*,D,C*" << 1;
    QTest::newRow("first one") << "A*,B,C" << true << "B,A*,C" << 1;
    QTest::newRow("last is selected") << "A,B*,C,D*" << false << "A,B*,C,D*" << 0;
    // A single entry has nowhere to go, so nothing is emitted even though it is not selected; the
    // longer queue in the next row does refresh.
    QTest::newRow("single entry") << "A" << false << "A" << 0;
    QTest::newRow("nothing selected") << "A,B,C" << false << "A,B,C" << 1;
}

void tst_UploadQueue::movesSelectedDownAsBlock()
{
    QFETCH(QString, before);
    QFETCH(bool, canMove);
    QFETCH(QString, after);
    QFETCH(int, refreshes);

    CQueueFixture f;
    f.Build(before);
    QCOMPARE(f.queue.CanMoveDown(), canMove);
    const int refreshesBefore = f.Refreshes();

    // As with moving up, this is called whatever CanMoveDown() answered, so the blocked rows check
    // that the queue stays untouched.
    f.queue.MoveSelectedDown();

    QCOMPARE(f.Order(), after);
    QCOMPARE(f.Refreshes() - refreshesBefore, refreshes);
    QVERIFY(f.PositionsValid());
}

void tst_UploadQueue::movesFilesToTheDropPlace_data()
{
    QTest::addColumn<QString>("before");     // the selected files move
    QTest::addColumn<QString>("dropBefore"); // empty: the end
    QTest::addColumn<QString>("after");

    QTest::newRow("one file up") << "A,B,C,D*"
                                 << "B"
                                 << "A,D*,B,C";
    QTest::newRow("one file down") << "A*,B,C,D"
                                   << "D"
                                   << "B,C,A*,D";
    QTest::newRow("to the end") << "A*,B,C"
                                << ""
                                << "B,C,A*";
    QTest::newRow("to the top") << "A,B,C*"
                                << "A"
                                << "C*,A,B";
    // Taking out A, C and E leaves B,D; the three then go in before D as one block: B,A*,C*,E*,D.
    QTest::newRow("rows apart close up, in queue order") << "A*,B,C*,D,E*"
                                                         << "D"
                                                         << "B,A*,C*,E*,D";
    // C is itself moving and cannot mark the place, so the next entry that stays, D, does: B,D
    // becomes B,A*,C*,D.
    QTest::newRow("onto a moved row: before the next unmoved one") << "A*,B,C*,D"
                                                                   << "C"
                                                                   << "B,A*,C*,D";
    QTest::newRow("inside the selection") << "A*,B*,C,D"
                                          << "B"
                                          << "A*,B*,C,D";
    // No unmoved entry follows C, so the place is the end, where B and C already are. The call has
    // to report that nothing moved.
    QTest::newRow("onto the last moved row at the end") << "A,B*,C*"
                                                        << "C"
                                                        << "A,B*,C*";
    QTest::newRow("where they stand already") << "A,B*,C*,D"
                                              << "D"
                                              << "A,B*,C*,D";
    QTest::newRow("nothing selected") << "A,B,C"
                                      << "A"
                                      << "A,B,C";
}

void tst_UploadQueue::movesFilesToTheDropPlace()
{
    QFETCH(QString, before);
    QFETCH(QString, dropBefore);
    QFETCH(QString, after);

    CQueueFixture f;
    f.Build(before);
    std::vector<const CFileDescriptor*> moving;
    // Named from the bottom up: the queue keeps their own order all the same.
    for (auto it = f.queue.Files().crbegin(); it != f.queue.Files().crend(); ++it) {
        if ((*it)->m_bSelected)
            moving.push_back(it->get());
    }
    QSignalSpy reordered(&f.queue, &QAbstractItemModel::layoutChanged);
    const int refreshesBefore = f.Refreshes();

    // A null target means the end of the queue, which is what an empty dropBefore stands for in
    // the table.
    const bool moved = f.queue.MoveFiles(moving, dropBefore.isEmpty() ? nullptr : f.File(dropBefore));

    QCOMPARE(f.Order(), after);
    // The result tells whether the order changed, not whether the call was valid: a drop that
    // leaves everything in place returns false and emits neither signal.
    QCOMPARE(moved, after != before);
    QCOMPARE(reordered.count(), moved ? 1 : 0);
    QCOMPARE(f.Refreshes() - refreshesBefore, moved ? 1 : 0);
    QVERIFY(f.PositionsValid());
    // RowOf must be the inverse of At for every row after the move, including rows that were only
    // pushed aside.
    for (int row = 0; row < f.queue.Count(); ++row)
        QCOMPARE(f.queue.RowOf(f.queue.At(row)), row);
}

// The order is the upload order: a restart must find it as the user left it.
void tst_UploadQueue::movedQueueIsSavedInItsNewOrder()
{
    CQueueFixture f;
    f.Build(QStringLiteral("A,B:partial,C*"));
    QVERIFY(f.queue.MoveFiles({f.File(QStringLiteral("C"))}, f.File(QStringLiteral("A"))));
    // Writing is not finished when MoveFiles returns. Without this wait the file could be missing
    // or still hold the earlier order when it is loaded.
    f.queue.Saver().WaitUntilWritten();

    // Loaded into a separate list, so the names come from the file and not from the queue in
    // memory.
    CUploadQueue::Queue loaded;
    QString error;
    QCOMPARE(CQueueFile::Load(f.QueueFile(), loaded, error), CQueueFile::LoadResult::loaded);
    QStringList names;
    for (const auto& file : loaded)
        names << file->m_strName;
    QCOMPARE(names, (QStringList{QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B")}));
    // B is last in the new order; its progress must have been saved with it and not with the row
    // it used to have.
    QCOMPARE(loaded.back()->m_nUploaded, f.File(QStringLiteral("B"))->m_nUploaded);
}

// A move during a run: the file being sent stays the run's file wherever it goes, and
// the next file is the first one left to send in the new order.
void tst_UploadQueue::runGoesOnInTheNewOrder()
{
    CQueueFixture f;
    // Set before Build, so the queue is told that a run is going on from its first change.
    f.running = true;
    f.Build(QStringLiteral("A:partial,B,C,D"));
    // Choosing a file also makes it the current one, which the check after the moves depends on.
    CFileDescriptor* sending = f.queue.NextFileToUpload();
    QCOMPARE(sending, f.File(QStringLiteral("A")));

    QVERIFY(f.queue.MoveFiles({f.File(QStringLiteral("D"))}, f.File(QStringLiteral("B"))));
    // The first move gives A,D,B,C; sending A to the end then gives D,B,C,A.
    QVERIFY(f.queue.MoveFiles({sending}, nullptr));
    QCOMPARE(f.Order(), QStringLiteral("D,B,C,A"));
    QCOMPARE(f.queue.CurrentFile(), sending);
    // With all bytes counted, UpdateFileState makes A complete, so the next choice is D, the first
    // in the new order.
    sending->m_nUploaded = sending->m_nSize;
    f.queue.UpdateFileState(sending);
    QCOMPARE(f.queue.NextFileToUpload(), f.File(QStringLiteral("D")));
}

void tst_UploadQueue::selectingNeitherRefreshesNorReorders()
{
    CQueueFixture f;
    f.Build(QStringLiteral("A,B"));
    const int refreshesBefore = f.Refreshes();

    f.queue.SetFileSelected(f.File(QStringLiteral("B")), true);

    QCOMPARE(f.Order(), QStringLiteral("A,B*"));
    QCOMPARE(f.Refreshes(), refreshesBefore);
    // B is last of two, so the selection alone, without a refresh, must already allow moving up
    // and forbid moving down.
    QVERIFY(f.queue.CanMoveUp());
    QVERIFY(!f.queue.CanMoveDown());
}

void tst_UploadQueue::nextFileToUpload_data()
{
    // The columns queue, removeSuccessful, next and remaining are set up by the helper; renaming
    // one there breaks the QFETCH calls below.
    CQueueNotation::AddNextFileRows();
}

void tst_UploadQueue::nextFileToUpload()
{
    QFETCH(QString, queue);
    QFETCH(bool, removeSuccessful);
    QFETCH(QString, next);
    QFETCH(QString, remaining);

    CQueueFixture f;
    f.removeCompleted = removeSuccessful;
    f.Build(queue);
    // Starts with a current file in place, so the choice has to replace it, even by null when
    // nothing is left to send. front() needs a queue that is not empty.
    f.queue.SetCurrentFile(f.queue.Files().front().get());
    const int refreshesBefore = f.Refreshes();

    CFileDescriptor* chosen = f.queue.NextFileToUpload();

    // No choice is compared as an empty name, so a row with an empty next expects a null pointer.
    QCOMPARE(chosen ? chosen->m_strName : QString(), next);
    QCOMPARE(f.queue.CurrentFile(), chosen);
    QCOMPARE(f.Order(), remaining);
    // With removeSuccessful on, choosing may also drop entries, so the totals are checked against
    // the entries that remain.
    QCOMPARE(f.queue.TotalSize(), f.SumOfSizes());
    QCOMPARE(f.queue.TotalUploaded(), f.SumOfUploaded());
    QCOMPARE(f.Refreshes() - refreshesBefore, 1);
    QVERIFY(f.PositionsValid());
}

void tst_UploadQueue::updateDerivesStateFromCounts_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<quint64>("uploaded");
    QTest::addColumn<int>("stateBefore");
    QTest::addColumn<int>("state");

    // Zero of zero bytes counts as complete, so the test for completeness must win over the one
    // for nothing sent.
    QTest::newRow("empty file") << quint64(0) << quint64(0) << int(stateNew) << int(stateComplete);
    QTest::newRow("empty file that failed")
        << quint64(0) << quint64(0) << int(stateError) << int(stateComplete);
    QTest::newRow("nothing sent") << quint64(10) << quint64(0) << int(statePartial) << int(stateNew);
    QTest::newRow("part sent") << quint64(10) << quint64(4) << int(stateNew) << int(statePartial);
    QTest::newRow("part sent after a failure")
        << quint64(10) << quint64(4) << int(stateError) << int(statePartial);
    QTest::newRow("all sent") << quint64(10) << quint64(10) << int(statePartial) << int(stateComplete);
    // 12 bytes sent of 10 is complete too: the count has to reach the size, not equal it.
    QTest::newRow("more than the size")
        << quint64(10) << quint64(12) << int(statePartial) << int(stateComplete);
}

void tst_UploadQueue::updateDerivesStateFromCounts()
{
    QFETCH(quint64, size);
    QFETCH(quint64, uploaded);
    QFETCH(int, stateBefore);
    QFETCH(int, state);

    CQueueFixture f;
    f.Build(QStringLiteral("A,B"));
    CFileDescriptor* file = f.File(QStringLiteral("A"));
    // The fields are set behind the queue's back. UpdateFileState has to derive the state and also
    // bring the totals up to the new counts.
    file->m_nSize = size;
    file->m_nUploaded = uploaded;
    file->m_nState = stateBefore;
    QSignalSpy changed(&f.queue, &CUploadQueue::fileChanged);
    const int refreshesBefore = f.Refreshes();

    f.queue.UpdateFileState(file);

    QCOMPARE(file->m_nState, state);
    // FileSize is the share of B, which is unchanged. B has sent nothing, so the uploaded total is
    // A's count alone, 12 in the last row and not capped at the size.
    QCOMPARE(f.queue.TotalSize(), size + FileSize);
    QCOMPARE(f.queue.TotalUploaded(), uploaded);
    QCOMPARE(f.queue.HasPartialFiles(), state == statePartial);
    QCOMPARE(f.queue.HasCompletedFiles(), state == stateComplete);
    QCOMPARE(f.Refreshes() - refreshesBefore, 1);
    QCOMPARE(changed.count(), 1);
}

void tst_UploadQueue::fileErrorMarksFileUntilNextUpdate()
{
    CQueueFixture f;
    f.Build(QStringLiteral("A,B"));
    CFileDescriptor* file = f.File(QStringLiteral("A"));
    const QString text = QStringLiteral("Access to /x/A was denied.");
    const int refreshesBefore = f.Refreshes();

    f.queue.OnFileError(file, text);

    QCOMPARE(file->m_nState, qint32(stateError));
    QCOMPARE(file->m_strInfo, text);
    QCOMPARE(f.Refreshes() - refreshesBefore, 1);
    // A is first in the queue and has bytes left, yet it is passed over because it failed.
    QCOMPARE(f.queue.NextFileToUpload(), f.File(QStringLiteral("B")));

    // The information text stays; the state follows the counts again.
    f.queue.UpdateFileState(file);
    QCOMPARE(file->m_nState, qint32(stateNew));
    QCOMPARE(file->m_strInfo, text);
}

void tst_UploadQueue::descriptorOutsideQueueIsInvalidArgument()
{
    CQueueFixture f;
    f.Build(QStringLiteral("A"));
    // Lives on the stack and never enters the queue, so each call that takes a descriptor must
    // notice this and throw.
    CFileDescriptor outsider(QStringLiteral("X"), QStringLiteral("/x/X"), 5);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, f.queue.UpdateFileState(&outsider));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, f.queue.OnFileError(&outsider, QStringLiteral("x")));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)f.queue.PositionOf(&outsider));
    // The calls must throw before they change anything: neither the outsider's state nor the
    // queue's total may have moved.
    QCOMPARE(outsider.m_nState, qint32(stateNew));
    QCOMPARE(f.queue.TotalSize(), FileSize);
}

void tst_UploadQueue::removingFilesKeepsTotalsAsSumsOfRest_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QStringList>("remove");
    QTest::addColumn<QString>("remaining");
    QTest::addColumn<bool>("uncountedProgress");

    QTest::newRow("half-uploaded file")
        << "A:partial,B:partial,C" << QStringList{QStringLiteral("A")} << "B,C" << false;
    // Named in reverse queue order, so the result must not depend on the order of the positions
    // passed in.
    QTest::newRow("two files") << "A:complete,B:partial,C:partial"
                               << QStringList{QStringLiteral("C"), QStringLiteral("A")} << "B" << false;
    // Bytes read since the totals were last brought up to date must not be taken
    // off totals that never counted them.
    QTest::newRow("progress not yet counted")
        << "A:partial,B:partial" << QStringList{QStringLiteral("A")} << "B" << true;
}

void tst_UploadQueue::removingFilesKeepsTotalsAsSumsOfRest()
{
    QFETCH(QString, queue);
    QFETCH(QStringList, remove);
    QFETCH(QString, remaining);
    QFETCH(bool, uncountedProgress);

    CQueueFixture f;
    f.Build(queue);
    // The current file is among those removed, so the queue must let go of it; a kept pointer
    // would outlive its entry.
    f.queue.SetCurrentFile(f.File(remove.first()));
    // Raises A's count without telling the queue, whose total still holds the 4 bytes a partial
    // entry starts with. Taking FileSize off that total would remove more than A ever added.
    if (uncountedProgress)
        f.File(remove.first())->m_nUploaded = FileSize;
    const quint64 runUploaded = f.queue.RunUploaded();
    // All positions are collected before the one call that removes them; each comes from a lookup
    // that throws for an entry not in the queue.
    std::vector<CUploadQueue::POSITION> positions;
    for (const QString& name : remove)
        positions.push_back(f.queue.PositionOf(f.File(name)));
    QSignalSpy removing(&f.queue, &CUploadQueue::fileAboutToBeRemoved);
    const int refreshesBefore = f.Refreshes();

    f.queue.RemoveFiles(positions);

    QCOMPARE(f.Order(), remaining);
    QCOMPARE(f.queue.TotalSize(), f.SumOfSizes());
    QCOMPARE(f.queue.TotalUploaded(), f.SumOfUploaded());
    // What the run has sent stays sent: removing an entry lowers the queue's totals but not this
    // count.
    QCOMPARE(f.queue.RunUploaded(), runUploaded);
    QCOMPARE(f.queue.CurrentFile(), nullptr);
    // One signal for each file that goes, but a single refresh for the whole call.
    QCOMPARE(removing.count(), remove.size());
    QCOMPARE(f.Refreshes() - refreshesBefore, 1);
    QVERIFY(f.PositionsValid());
}

void tst_UploadQueue::clearAllEmptiesQueueAndTotals()
{
    CQueueFixture f;
    f.Build(QStringLiteral("A:partial,B:complete,C"));
    // Positions are iterators into the queue's own list, gathered here in full before any entry is
    // removed.
    std::vector<CUploadQueue::POSITION> all;
    for (auto it = f.queue.Files().cbegin(); it != f.queue.Files().cend(); ++it)
        all.push_back(it);

    f.queue.RemoveFiles(all);

    QVERIFY(f.queue.Files().empty());
    QCOMPARE(f.queue.TotalSize(), quint64(0));
    QCOMPARE(f.queue.TotalUploaded(), quint64(0));
    QVERIFY(!f.queue.CanMoveUp());
    QVERIFY(!f.queue.HasPartialFiles());
}

void tst_UploadQueue::clearSuccessfulKeepsTotalsAsSumsOfRest()
{
    CQueueFixture f;
    f.Build(QStringLiteral("A:complete,B:partial,C:complete,D:error,E"));
    f.queue.SetCurrentFile(f.File(QStringLiteral("C")));
    const int refreshesBefore = f.Refreshes();

    f.queue.RemoveSuccessful();

    // Only complete entries go; the failed D stays and can still be retried.
    QCOMPARE(f.Order(), QStringLiteral("B,D,E"));
    QCOMPARE(f.queue.TotalSize(), 3 * FileSize);
    // The 4 bytes are B's partial progress; D and E have sent nothing.
    QCOMPARE(f.queue.TotalUploaded(), quint64(4));
    QCOMPARE(f.queue.CurrentFile(), nullptr);
    QVERIFY(!f.queue.HasCompletedFiles());
    QCOMPARE(f.Refreshes() - refreshesBefore, 1);
    QVERIFY(f.PositionsValid());
}

void tst_UploadQueue::runCountGrowsOnlyWithUploadedTotal()
{
    CQueueFixture f;
    f.Build(QStringLiteral("A:partial,B"));
    f.queue.SetRunUploaded(100);
    CFileDescriptor* a = f.File(QStringLiteral("A"));

    // A partial entry starts at 4 bytes, so going to 9 adds 5 and the run count rises from 100 to
    // 105.
    a->m_nUploaded = 9;
    f.queue.RecalculateTotals();
    QCOMPARE(f.queue.RunUploaded(), quint64(105));

    a->m_nUploaded = 2; // a block taken back
    f.queue.UpdateFileState(a);
    QCOMPARE(f.queue.TotalUploaded(), quint64(2));
    QCOMPARE(f.queue.RunUploaded(), quint64(105));

    // The total goes from 2 to 5, so the run count gains 3. Growth is measured from the last
    // total, not from its highest value of 9, which would have left 105.
    f.File(QStringLiteral("B"))->m_nUploaded = 3;
    f.queue.UpdateFileState(f.File(QStringLiteral("B")));
    QCOMPARE(f.queue.RunUploaded(), quint64(108));
}

// queue: as Build takes it; selectionOnly: only the selected failed entries; states: N,
// P, C or E per entry afterwards.
void tst_UploadQueue::retryPutsFailedFilesBackByTheirCounts_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("selectionOnly");
    QTest::addColumn<QString>("states");
    QTest::addColumn<int>("retried");

    QTest::newRow("failed only") << "A:error,B:error" << false << "NN" << 2;
    QTest::newRow("failed among new and complete") << "A,B:error,C:complete" << false << "NNC" << 1;
    QTest::newRow("partly sent before it failed") << "A:error-partial" << false << "P" << 1;
    QTest::newRow("every byte read before it failed: measured again") << "A:error-read" << false << "N" << 1;
    // A failed but is not selected and stays E; C is selected but never failed, so it is neither
    // changed nor counted.
    QTest::newRow("selection of failed") << "A:error,B*:error,C*" << true << "ENN" << 1;
    QTest::newRow("selection without failed") << "A:error,B*" << true << "EN" << 0;
    QTest::newRow("nothing failed") << "A,B:partial" << false << "NP" << 0;
}

void tst_UploadQueue::retryPutsFailedFilesBackByTheirCounts()
{
    QFETCH(QString, queue);
    QFETCH(bool, selectionOnly);
    QFETCH(QString, states);
    QFETCH(int, retried);

    CQueueFixture f;
    f.Build(queue);
    QSignalSpy rows(&f.queue, &QAbstractItemModel::dataChanged);
    // A write still pending from Build could put the file back after it is deleted below and make
    // the later check for it pass wrongly.
    f.queue.Saver().WaitUntilWritten(); // what building the queue asked for
    // With the file gone, finding it again at the end proves that RetryFailed asked for a save;
    // when nothing was retried it must stay missing.
    QFile::remove(f.QueueFile());
    const int refreshesBefore = f.Refreshes();

    QCOMPARE(f.queue.RetryFailed(selectionOnly), retried);
    f.queue.Saver().WaitUntilWritten();

    QCOMPARE(f.States(), states);
    QCOMPARE(f.queue.FailedCount(), int(states.count(u'E')));
    // One dataChanged for each entry put back, but a single refresh for them all.
    QCOMPARE(rows.count(), retried);
    QCOMPARE(f.Refreshes() - refreshesBefore, retried > 0 ? 1 : 0);
    QCOMPARE(QFile::exists(f.QueueFile()), retried > 0);
    // Entries that are no longer failed must have lost their error text as well, or the list would
    // show an old error on a waiting file.
    for (const auto& file : f.queue.Files()) {
        if (file->m_nState != stateError)
            QVERIFY2(file->m_strInfo.isEmpty(), qPrintable(file->m_strName));
    }
    // What was retried is what the next run picks.
    if (retried > 0)
        QVERIFY(f.queue.HasFilesToSend());
}

// The count of failed entries is kept as entries change, not counted at each refresh.
void tst_UploadQueue::failedCountFollowsEveryChange()
{
    CQueueFixture f;
    f.Build(QStringLiteral("A,B,C:error"));
    CUploadQueue& queue = f.queue;
    QCOMPARE(queue.FailedCount(), 1);
    queue.OnFileError(f.File(QStringLiteral("A")), QStringLiteral("gone"));
    QCOMPARE(queue.FailedCount(), 2);
    // A second failure of the same entry replaces its text but must not count it twice.
    queue.OnFileError(f.File(QStringLiteral("A")), QStringLiteral("gone again"));
    QCOMPARE(queue.FailedCount(), 2);
    queue.UpdateFileState(f.File(QStringLiteral("C"))); // sent again
    QCOMPARE(queue.FailedCount(), 1);
    // Removing a failed entry takes it off the count, here from 1 to 0.
    queue.RemoveFiles({queue.PositionOf(f.File(QStringLiteral("A")))});
    QCOMPARE(queue.FailedCount(), 0);
    queue.OnFileError(f.File(QStringLiteral("B")), QStringLiteral("gone"));
    f.File(QStringLiteral("B"))->m_nState = stateNew; // changed behind the queue's back
    // Recounts from the entries themselves, so it corrects the 1 that B's failure had left in the
    // kept count.
    queue.RecalculateTotals();
    QCOMPARE(queue.FailedCount(), 0);
}

void tst_UploadQueue::noteOnAFileLastsUntilItIsSentAgain()
{
    CQueueFixture f;
    f.Build(QStringLiteral("A:partial,B"));
    CUploadQueue& queue = f.queue;
    CFileDescriptor* a = f.File(QStringLiteral("A"));
    QSignalSpy rows(&queue, &QAbstractItemModel::dataChanged);
    queue.SetFileNote(a, QStringLiteral("Stopped by error 503: busy"));
    QCOMPARE(rows.count(), 1);
    QCOMPARE(queue.FileNote(a), QStringLiteral("Stopped by error 503: busy"));
    queue.UpdateFileState(a); // a refresh of its counts is no new attempt
    QCOMPARE(queue.FileNote(a), QStringLiteral("Stopped by error 503: busy"));
    QVERIFY(queue.SaveQueue());
    CQueueFile::Queue saved;
    QString error;
    QCOMPARE(CQueueFile::Load(f.QueueFile(), saved, error), CQueueFile::LoadResult::loaded);
    // m_strInfo is the entry's own saved text; a note is held apart from it and so is lost with
    // the queue.
    QVERIFY(saved.front()->m_strInfo.isEmpty()); // never written to the queue file

    // Taken afresh because the calls above may have announced the row again; only the effect of
    // the next choice is of interest.
    const qsizetype shown = rows.count();
    // Being chosen for sending is the new attempt that clears the note; the caller has nothing to
    // reset.
    QCOMPARE(queue.NextFileToUpload(), a);
    QVERIFY(queue.FileNote(a).isEmpty());
    QCOMPARE(rows.count(), shown + 1); // the row shows the entry's own text again
}

QTEST_GUILESS_MAIN(tst_UploadQueue)
#include "tst_uploadqueue.moc"
