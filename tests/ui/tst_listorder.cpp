// The order of the file list in the real main window: a click on a column's header sorts
// the view and leaves the queue's order (the upload order) alone; selection, removal,
// undo and the list's menu act on the files the sorted view shows. In the queue's order
// rows are dragged, or moved with Ctrl+Up and Ctrl+Down, to a new place in the queue.
#include "queue/CFileDescriptor.h"
#include "ui/CDropListView.h"
#include "ui/CFileListModel.h"
#include "ui/CFileSortModel.h"
#include "ui/CMainWindowFixture.h"
#include "ui/CMnemonics.h"

#include <QAction>
#include <QCollator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The names the list shows, top to bottom.
QStringList ShownNames(QTreeView* list)
{
    QStringList names;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        names << list->model()->index(row, CFileListModel::columnFilename).data().toString();
    return names;
}

void ClickHeader(QTreeView* list, int column)
{
    QHeaderView* header = list->header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// Drags data over the list and drops it at the top (upper) or bottom half of a row of the
// view, as the desktop does, offering to copy or move; returns what the list did with
// it (Qt::IgnoreAction when it refused).
Qt::DropAction DropOnRow(QTreeView* list, const QMimeData& data, int row, bool upper)
{
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    const QPoint at(rect.center().x(), upper ? rect.top() + 1 : rect.bottom() - 1);
    QWidget* target = list->viewport();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return Qt::IgnoreAction;
    QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    if (!move.isAccepted())
        return Qt::IgnoreAction;
    QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

// The list's own rows: they move, never copy.
bool DropRowsOnRow(QTreeView* list, int row, bool upper)
{
    const std::unique_ptr<QMimeData> data = CDropListView::RowMoveData();
    return DropOnRow(list, *data, row, upper) == Qt::MoveAction;
}

// Four files whose sizes sort otherwise than their names: file000 3,000 B, file001
// 1,000 B, file002 20,000 B, file003 2,000 B.
void QueueFourSizes(CMainWindowFixture& f)
{
    for (const qint64 size : {3000, 1000, 20000, 2000})
        f.Queue(QStringLiteral("N"), size);
    f.Refresh();
}

const QStringList QueueOrder{"file000.txt", "file001.txt", "file002.txt", "file003.txt"};

} // namespace

class tst_ListOrder final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesSortNaturally_data();
    void namesSortNaturally();
    void headerClicksSortTheViewNotTheQueue_data();
    void headerClicksSortTheViewNotTheQueue();
    void sortedViewFollowsChangesOfTheQueue();
    void sortedSelectionRemovalAndUndoActOnTheFilesShown();
    void sortedContextMenuActsOnTheRowUnderThePointer();
    void sortedViewTurnsMovingOffAndSaysWhy();
    void listFollowsTheFileBeingSentInASortedView();
    void draggedRowsMoveToTheDropPlace_data();
    void draggedRowsMoveToTheDropPlace();
    void draggingIsRefusedWhenSortedOrFromElsewhere();
    void ctrlArrowsMoveTheSelection();
    void undoAfterAMovePutsFilesBackInTheNewOrder();
    void contextMenuAddsFilesAndFolders();
};

void tst_ListOrder::namesSortNaturally_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order"); // -1: a first, 1: b first
    QTest::newRow("numbers by value") << "file2.txt"
                                      << "file10.txt" << -1;
    QTest::newRow("longer numbers") << "img999"
                                    << "img1000" << -1;
    QTest::newRow("leading zeros") << "v007"
                                   << "v8" << -1;
    QTest::newRow("case does not split") << "alpha"
                                         << "Beta" << -1;
    QTest::newRow("text before number") << "b1"
                                        << "a2" << 1;
    QTest::newRow("prefix first") << "file"
                                  << "file1" << -1;
    QTest::newRow("numbers beyond 64 bits") << "n99999999999999999999"
                                            << "n100000000000000000000" << -1;
    QTest::newRow("same value, one order") << "x01"
                                           << "x1" << -1;
}

void tst_ListOrder::namesSortNaturally()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const int forward = CFileSortModel::NaturalCompare(a, b, collator);
    const int backward = CFileSortModel::NaturalCompare(b, a, collator);
    QCOMPARE(forward < 0 ? -1 : 1, order);
    QCOMPARE(backward < 0 ? -1 : 1, -order);
}

void tst_ListOrder::headerClicksSortTheViewNotTheQueue_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");
    // Sizes as numbers: 20,000 B is not between 1,000 B and 3,000 B.
    QTest::newRow("size") << int(CFileListModel::columnSize)
                          << QStringList{"file001.txt", "file003.txt", "file000.txt", "file002.txt"};
    QTest::newRow("name") << int(CFileListModel::columnFilename) << QueueOrder;
    // Percentages as numbers: 100 % after 50 %, 9 % first.
    QTest::newRow("progress") << int(CFileListModel::columnProgress)
                              << QStringList{"file000.txt", "file002.txt", "file003.txt", "file001.txt"};
}

// Ascending, descending, then the queue's order again; the queue never moves.
void tst_ListOrder::headerClicksSortTheViewNotTheQueue()
{
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    CMainWindowFixture f;
    QueueFourSizes(f);
    f.File(1)->m_nUploaded = 1000; // 100 %
    f.File(2)->m_nUploaded = 1800; // 9 %
    f.File(3)->m_nUploaded = 1000; // 50 %
    for (int i = 1; i < 4; ++i)
        f.app->Queue().UpdateFileState(f.File(i));
    QTreeView* list = f.List();
    QVERIFY(list->header()->sectionsClickable());

    ClickHeader(list, column);
    QCOMPARE(ShownNames(list), ascending);
    QCOMPARE(list->header()->sortIndicatorSection(), column);
    QCOMPARE(list->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    QVERIFY(list->header()->isSortIndicatorShown());
    QCOMPARE(f.Names(), QueueOrder);

    ClickHeader(list, column);
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    QCOMPARE(ShownNames(list), descending);
    QCOMPARE(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(f.Names(), QueueOrder);

    ClickHeader(list, column);
    QCOMPARE(ShownNames(list), QueueOrder);
    QCOMPARE(list->header()->sortIndicatorSection(), -1);
    QCOMPARE(f.Names(), QueueOrder);
}

// New files, changed sizes and removals land in their sorted places.
void tst_ListOrder::sortedViewFollowsChangesOfTheQueue()
{
    CMainWindowFixture f;
    QueueFourSizes(f);
    QTreeView* list = f.List();
    ClickHeader(list, CFileListModel::columnSize);
    f.Queue(QStringLiteral("N"), 1500);
    f.Refresh();
    QCOMPARE(ShownNames(list),
             (QStringList{"file001.txt", "file004.txt", "file003.txt", "file000.txt", "file002.txt"}));
    QCOMPARE(f.Names().last(), QStringLiteral("file004.txt"));

    f.app->Queue().RemoveFiles({f.app->Queue().PositionOf(f.File(1))});
    f.Refresh();
    QCOMPARE(ShownNames(list), (QStringList{"file004.txt", "file003.txt", "file000.txt", "file002.txt"}));
}

// Delete removes the files selected in the sorted view and selects the row below them;
// Ctrl+Z brings them back to their places in the queue.
void tst_ListOrder::sortedSelectionRemovalAndUndoActOnTheFilesShown()
{
    CMainWindowFixture f;
    QueueFourSizes(f);
    QTreeView* list = f.List();
    ClickHeader(list, CFileListModel::columnSize); // 001, 003, 000, 002
    f.Select(QStringLiteral("xx--"));
    QCOMPARE(f.SelectedFlags(), QStringLiteral("-x-x"));
    f.Window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.Window()));
    list->setFocus();

    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(f.Names(), (QStringList{"file000.txt", "file002.txt"}));
    QCOMPARE(ShownNames(list), (QStringList{"file000.txt", "file002.txt"}));
    QCOMPARE(f.SelectedRows(), QStringLiteral("x-"));
    QCOMPARE(f.SelectedFlags(), QStringLiteral("x-"));

    f.Find<QAction>(QStringLiteral("undoRemoveAction"))->trigger();
    QCOMPARE(f.Names(), QueueOrder);
    QCOMPARE(ShownNames(list), (QStringList{"file001.txt", "file003.txt", "file000.txt", "file002.txt"}));
    // The first file back is selected where the view shows it.
    QCOMPARE(f.SelectedRows(), QStringLiteral("x---"));
    QCOMPARE(f.SelectedFlags(), QStringLiteral("-x--"));
}

void tst_ListOrder::sortedContextMenuActsOnTheRowUnderThePointer()
{
    CMainWindowFixture f;
    QueueFourSizes(f);
    f.SetState(2, 'E');
    f.Refresh();
    QTreeView* list = f.List();
    ClickHeader(list, CFileListModel::columnSize); // 001, 003, 000, 002
    const QString folder = QFileInfo(f.File(2)->m_strPath).absolutePath();

    WithContextMenu(f, 3, [&](QMenu& menu) {
        QCOMPARE(list->currentIndex().row(), 3);
        for (QAction* action : menu.actions()) {
            if (action->objectName() == QLatin1String("retrySelectedAction"))
                QVERIFY(action->isEnabled()); // file002 failed
        }
    });
    f.Select(QStringLiteral("---x"));
    WithContextMenu(f, 3, [&](QMenu& menu) {
        for (QAction* action : menu.actions()) {
            if (action->objectName() == QLatin1String("removeAction"))
                action->trigger();
        }
    });
    QCOMPARE(f.Names(), (QStringList{"file000.txt", "file001.txt", "file003.txt"}));
    WithContextMenu(f, 0, [&](QMenu& menu) {
        for (QAction* action : menu.actions()) {
            if (action->objectName() == QLatin1String("openFolderAction"))
                action->trigger();
        }
    });
    QCOMPARE(f.ui.m_openedUrls, QStringList{QUrl::fromLocalFile(folder).toString()});
}

// Up and Down would move files where the sorted view does not show it: they are off and
// say why, and the list's menu goes back to the queue's order.
void tst_ListOrder::sortedViewTurnsMovingOffAndSaysWhy()
{
    CMainWindowFixture f;
    QueueFourSizes(f);
    QTreeView* list = f.List();
    auto* up = f.Find<QPushButton>(QStringLiteral("moveUpButton"));
    auto* down = f.Find<QPushButton>(QStringLiteral("moveDownButton"));
    const QString upTip = up->toolTip();
    f.Select(QStringLiteral("-x--"));
    QVERIFY(up->isEnabled() && down->isEnabled());
    auto* queueOrder = f.Find<QAction>(QStringLiteral("queueOrderAction"));
    QVERIFY(!queueOrder->isEnabled());

    ClickHeader(list, CFileListModel::columnSize);
    QVERIFY(!up->isEnabled() && !down->isEnabled());
    QVERIFY(up->toolTip().contains(QStringLiteral("sorted")));
    QCOMPARE(down->toolTip(), up->toolTip());
    QVERIFY(!f.Find<QAction>(QStringLiteral("moveUpAction"))->isEnabled());
    QVERIFY(queueOrder->isEnabled());
    QVERIFY(!(list->model()->flags(list->model()->index(0, 0)) & Qt::ItemIsDragEnabled));

    queueOrder->trigger();
    QCOMPARE(ShownNames(list), QueueOrder);
    QCOMPARE(list->header()->sortIndicatorSection(), -1);
    QVERIFY(up->isEnabled() && down->isEnabled());
    QCOMPARE(up->toolTip(), upTip);
    QVERIFY(list->model()->flags(list->model()->index(0, 0)) & Qt::ItemIsDragEnabled);
}

// The row of the file in flight is brought into view wherever the sort puts it.
void tst_ListOrder::listFollowsTheFileBeingSentInASortedView()
{
    CMainWindowFixture f;
    f.Queue(QStringLiteral("C").repeated(35));
    f.Queue(QStringLiteral("N"), 10);
    f.TypeHost(QStringLiteral("files.example.org"));
    f.Refresh();
    auto* list = static_cast<CDropListView*>(f.List());
    ClickHeader(list, CFileListModel::columnSize);
    ClickHeader(list, CFileListModel::columnSize); // largest first: the small file is last
    QCOMPARE(ShownNames(list).last(), QStringLiteral("file035.txt"));
    QVERIFY(!list->IsRowVisible(35));

    QTest::mouseClick(f.Find<QPushButton>(QStringLiteral("startButton")), Qt::LeftButton);
    f.Refresh();
    QCOMPARE(f.app->Queue().CurrentFile(), f.File(35));
    QTRY_VERIFY(list->IsRowVisible(35));
}

void tst_ListOrder::draggedRowsMoveToTheDropPlace_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("upper");
    QTest::addColumn<QString>("order"); // of file000... as digits
    QTest::newRow("last before the second") << "---x" << 1 << true << "0312";
    QTest::newRow("first below the third") << "x---" << 2 << false << "1203";
    QTest::newRow("two apart to the top") << "-x-x" << 0 << true << "1302";
    QTest::newRow("onto itself") << "-x--" << 1 << false << "0123";
}

void tst_ListOrder::draggedRowsMoveToTheDropPlace()
{
    QFETCH(QString, selected);
    QFETCH(int, row);
    QFETCH(bool, upper);
    QFETCH(QString, order);
    CMainWindowFixture f;
    f.Queue(QStringLiteral("NNNN"));
    f.Refresh();
    f.Select(selected);

    QVERIFY(DropRowsOnRow(f.List(), row, upper));

    QStringList expected;
    for (const QChar digit : order)
        expected << QStringLiteral("file00%1.txt").arg(digit);
    QCOMPARE(f.Names(), expected);
    QCOMPARE(ShownNames(f.List()), expected);
    // The moved files stay selected.
    QCOMPARE(f.SelectedRows(), f.SelectedFlags());
    QCOMPARE(f.SelectedFlags().count(QLatin1Char('x')), selected.count(QLatin1Char('x')));
}

// A sorted view has no place to drop at; another process's rows are not this queue's;
// files from the desktop are still added.
void tst_ListOrder::draggingIsRefusedWhenSortedOrFromElsewhere()
{
    CMainWindowFixture f;
    f.Queue(QStringLiteral("NNNN"));
    f.Refresh();
    f.Select(QStringLiteral("---x"));
    QTreeView* list = f.List();

    QMimeData foreign;
    foreign.setData(QStringLiteral("application/x-qbex-queue-rows"), QByteArray("1"));
    QCOMPARE(DropOnRow(list, foreign, 0, true), Qt::IgnoreAction);
    QCOMPARE(f.Names(), QueueOrder);

    ClickHeader(list, CFileListModel::columnFilename);
    ClickHeader(list, CFileListModel::columnFilename); // Z to A
    QVERIFY(!DropRowsOnRow(list, 3, false));
    QCOMPARE(f.Names(), QueueOrder);

    const QString added = f.home.WriteFile(QStringLiteral("more/extra.txt"), QByteArray(10, 'x'));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(added)});
    QCOMPARE(DropOnRow(list, files, 0, true), Qt::CopyAction);
    QTRY_COMPARE(f.Names().size(), 5);
    QCOMPARE(f.Names().last(), QStringLiteral("extra.txt"));
}

void tst_ListOrder::ctrlArrowsMoveTheSelection()
{
    CMainWindowFixture f;
    f.Queue(QStringLiteral("NNNN"));
    f.Refresh();
    QCOMPARE(f.Find<QAction>(QStringLiteral("moveUpAction"))->shortcut(),
             QKeySequence(Qt::CTRL | Qt::Key_Up));
    QCOMPARE(f.Find<QAction>(QStringLiteral("moveDownAction"))->shortcut(),
             QKeySequence(Qt::CTRL | Qt::Key_Down));
    f.Select(QStringLiteral("-x--"));
    f.Window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.Window()));
    f.List()->setFocus();

    QTest::keyClick(f.List(), Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(f.Names(), (QStringList{"file000.txt", "file002.txt", "file001.txt", "file003.txt"}));
    QTest::keyClick(f.List(), Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(f.List(), Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(f.Names(), (QStringList{"file001.txt", "file000.txt", "file002.txt", "file003.txt"}));
    QCOMPARE(f.SelectedRows(), QStringLiteral("x---"));
    // The host box keeps its keys.
    f.HostBox()->setFocus();
    QTest::keyClick(f.HostBox(), Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(f.Names().first(), QStringLiteral("file001.txt"));
}

// Files removed after a move come back where they were in the moved queue.
void tst_ListOrder::undoAfterAMovePutsFilesBackInTheNewOrder()
{
    CMainWindowFixture f;
    f.Queue(QStringLiteral("NNNN"));
    f.Refresh();
    f.Select(QStringLiteral("---x"));
    QVERIFY(DropRowsOnRow(f.List(), 0, true));
    const QStringList moved{"file003.txt", "file000.txt", "file001.txt", "file002.txt"};
    QCOMPARE(f.Names(), moved);

    f.Select(QStringLiteral("x-x-"));
    QTest::mouseClick(f.Find<QPushButton>(QStringLiteral("clearSelectedButton")), Qt::LeftButton);
    QCOMPARE(f.Names(), (QStringList{"file000.txt", "file002.txt"}));
    f.Find<QAction>(QStringLiteral("undoRemoveAction"))->trigger();
    QCOMPARE(f.Names(), moved);
}

// Beside Remove and Retry, the list's menu adds files and folders, as the File menu does.
void tst_ListOrder::contextMenuAddsFilesAndFolders()
{
    CMainWindowFixture f;
    f.Refresh();
    WithContextMenu(f, 0, [&](QMenu& menu) {
        QStringList names;
        for (QAction* action : menu.actions())
            names << action->objectName();
        QVERIFY(names.contains(QStringLiteral("addFilesAction")));
        QVERIFY(names.contains(QStringLiteral("addFolderAction")));
        QVERIFY(names.indexOf(QStringLiteral("addFolderAction")) ==
                names.indexOf(QStringLiteral("addFilesAction")) + 1);
    });
}

QTEST_MAIN(tst_ListOrder)
#include "tst_listorder.moc"
