// The queue operations of the application object: moving the selection, choosing the
// next file, deriving a file's state from its counts, and the totals after removals.
// Each test runs inside the modal run of a substitute window, so refreshes are counted.
#include "app/CQbexApp.h"
#include "queue/CUploadQueue.h"
#include "common/CFakeBrowser.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "log/CLogger.h"
#include "queue/CQueueFile.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>

namespace {

constexpr quint64 FileSize = 10;

class CAppFixture final
{
public:
    CAppFixture()
    {
        QDir().mkpath(home.DataFolder());
        app = std::make_unique<CQbexApp>(ui, std::make_unique<CFakeBrowser>(), home.DataFolder());
    }
    ~CAppFixture()
    {
        app.reset();
        theLogger.Close();
    }
    CAppFixture(const CAppFixture&) = delete;
    CAppFixture& operator=(const CAppFixture&) = delete;

    // Runs body between start-up and shutdown, inside the window's modal run.
    void Run(std::function<void()> body)
    {
        ui.m_onRun = std::move(body);
        QCOMPARE(app->InitInstance(), false);
    }

    [[nodiscard]] int Refreshes() const { return ui.m_window ? ui.m_window->m_refreshCount : -1; }

    // A queue from a list such as "A,B*,C": files of FileSize bytes named A, B and C,
    // those marked * selected. A ":state" suffix sets counts and state:
    // new, partial (4 bytes sent), read (every byte read, still partial), complete, error
    // (nothing sent, with an info text), error-partial (4 bytes sent), error-read (all).
    void Build(const QString& spec)
    {
        QStringList paths;
        const QStringList tokens = spec.split(u',', Qt::SkipEmptyParts);
        for (const QString& token : tokens)
            paths << home.WriteFile(QLatin1String("files/") + Name(token), QByteArray(FileSize, 'x'));
        app->AddFiles(paths);
        for (const QString& token : tokens) {
            CFileDescriptor* file = File(Name(token));
            app->Queue().SetFileSelected(file, token.contains(u'*'));
            SetState(file, token.section(u':', 1));
        }
        app->Queue().RecalculateTotals();
    }

    [[nodiscard]] CFileDescriptor* File(const QString& name) const
    {
        for (const auto& file : app->Queue().Files()) {
            if (file->m_strName == name)
                return file.get();
        }
        return nullptr;
    }

    // Each entry's state as the letter N, P, C or E.
    [[nodiscard]] QString States() const
    {
        QString states;
        for (const auto& file : app->Queue().Files())
            states += QLatin1Char("NPCE"[std::clamp(file->m_nState, 0, 3)]);
        return states;
    }

    // The queue written as Build takes it, states left out.
    [[nodiscard]] QString Order() const
    {
        QStringList names;
        for (const auto& file : app->Queue().Files())
            names << file->m_strName + (file->m_bSelected ? QLatin1String("*") : QLatin1String(""));
        return names.join(u',');
    }

    // Every entry can still be found at the position the queue gave out for it.
    [[nodiscard]] bool PositionsValid() const
    {
        for (const auto& file : app->Queue().Files()) {
            if (app->Queue().PositionOf(file.get())->get() != file.get())
                return false;
        }
        return true;
    }

    [[nodiscard]] quint64 SumOfSizes() const
    {
        return std::accumulate(app->Queue().Files().cbegin(), app->Queue().Files().cend(), quint64(0),
                               [](quint64 sum, const auto& file) { return sum + file->m_nSize; });
    }
    [[nodiscard]] quint64 SumOfUploaded() const
    {
        return std::accumulate(app->Queue().Files().cbegin(), app->Queue().Files().cend(), quint64(0),
                               [](quint64 sum, const auto& file) { return sum + file->m_nUploaded; });
    }

    CTestHome home;
    CTestUi ui;
    std::unique_ptr<CQbexApp> app;

private:
    static QString Name(const QString& token) { return token.section(u':', 0, 0).remove(u'*'); }

    static void SetState(CFileDescriptor* file, const QString& state)
    {
        if (state == QLatin1String("partial")) {
            file->m_nState = statePartial;
            file->m_nUploaded = 4;
        } else if (state == QLatin1String("read")) {
            file->m_nState = statePartial;
            file->m_nUploaded = FileSize;
        } else if (state == QLatin1String("complete")) {
            file->m_nState = stateComplete;
            file->m_nUploaded = FileSize;
        } else if (state == QLatin1String("error")) {
            file->m_nState = stateError;
            file->m_strInfo = QStringLiteral("Access denied.");
        } else if (state == QLatin1String("error-partial")) {
            file->m_nState = stateError;
            file->m_nUploaded = 4;
        } else if (state == QLatin1String("error-read")) {
            file->m_nState = stateError;
            file->m_nUploaded = FileSize;
        }
    }
};

} // namespace

class tst_AppQueue final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void movesSelectedUpAsBlock_data();
    void movesSelectedUpAsBlock();
    void movesSelectedDownAsBlock_data();
    void movesSelectedDownAsBlock();
    void selectingNeitherRefreshesNorReorders();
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

void tst_AppQueue::movesSelectedUpAsBlock_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("canMove");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("refreshes");

    QTest::newRow("block of two") << "A,B*,C*,D" << true << "B*,C*,A,D" << 1;
    QTest::newRow("two apart") << "A,B*,C,D*" << true << "B*,A,D*,C" << 1;
    QTest::newRow("last one") << "A,B,C*" << true << "A,C*,B" << 1;
    QTest::newRow("all but the first") << "A,B*,C*" << true << "B*,C*,A" << 1;
    QTest::newRow("first is selected") << "A*,B,C*" << false << "A*,B,C*" << 0;
    QTest::newRow("single entry") << "A*" << false << "A*" << 0;
    QTest::newRow("nothing selected") << "A,B,C" << false << "A,B,C" << 1;
}

void tst_AppQueue::movesSelectedUpAsBlock()
{
    QFETCH(QString, before);
    QFETCH(bool, canMove);
    QFETCH(QString, after);
    QFETCH(int, refreshes);

    CAppFixture f;
    f.Run([&] {
        f.Build(before);
        QCOMPARE(f.Order(), before);
        QCOMPARE(f.app->Queue().CanMoveUp(), canMove);
        QSignalSpy reordered(&f.app->Queue(), &QAbstractItemModel::layoutChanged);
        const int refreshesBefore = f.Refreshes();

        f.app->Queue().MoveSelectedUp();

        QCOMPARE(f.Order(), after);
        QCOMPARE(f.Refreshes() - refreshesBefore, refreshes);
        QCOMPARE(reordered.count(), refreshes);
        QVERIFY(f.PositionsValid());
    });
}

void tst_AppQueue::movesSelectedDownAsBlock_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("canMove");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("refreshes");

    QTest::newRow("first two") << "A*,B*,C" << true << "C,A*,B*" << 1;
    QTest::newRow("two apart") << "A*,B,C*,D" << true << "B,A*,D,C*" << 1;
    QTest::newRow("first one") << "A*,B,C" << true << "B,A*,C" << 1;
    QTest::newRow("last is selected") << "A,B*,C,D*" << false << "A,B*,C,D*" << 0;
    QTest::newRow("single entry") << "A" << false << "A" << 0;
    QTest::newRow("nothing selected") << "A,B,C" << false << "A,B,C" << 1;
}

void tst_AppQueue::movesSelectedDownAsBlock()
{
    QFETCH(QString, before);
    QFETCH(bool, canMove);
    QFETCH(QString, after);
    QFETCH(int, refreshes);

    CAppFixture f;
    f.Run([&] {
        f.Build(before);
        QCOMPARE(f.app->Queue().CanMoveDown(), canMove);
        const int refreshesBefore = f.Refreshes();

        f.app->Queue().MoveSelectedDown();

        QCOMPARE(f.Order(), after);
        QCOMPARE(f.Refreshes() - refreshesBefore, refreshes);
        QVERIFY(f.PositionsValid());
    });
}

void tst_AppQueue::selectingNeitherRefreshesNorReorders()
{
    CAppFixture f;
    f.Run([&] {
        f.Build(QStringLiteral("A,B"));
        const int refreshesBefore = f.Refreshes();

        f.app->Queue().SetFileSelected(f.File(QStringLiteral("B")), true);

        QCOMPARE(f.Order(), QStringLiteral("A,B*"));
        QCOMPARE(f.Refreshes(), refreshesBefore);
        QVERIFY(f.app->Queue().CanMoveUp());
        QVERIFY(!f.app->Queue().CanMoveDown());
    });
}

void tst_AppQueue::nextFileToUpload_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("removeSuccessful");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("remaining");

    QTest::newRow("first new entry") << "A,B" << false << "A"
                                     << "A,B";
    QTest::newRow("completed stay when off") << "A:complete,B,C:complete" << false << "B"
                                             << "A,B,C";
    QTest::newRow("completed go when on") << "A:complete,B,C:complete" << true << "B"
                                          << "B";
    QTest::newRow("partial with bytes left") << "A:error,B:partial,C" << false << "B"
                                             << "A,B,C";
    QTest::newRow("partial fully read") << "A:read,B" << false << "B"
                                        << "A,B";
    QTest::newRow("failed entry is never offered") << "A:error" << false << ""
                                                   << "A";
    QTest::newRow("nothing left, completed kept") << "A:complete" << false << ""
                                                  << "A";
    QTest::newRow("nothing left, completed dropped") << "A:complete,B:error" << true << ""
                                                     << "B";
}

void tst_AppQueue::nextFileToUpload()
{
    QFETCH(QString, queue);
    QFETCH(bool, removeSuccessful);
    QFETCH(QString, next);
    QFETCH(QString, remaining);

    CAppFixture f;
    f.Run([&] {
        f.app->m_config.m_bRemoveSuccessful.SetNumber(removeSuccessful ? 1 : 0);
        f.Build(queue);
        f.app->Queue().SetCurrentFile(f.app->Queue().Files().front().get());
        const int refreshesBefore = f.Refreshes();

        CFileDescriptor* chosen = f.app->Queue().NextFileToUpload();

        QCOMPARE(chosen ? chosen->m_strName : QString(), next);
        QCOMPARE(f.app->Queue().CurrentFile(), chosen);
        QCOMPARE(f.Order(), remaining);
        QCOMPARE(f.app->Queue().TotalSize(), f.SumOfSizes());
        QCOMPARE(f.app->Queue().TotalUploaded(), f.SumOfUploaded());
        QCOMPARE(f.Refreshes() - refreshesBefore, 1);
        QVERIFY(f.PositionsValid());
    });
}

void tst_AppQueue::updateDerivesStateFromCounts_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<quint64>("uploaded");
    QTest::addColumn<int>("stateBefore");
    QTest::addColumn<int>("state");

    QTest::newRow("empty file") << quint64(0) << quint64(0) << int(stateNew) << int(stateComplete);
    QTest::newRow("empty file that failed")
        << quint64(0) << quint64(0) << int(stateError) << int(stateComplete);
    QTest::newRow("nothing sent") << quint64(10) << quint64(0) << int(statePartial) << int(stateNew);
    QTest::newRow("part sent") << quint64(10) << quint64(4) << int(stateNew) << int(statePartial);
    QTest::newRow("part sent after a failure")
        << quint64(10) << quint64(4) << int(stateError) << int(statePartial);
    QTest::newRow("all sent") << quint64(10) << quint64(10) << int(statePartial) << int(stateComplete);
    QTest::newRow("more than the size")
        << quint64(10) << quint64(12) << int(statePartial) << int(stateComplete);
}

void tst_AppQueue::updateDerivesStateFromCounts()
{
    QFETCH(quint64, size);
    QFETCH(quint64, uploaded);
    QFETCH(int, stateBefore);
    QFETCH(int, state);

    CAppFixture f;
    f.Run([&] {
        f.Build(QStringLiteral("A,B"));
        CFileDescriptor* file = f.File(QStringLiteral("A"));
        file->m_nSize = size;
        file->m_nUploaded = uploaded;
        file->m_nState = stateBefore;
        QSignalSpy changed(&f.app->Queue(), &CUploadQueue::fileChanged);
        const int refreshesBefore = f.Refreshes();

        f.app->Queue().UpdateFileState(file);

        QCOMPARE(file->m_nState, state);
        QCOMPARE(f.app->Queue().TotalSize(), size + FileSize);
        QCOMPARE(f.app->Queue().TotalUploaded(), uploaded);
        QCOMPARE(f.app->Queue().HasPartialFiles(), state == statePartial);
        QCOMPARE(f.app->Queue().HasCompletedFiles(), state == stateComplete);
        QCOMPARE(f.Refreshes() - refreshesBefore, 1);
        QCOMPARE(changed.count(), 1);
    });
}

void tst_AppQueue::fileErrorMarksFileUntilNextUpdate()
{
    CAppFixture f;
    f.Run([&] {
        f.Build(QStringLiteral("A,B"));
        CFileDescriptor* file = f.File(QStringLiteral("A"));
        const QString text = QStringLiteral("Access to /x/A was denied.");
        const int refreshesBefore = f.Refreshes();

        f.app->Queue().OnFileError(file, text);

        QCOMPARE(file->m_nState, qint32(stateError));
        QCOMPARE(file->m_strInfo, text);
        QCOMPARE(f.Refreshes() - refreshesBefore, 1);
        QCOMPARE(f.app->Queue().NextFileToUpload(), f.File(QStringLiteral("B")));

        // The information text stays; the state follows the counts again.
        f.app->Queue().UpdateFileState(file);
        QCOMPARE(file->m_nState, qint32(stateNew));
        QCOMPARE(file->m_strInfo, text);
    });
}

void tst_AppQueue::descriptorOutsideQueueIsInvalidArgument()
{
    CAppFixture f;
    f.Run([&] {
        f.Build(QStringLiteral("A"));
        CFileDescriptor outsider(QStringLiteral("X"), QStringLiteral("/x/X"), 5);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, f.app->Queue().UpdateFileState(&outsider));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, f.app->Queue().OnFileError(&outsider, QStringLiteral("x")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)f.app->Queue().PositionOf(&outsider));
        QCOMPARE(outsider.m_nState, qint32(stateNew));
        QCOMPARE(f.app->Queue().TotalSize(), FileSize);
    });
}

void tst_AppQueue::removingFilesKeepsTotalsAsSumsOfRest_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QStringList>("remove");
    QTest::addColumn<QString>("remaining");
    QTest::addColumn<bool>("uncountedProgress");

    QTest::newRow("half-uploaded file")
        << "A:partial,B:partial,C" << QStringList{QStringLiteral("A")} << "B,C" << false;
    QTest::newRow("two files") << "A:complete,B:partial,C:partial"
                               << QStringList{QStringLiteral("C"), QStringLiteral("A")} << "B" << false;
    // Bytes read since the totals were last brought up to date must not be taken
    // off totals that never counted them.
    QTest::newRow("progress not yet counted")
        << "A:partial,B:partial" << QStringList{QStringLiteral("A")} << "B" << true;
}

void tst_AppQueue::removingFilesKeepsTotalsAsSumsOfRest()
{
    QFETCH(QString, queue);
    QFETCH(QStringList, remove);
    QFETCH(QString, remaining);
    QFETCH(bool, uncountedProgress);

    CAppFixture f;
    f.Run([&] {
        f.Build(queue);
        f.app->Queue().SetCurrentFile(f.File(remove.first()));
        if (uncountedProgress)
            f.File(remove.first())->m_nUploaded = FileSize;
        const quint64 runUploaded = f.app->Queue().RunUploaded();
        std::vector<CUploadQueue::POSITION> positions;
        for (const QString& name : remove)
            positions.push_back(f.app->Queue().PositionOf(f.File(name)));
        QSignalSpy removing(&f.app->Queue(), &CUploadQueue::fileAboutToBeRemoved);
        const int refreshesBefore = f.Refreshes();

        f.app->Queue().RemoveFiles(positions);

        QCOMPARE(f.Order(), remaining);
        QCOMPARE(f.app->Queue().TotalSize(), f.SumOfSizes());
        QCOMPARE(f.app->Queue().TotalUploaded(), f.SumOfUploaded());
        QCOMPARE(f.app->Queue().RunUploaded(), runUploaded);
        QCOMPARE(f.app->Queue().CurrentFile(), nullptr);
        QCOMPARE(removing.count(), remove.size());
        QCOMPARE(f.Refreshes() - refreshesBefore, 1);
        QVERIFY(f.PositionsValid());
    });
}

void tst_AppQueue::clearAllEmptiesQueueAndTotals()
{
    CAppFixture f;
    f.Run([&] {
        f.Build(QStringLiteral("A:partial,B:complete,C"));
        std::vector<CUploadQueue::POSITION> all;
        for (auto it = f.app->Queue().Files().cbegin(); it != f.app->Queue().Files().cend(); ++it)
            all.push_back(it);

        f.app->Queue().RemoveFiles(all);

        QVERIFY(f.app->Queue().Files().empty());
        QCOMPARE(f.app->Queue().TotalSize(), quint64(0));
        QCOMPARE(f.app->Queue().TotalUploaded(), quint64(0));
        QVERIFY(!f.app->Queue().CanMoveUp());
        QVERIFY(!f.app->Queue().HasPartialFiles());
    });
}

void tst_AppQueue::clearSuccessfulKeepsTotalsAsSumsOfRest()
{
    CAppFixture f;
    f.Run([&] {
        f.Build(QStringLiteral("A:complete,B:partial,C:complete,D:error,E"));
        f.app->Queue().SetCurrentFile(f.File(QStringLiteral("C")));
        const int refreshesBefore = f.Refreshes();

        f.app->Queue().RemoveSuccessful();

        QCOMPARE(f.Order(), QStringLiteral("B,D,E"));
        QCOMPARE(f.app->Queue().TotalSize(), 3 * FileSize);
        QCOMPARE(f.app->Queue().TotalUploaded(), quint64(4));
        QCOMPARE(f.app->Queue().CurrentFile(), nullptr);
        QVERIFY(!f.app->Queue().HasCompletedFiles());
        QCOMPARE(f.Refreshes() - refreshesBefore, 1);
        QVERIFY(f.PositionsValid());
    });
}

void tst_AppQueue::runCountGrowsOnlyWithUploadedTotal()
{
    CAppFixture f;
    f.Run([&] {
        f.Build(QStringLiteral("A:partial,B"));
        f.app->Queue().SetRunUploaded(100);
        CFileDescriptor* a = f.File(QStringLiteral("A"));

        a->m_nUploaded = 9;
        f.app->Queue().RecalculateTotals();
        QCOMPARE(f.app->Queue().RunUploaded(), quint64(105));

        a->m_nUploaded = 2; // a block taken back
        f.app->Queue().UpdateFileState(a);
        QCOMPARE(f.app->Queue().TotalUploaded(), quint64(2));
        QCOMPARE(f.app->Queue().RunUploaded(), quint64(105));

        f.File(QStringLiteral("B"))->m_nUploaded = 3;
        f.app->Queue().UpdateFileState(f.File(QStringLiteral("B")));
        QCOMPARE(f.app->Queue().RunUploaded(), quint64(108));
    });
}

// queue: as Build takes it; selectionOnly: only the selected failed entries; states: N,
// P, C or E per entry afterwards.
void tst_AppQueue::retryPutsFailedFilesBackByTheirCounts_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("selectionOnly");
    QTest::addColumn<QString>("states");
    QTest::addColumn<int>("retried");

    QTest::newRow("failed only") << "A:error,B:error" << false << "NN" << 2;
    QTest::newRow("failed among new and complete") << "A,B:error,C:complete" << false << "NNC" << 1;
    QTest::newRow("partly sent before it failed") << "A:error-partial" << false << "P" << 1;
    QTest::newRow("every byte read before it failed: measured again")
        << "A:error-read" << false << "N" << 1;
    QTest::newRow("selection of failed") << "A:error,B*:error,C*" << true << "ENN" << 1;
    QTest::newRow("selection without failed") << "A:error,B*" << true << "EN" << 0;
    QTest::newRow("nothing failed") << "A,B:partial" << false << "NP" << 0;
}

void tst_AppQueue::retryPutsFailedFilesBackByTheirCounts()
{
    QFETCH(QString, queue);
    QFETCH(bool, selectionOnly);
    QFETCH(QString, states);
    QFETCH(int, retried);

    CAppFixture f;
    f.Run([&] {
        f.Build(queue);
        QSignalSpy rows(&f.app->Queue(), &QAbstractItemModel::dataChanged);
        QFile::remove(f.app->m_strQueueFile);
        const int refreshesBefore = f.Refreshes();

        QCOMPARE(f.app->Queue().RetryFailed(selectionOnly), retried);

        QCOMPARE(f.States(), states);
        QCOMPARE(f.app->Queue().FailedCount(), int(states.count(u'E')));
        QCOMPARE(rows.count(), retried);
        QCOMPARE(f.Refreshes() - refreshesBefore, retried > 0 ? 1 : 0);
        QCOMPARE(QFile::exists(f.app->m_strQueueFile), retried > 0);
        for (const auto& file : f.app->Queue().Files()) {
            if (file->m_nState != stateError)
                QVERIFY2(file->m_strInfo.isEmpty(), qPrintable(file->m_strName));
        }
        // What was retried is what the next run picks.
        if (retried > 0)
            QVERIFY(f.app->Queue().HasFilesToSend());
    });
}

// The count of failed entries is kept as entries change, not counted at each refresh.
void tst_AppQueue::failedCountFollowsEveryChange()
{
    CAppFixture f;
    f.Run([&] {
        f.Build(QStringLiteral("A,B,C:error"));
        CUploadQueue& queue = f.app->Queue();
        QCOMPARE(queue.FailedCount(), 1);
        queue.OnFileError(f.File(QStringLiteral("A")), QStringLiteral("gone"));
        QCOMPARE(queue.FailedCount(), 2);
        queue.OnFileError(f.File(QStringLiteral("A")), QStringLiteral("gone again"));
        QCOMPARE(queue.FailedCount(), 2);
        queue.UpdateFileState(f.File(QStringLiteral("C"))); // sent again
        QCOMPARE(queue.FailedCount(), 1);
        queue.RemoveFiles({queue.PositionOf(f.File(QStringLiteral("A")))});
        QCOMPARE(queue.FailedCount(), 0);
        queue.OnFileError(f.File(QStringLiteral("B")), QStringLiteral("gone"));
        f.File(QStringLiteral("B"))->m_nState = stateNew; // changed behind the queue's back
        queue.RecalculateTotals();
        QCOMPARE(queue.FailedCount(), 0);
    });
}

void tst_AppQueue::noteOnAFileLastsUntilItIsSentAgain()
{
    CAppFixture f;
    f.Run([&] {
        f.Build(QStringLiteral("A:partial,B"));
        CUploadQueue& queue = f.app->Queue();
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
        QCOMPARE(CQueueFile::Load(f.app->m_strQueueFile, saved, error), CQueueFile::LoadResult::loaded);
        QVERIFY(saved.front()->m_strInfo.isEmpty()); // never written to the queue file

        const qsizetype shown = rows.count();
        QCOMPARE(queue.NextFileToUpload(), a);
        QVERIFY(queue.FileNote(a).isEmpty());
        QCOMPARE(rows.count(), shown + 1); // the row shows the entry's own text again
    });
}

QTEST_GUILESS_MAIN(tst_AppQueue)
#include "tst_appqueue.moc"
