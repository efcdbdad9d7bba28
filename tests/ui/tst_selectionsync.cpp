// The list's selection and the queue's selected flags over a real queue and a real list:
// what the user selects reaches the flags, and rows that the queue removes, moves or
// replaces take their selection back from the flags, in the queue's order and in a view
// sorted by a column (where the view's rows are not the queue's). Queues are written as
// the queue tests write them ("A,B*,C": B selected); the list's selection is written the
// same way, in the queue's order.
#include "common/CQueueNotation.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"
#include "ui/CFileListModel.h"
#include "ui/CFileSortModel.h"
#include "ui/CSelectionSync.h"
#include "ui/CSystemImageList.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

std::vector<std::unique_ptr<CFileDescriptor>> Descriptors(const QString& spec)
{
    std::vector<std::unique_ptr<CFileDescriptor>> files;
    for (const QString& token : spec.split(u',', Qt::SkipEmptyParts)) {
        const QString name = token.section(u':', 0, 0).remove(u'*');
        files.push_back(std::make_unique<CFileDescriptor>(name, QLatin1String("/nowhere/") + name,
                                                          CQueueNotation::FileSize));
    }
    return files;
}

// A queue as spec writes it, and a list over it that was opened on that queue, in the
// queue's order or sorted by name from Z to A.
class CSyncFixture final
{
public:
    CSyncFixture(const QString& spec, bool sorted)
    {
        m_queue.Append(Descriptors(spec));
        CQueueNotation::Apply(m_queue, spec);
        m_model = std::make_unique<CFileListModel>(m_queue, m_icons);
        m_shown = std::make_unique<CFileSortModel>(*m_model);
        if (sorted)
            m_shown->sort(CFileListModel::columnFilename, Qt::DescendingOrder);
        m_sync = std::make_unique<CSelectionSync>(m_list, *m_shown, m_queue);
    }

    // The files the list shows selected, in the queue's order and notation.
    [[nodiscard]] QString Shown() const
    {
        QStringList rows;
        for (int row = 0; row < m_model->rowCount(); ++row) {
            const int viewRow = m_shown->ViewRow(row);
            const bool selected = m_list.selectionModel()->isRowSelected(viewRow, QModelIndex());
            rows << m_model->FileAt(row)->m_strName + (selected ? QLatin1String("*") : QLatin1String(""));
        }
        return rows.join(u',');
    }

    [[nodiscard]] QString Flags() const { return CQueueNotation::Order(m_queue); }
    [[nodiscard]] CSelectionSync& Sync() const { return *m_sync; }

    // The rows of the named files, as one selection of whole rows.
    [[nodiscard]] QItemSelection Rows(const QString& names) const
    {
        QItemSelection rows;
        for (const QString& name : names.split(u',', Qt::SkipEmptyParts)) {
            const int row = m_shown->ViewRow(m_queue.RowOf(CQueueNotation::File(m_queue, name)));
            rows.select(m_shown->index(row, 0), m_shown->index(row, CFileListModel::columnTotal - 1));
        }
        return rows;
    }

    void Do(const QString& action, const QString& argument)
    {
        QItemSelectionModel* selection = m_list.selectionModel();
        if (action == QLatin1String("select"))
            selection->select(Rows(argument), QItemSelectionModel::ClearAndSelect);
        else if (action == QLatin1String("add to selection"))
            selection->select(Rows(argument), QItemSelectionModel::Select);
        else if (action == QLatin1String("deselect"))
            selection->select(Rows(argument), QItemSelectionModel::Deselect);
        else if (action == QLatin1String("remove"))
            Remove(argument);
        else if (action == QLatin1String("remove completed"))
            m_queue.RemoveSuccessful();
        else if (action == QLatin1String("up"))
            m_queue.MoveSelectedUp();
        else if (action == QLatin1String("down"))
            m_queue.MoveSelectedDown();
        else if (action == QLatin1String("append"))
            m_queue.Append(Descriptors(argument));
        else if (action == QLatin1String("replace"))
            Replace(argument);
        else if (action == QLatin1String("flags"))
            SetFlags(argument);
    }

private:
    void Remove(const QString& names)
    {
        std::vector<CUploadQueue::POSITION> positions;
        for (const QString& name : names.split(u',', Qt::SkipEmptyParts))
            positions.push_back(m_queue.PositionOf(CQueueNotation::File(m_queue, name)));
        m_queue.RemoveFiles(positions);
    }

    // The whole queue replaced, as loading the queue file does.
    void Replace(const QString& spec)
    {
        CUploadQueue::Queue files;
        for (auto& file : Descriptors(spec)) {
            file->m_bSelected = spec.contains(file->m_strName + u'*');
            files.push_back(std::move(file));
        }
        m_queue.ReplaceFiles(std::move(files));
    }

    // The flags set behind the list's back; the list is then told to show them.
    void SetFlags(const QString& spec)
    {
        CQueueNotation::Apply(m_queue, spec);
        m_sync->ApplyFromQueue();
    }

    QTemporaryDir m_dir;
    CUploadQueue m_queue{m_dir.filePath(QStringLiteral("queue.dat"))};
    CSystemImageList m_icons;
    QTreeView m_list;
    std::unique_ptr<CFileListModel> m_model;
    std::unique_ptr<CFileSortModel> m_shown;
    std::unique_ptr<CSelectionSync> m_sync;
};

} // namespace

class tst_SelectionSync final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listSelectionAndQueueFlagsStayEqual_data();
    void listSelectionAndQueueFlagsStayEqual();

private:
    static void AddSyncRows(bool sorted);
};

void tst_SelectionSync::listSelectionAndQueueFlagsStayEqual_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("byTheUser");
    QTest::addColumn<bool>("sorted");
    for (const bool sorted : {false, true})
        AddSyncRows(sorted);
}

// Each case in the queue's order and in a view sorted the other way round.
void tst_SelectionSync::AddSyncRows(bool sorted)
{
    const char* const view = sorted ? "sorted Z to A" : "queue order";

    // The list opens on the flags the queue has.
    QTest::addRow("%s, %s", "opened on the flags", view) << "A,B*,C*"
                                                         << ""
                                                         << ""
                                                         << "A,B*,C*" << false << sorted;
    // What the user selects sets the flags.
    QTest::addRow("%s, %s", "user selects a row", view) << "A,B,C"
                                                        << "select"
                                                        << "B"
                                                        << "A,B*,C" << true << sorted;
    QTest::addRow("%s, %s", "user selects rows apart", view) << "A,B,C,D"
                                                             << "select"
                                                             << "A,D"
                                                             << "A*,B,C,D*" << true << sorted;
    QTest::addRow("%s, %s", "user selects another row", view) << "A*,B,C"
                                                              << "select"
                                                              << "C"
                                                              << "A,B,C*" << true << sorted;
    QTest::addRow("%s, %s", "user adds to the selection", view) << "A*,B,C"
                                                                << "add to selection"
                                                                << "C"
                                                                << "A*,B,C*" << true << sorted;
    QTest::addRow("%s, %s", "user deselects a row", view) << "A*,B*,C"
                                                          << "deselect"
                                                          << "A"
                                                          << "A,B*,C" << true << sorted;
    // Rows that leave take nothing with them but their own flags.
    QTest::addRow("%s, %s", "unselected row removed", view) << "A,B*,C"
                                                            << "remove"
                                                            << "A"
                                                            << "B*,C" << false << sorted;
    QTest::addRow("%s, %s", "selected row removed", view) << "A*,B*,C*"
                                                          << "remove"
                                                          << "B"
                                                          << "A*,C*" << false << sorted;
    QTest::addRow("%s, %s", "selected rows removed", view) << "A*,B,C*,D*"
                                                           << "remove"
                                                           << "A,D"
                                                           << "B,C*" << false << sorted;
    QTest::addRow("%s, %s", "completed rows among the selected removed", view)
        << "A*:complete,B*,C:complete,D*"
        << "remove completed"
        << ""
        << "B*,D*" << false << sorted;
    QTest::addRow("%s, %s", "every row removed", view) << "A*,B"
                                                       << "remove"
                                                       << "A,B"
                                                       << "" << false << sorted;
    // A new order keeps each row's selection with its file.
    QTest::addRow("%s, %s", "selected rows up", view) << "A,B*,C,D*"
                                                      << "up"
                                                      << ""
                                                      << "B*,A,D*,C" << false << sorted;
    QTest::addRow("%s, %s", "selected rows down", view) << "A*,B,C*,D"
                                                        << "down"
                                                        << ""
                                                        << "B,A*,D,C*" << false << sorted;
    QTest::addRow("%s, %s", "selected block up", view) << "A,B*,C*,D"
                                                       << "up"
                                                       << ""
                                                       << "B*,C*,A,D" << false << sorted;
    QTest::addRow("%s, %s", "first row selected: up does nothing", view) << "A*,B,C*"
                                                                         << "up"
                                                                         << ""
                                                                         << "A*,B,C*" << false << sorted;
    // Rows added at the end come unselected and leave the selection as it was.
    QTest::addRow("%s, %s", "rows appended", view) << "A,B*"
                                                   << "append"
                                                   << "C,D"
                                                   << "A,B*,C,D" << false << sorted;
    // A replaced queue, and flags set behind the list's back, are shown as the flags say.
    QTest::addRow("%s, %s", "queue replaced", view) << "A*,B"
                                                    << "replace"
                                                    << "X,Y*,Z*"
                                                    << "X,Y*,Z*" << false << sorted;
    QTest::addRow("%s, %s", "rows reselected from the flags", view) << "A*,B,C"
                                                                    << "flags"
                                                                    << "A,B*,C*"
                                                                    << "A,B*,C*" << false << sorted;
}

void tst_SelectionSync::listSelectionAndQueueFlagsStayEqual()
{
    QFETCH(QString, queue);
    QFETCH(QString, action);
    QFETCH(QString, argument);
    QFETCH(QString, after);
    QFETCH(bool, byTheUser);
    QFETCH(bool, sorted);

    CSyncFixture fixture(queue, sorted);
    QCOMPARE(fixture.Shown(), fixture.Flags());
    QSignalSpy userNews(&fixture.Sync(), &CSelectionSync::selectionChanged);

    fixture.Do(action, argument);

    QCOMPARE(fixture.Flags(), after);
    QCOMPARE(fixture.Shown(), after);
    QCOMPARE(!userNews.isEmpty(), byTheUser);
}

QTEST_MAIN(tst_SelectionSync)
#include "tst_selectionsync.moc"
