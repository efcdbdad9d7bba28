// The file list of the main window over a real queue: what each row shows, how rows
// follow changes of the queue one at a time, and that selection and scroll position
// survive every refresh.
#include "queue/CFileDescriptor.h"
#include "queue/SizeFormat.h"
#include "ui/CFileListModel.h"
#include "ui/CFileSortModel.h"
#include "ui/CMainWindowFixture.h"
#include "ui/CQbexDlg.h"
#include "ui/CSystemImageList.h"
#include "ui/QbexIcons.h"

#include <QFont>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QtTest>

namespace {

// Every structural or content signal of a model, counted.
class CModelSignals final
{
public:
    // Counting starts at construction, so a test builds this after its setup; signals sent by
    // queueing files or selecting rows before that are not in the counts.
    explicit CModelSignals(const QAbstractItemModel* model)
        : m_changed(model, &QAbstractItemModel::dataChanged),
          m_inserted(model, &QAbstractItemModel::rowsInserted),
          m_removed(model, &QAbstractItemModel::rowsRemoved), m_reset(model, &QAbstractItemModel::modelReset),
          m_layout(model, &QAbstractItemModel::layoutChanged)
    {
    }

    // Zero means that no row came or went and that the model was neither reset nor laid out again.
    // Plain content changes are left out, so a test can ask for one dataChanged and no structural
    // signal at the same time.
    [[nodiscard]] int Structural() const
    {
        return int(m_inserted.count() + m_removed.count() + m_reset.count() + m_layout.count());
    }

    // The spies are open to the tests because the arguments matter as much as the counts:
    // first().at(0) and at(1) of a dataChanged are its top left and bottom right cells.
    QSignalSpy m_changed;
    QSignalSpy m_inserted;
    QSignalSpy m_removed;
    QSignalSpy m_reset;
    QSignalSpy m_layout;
};

} // namespace

// Each test builds its own fixture or descriptor, so no queue, selection or scroll position passes
// from one test to the next. A slot ending in _data supplies the rows for the slot of the same
// name without that ending.
class tst_FileList final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsFiveColumnsWithTheirTitlesSharesAndAlignments();
    void showsNameSizePathAndInfoOfEachFile();
    void verifiedFileShowsItsProofInTheTooltip();
    void percentFollowsSizeUploadedAndState_data();
    void percentFollowsSizeUploadedAndState();
    void statePictureFollowsState_data();
    void statePictureFollowsState();
    void drawsStatePictureBeforeTypeIcon();
    void changeOfOneFileUpdatesOnlyItsRow();
    void filesInFlightAreBoldAndOnlyTheirRowsChange();
    void duringAnUploadARowIsRepaintedAtMostEvery40Ms();
    void addedFilesBecomeRowsAtTheEnd();
    void removedFilesTakeOnlyTheirRows();
    void selectionSurvivesUpDownAndRefresh();
    void currentCellFollowsItsFileInItsColumnWhenRowsMove();
    void userSelectionReachesTheQueue();
    void scrollPositionSurvivesRefreshMovesAndChanges();
    void removingTheCurrentRowKeepsTheScrollPosition();
    void replacedQueueKeepsSelectionFlagsAndScrollPosition();
    void doubleClicksKeysAndHeaderClicksLeaveTheQueueAlone();
};

// The widths are checked while the list is still empty; a file is queued afterwards, because
// alignment is read from a cell and a cell needs a row.
void tst_FileList::showsFiveColumnsWithTheirTitlesSharesAndAlignments()
{
    CMainWindowFixture fixture;
    QTreeView* list = fixture.List();
    const QAbstractItemModel* model = list->model();
    QCOMPARE(model->columnCount(), 5);
    QStringList titles;
    for (int column = 0; column < model->columnCount(); ++column)
        titles << model->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"Filename", "Size", "Progress", "Path", "Info"}));

    // Room for the vertical scroll bar is taken off in advance, whether the bar is showing or not.
    // With a base of 501, the first four columns are cut down to 125, 75, 60 and 165 pixels, 425
    // together, and Info must get at least 75.
    const int base =
        list->contentsRect().width() - list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    // The shares add up to 1. A change to one of them has to be made up in another, and the loop
    // below leaves out the last because Info has no fixed width.
    const QList<double> shares{0.25, 0.15, 0.12, 0.33, 0.15};
    for (int column = 0; column < shares.size() - 1; ++column)
        QCOMPARE(list->header()->sectionSize(column), int(base * shares.at(column)));
    // Info, where the reasons of failures stand, takes its share and whatever room is left.
    QVERIFY(list->header()->sectionSize(4) >= int(base * shares.at(4)));
    // The columns together fill the viewport exactly, so there is neither an empty strip at the
    // right nor anything to scroll sideways.
    QCOMPARE(list->header()->length(), list->viewport()->width());

    fixture.Queue(QStringLiteral("N"));
    for (int column = 0; column < model->columnCount(); ++column) {
        // The mask drops the vertical bits, so the model may centre its texts vertically without
        // failing this check. Column 2, the progress, is the one centred horizontally.
        const auto alignment = Qt::Alignment(model->index(0, column).data(Qt::TextAlignmentRole).toInt());
        QCOMPARE(alignment & Qt::AlignHorizontal_Mask, column == 2 ? Qt::AlignHCenter : Qt::AlignLeft);
    }
    QVERIFY(!list->rootIsDecorated());
    // Extended selection of whole rows is what the Shift and Ctrl clicks in
    // userSelectionReachesTheQueue build on.
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
}

void tst_FileList::showsNameSizePathAndInfoOfEachFile()
{
    CMainWindowFixture fixture;
    // Each letter of the string queues one file, here a new one and a failed one, both of 1536
    // bytes. Names count from file000.txt, so row 1 shows file001.txt.
    fixture.Queue(QStringLiteral("NE"), 1536);
    const QAbstractItemModel* model = fixture.List()->model();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("file001.txt"));
    // 1536 / 1024 = 1.5, shown with two decimals.
    QCOMPARE(model->index(1, 1).data().toString(), QStringLiteral("1.50 KB"));
    QCOMPARE(model->index(1, 3).data().toString(), fixture.File(1)->m_strPath);
    QCOMPARE(model->index(1, 4).data().toString(), QStringLiteral("Sharing violation"));
    QCOMPARE(model->index(0, 4).data().toString(), QString());
    // The raw role hands out the number behind the text, so code that needs the size does not have
    // to parse "1.50 KB" and lose the exact bytes.
    QCOMPARE(model->index(1, 1).data(CFileListModel::RawValueRole).toULongLong(), 1536ULL);
}

// A file the server proved identical says so in its tooltip, whatever the column; its
// texts stay the design's, and a complete file without a proof looks as it always did.
void tst_FileList::verifiedFileShowsItsProofInTheTooltip()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("CC"), 1000);
    // Both files get the same algorithm, size and digest and differ in the last field alone, so a
    // tooltip that looked merely for the presence of a digest would fail on the second file.
    fixture.File(0)->m_confirmedDigest = CFileDigest{QStringLiteral("xxh64"), 1000, "44bc2cf5ad770999", true};
    fixture.File(1)->m_confirmedDigest =
        CFileDigest{QStringLiteral("xxh64"), 1000, "44bc2cf5ad770999", false};
    const QAbstractItemModel* model = fixture.List()->model();
    const QString proof =
        QStringLiteral("Verified: the server's copy is identical (xxh64 44bc2cf5ad770999).");

    // Where the cell has a text, the tooltip repeats it on a first line and puts the proof below.
    // The Info cell is empty here, so its tooltip is the proof alone, without a leading line
    // break.
    QCOMPARE(model->index(0, 0).data(Qt::ToolTipRole).toString(),
             model->index(0, 0).data().toString() + u'\n' + proof);
    QCOMPARE(model->index(0, 4).data(Qt::ToolTipRole).toString(), proof);
    QCOMPARE(model->index(0, 4).data().toString(), QString());
    QVERIFY(model->index(0, 2).data(CFileListModel::VerifiedRole).toBool());
    QCOMPARE(model->index(1, 0).data(Qt::ToolTipRole).toString(), model->index(1, 0).data().toString());
    QVERIFY(!model->index(1, 2).data(CFileListModel::VerifiedRole).toBool());
}

void tst_FileList::percentFollowsSizeUploadedAndState_data()
{
    // The percentage is uploaded * 100 / size, cut down and not rounded: 2 of 3 bytes give 66, and
    // 999 of 1000 give 99, so 100 does not appear while a byte is still to be sent.
    QTest::addColumn<quint64>("size");
    QTest::addColumn<quint64>("uploaded");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("percent");
    QTest::newRow("nothing sent") << 1000ULL << 0ULL << int(stateNew) << 0;
    QTest::newRow("half") << 1000ULL << 500ULL << int(statePartial) << 50;
    QTest::newRow("a third, truncated") << 3ULL << 1ULL << int(statePartial) << 33;
    QTest::newRow("two thirds, truncated") << 3ULL << 2ULL << int(statePartial) << 66;
    QTest::newRow("one byte short") << 1000ULL << 999ULL << int(statePartial) << 99;
    QTest::newRow("complete") << 1000ULL << 1000ULL << int(stateComplete) << 100;
    // 5000000000 does not fit in 32 bits, and multiplying by 100 makes the figures larger still,
    // so this row fails if the calculation is done in a 32-bit type.
    QTest::newRow("large file") << 5000000000ULL << 2500000000ULL << int(statePartial) << 50;
    // An empty file has no size to divide by, so its state decides: new and failed give 0, any
    // other state 100, even a number outside the known states such as the 7 below.
    QTest::newRow("empty, new") << 0ULL << 0ULL << int(stateNew) << 0;
    QTest::newRow("empty, failed") << 0ULL << 0ULL << int(stateError) << 0;
    QTest::newRow("empty, partial") << 0ULL << 0ULL << int(statePartial) << 100;
    QTest::newRow("empty, complete") << 0ULL << 0ULL << int(stateComplete) << 100;
    QTest::newRow("empty, unknown state") << 0ULL << 0ULL << 7 << 100;
}

void tst_FileList::percentFollowsSizeUploadedAndState()
{
    QFETCH(quint64, size);
    QFETCH(quint64, uploaded);
    QFETCH(int, state);
    QFETCH(int, percent);
    CFileDescriptor file(QStringLiteral("a.txt"), QStringLiteral("/tmp/a.txt"), size);
    file.m_nUploaded = uploaded;
    file.m_nState = state;
    // Percent works from the descriptor alone, so this test needs neither a queue nor a window.
    QCOMPARE(CFileListModel::Percent(file), percent);
    QCOMPARE(CFileListModel::PercentText(percent), QString::number(percent) + QLatin1Char('%'));
}

void tst_FileList::statePictureFollowsState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("picture");
    QTest::newRow("new: warning triangle") << int(stateNew) << "state-new";
    QTest::newRow("partly sent: blue arrow") << int(statePartial) << "state-partial";
    QTest::newRow("complete: green tick") << int(stateComplete) << "state-complete";
    QTest::newRow("failed: red cross") << int(stateError) << "state-failed";
    // A number outside the known states must still yield a picture, and the one for new files is
    // the fallback on both sides of the range.
    QTest::newRow("above the range: as new") << 4 << "state-new";
    QTest::newRow("below the range: as new") << -1 << "state-new";
}

void tst_FileList::statePictureFollowsState()
{
    QFETCH(int, state);
    QFETCH(QString, picture);
    QCOMPARE(CFileListModel::StatePicture(state), picture);
}

void tst_FileList::drawsStatePictureBeforeTypeIcon()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("P"));
    const QModelIndex name = fixture.List()->model()->index(0, 0);
    QCOMPARE(name.data(CFileListModel::StatePictureRole).toString(), QStringLiteral("state-partial"));
    const QImage picture = name.data(Qt::DecorationRole).value<QPixmap>().toImage();
    // Two pictures of 16 pixels with a gap of 2 between them: 16 + 2 + 16 = 34. The type icon
    // therefore starts at x = 18, which is where the copy at the end of this test begins.
    QCOMPARE(picture.size(), QSize(34, 16));
    QCOMPARE(fixture.List()->iconSize(), QSize(34, 16));

    // Images of different pixel formats do not compare equal even if they look the same, so the
    // expected picture is first brought to the format of the drawn one.
    const QImage state =
        QbexIcon(QStringLiteral("state-partial")).pixmap(16, 16).toImage().convertToFormat(picture.format());
    QCOMPARE(picture.copy(0, 0, 16, 16), state);
    // This is a second image list, apart from the one the model uses. The test relies on both
    // giving the same index for the same path, since the index is compared directly.
    CSystemImageList icons;
    const int type = icons.GetIconIndex(fixture.File(0)->m_strPath, false, true);
    QCOMPARE(name.data(CFileListModel::FileTypeIconRole).toInt(), type);
    const QImage typeIcon =
        icons.GetImageList(true)->Pixmap(type).toImage().convertToFormat(picture.format());
    QCOMPARE(picture.copy(18, 0, 16, 16), typeIcon);
}

void tst_FileList::changeOfOneFileUpdatesOnlyItsRow()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("NNNNNN"));
    fixture.Window();
    fixture.Select(QStringLiteral("-x----"));
    const QAbstractItemModel* model = fixture.List()->model();
    // The spies are set up after the selection is made, so the counts below belong to the change
    // of file 3 alone.
    CModelSignals news(model);

    fixture.File(3)->m_nUploaded = 250;
    // Writing the field tells nobody; this call is what passes the change on to the list.
    fixture.app->Queue().UpdateFileState(fixture.File(3));
    fixture.Refresh();

    // One signal covers the whole row, from column 0 to column 4, because a block sent can change
    // the state picture in the first column as well as the progress in the third.
    QCOMPARE(news.m_changed.count(), 1);
    QCOMPARE(news.m_changed.first().at(0).toModelIndex(), model->index(3, 0));
    QCOMPARE(news.m_changed.first().at(1).toModelIndex(), model->index(3, 4));
    QCOMPARE(news.Structural(), 0);
    // The file was queued with the default size: 250 bytes sent show as 25%, so that size is 1000.
    // The state picture changes too, although the test wrote only the uploaded bytes and not the
    // state.
    QCOMPARE(model->index(3, 2).data().toString(), QStringLiteral("25%"));
    QCOMPARE(model->index(3, 2).data(CFileListModel::RawValueRole).toInt(), 25);
    QCOMPARE(model->index(3, 0).data(CFileListModel::StatePictureRole).toString(),
             QStringLiteral("state-partial"));
    QCOMPARE(fixture.SelectedRows(), QStringLiteral("-x----"));

    // A refresh with nothing changed touches no row at all.
    fixture.Refresh();
    QCOMPARE(news.m_changed.count(), 1);
    QCOMPARE(news.Structural(), 0);
}

// Several files at once: each file in flight in bold; only the rows that join or leave
// them are repainted.
void tst_FileList::filesInFlightAreBoldAndOnlyTheirRowsChange()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("NNNNNN"));
    fixture.Window();
    // The list shows the files through its sort model, in queue order until a header is clicked.
    auto* sorted = qobject_cast<CFileSortModel*>(fixture.List()->model());
    // The marks are set on the model beneath the sort model, and the spies listen there too, so
    // the row numbers in this test are those of the unsorted files.
    QVERIFY(sorted);
    CFileListModel* model = &sorted->Files();
    CModelSignals news(model);
    // The role is read from column 3 and the font from column 0, on purpose: being in flight is a
    // matter of the whole row and must not depend on the column asked.
    const auto bold = [&](int row) {
        return model->index(row, 3).data(CFileListModel::InFlightRole).toBool() &&
               model->index(row, 0).data(Qt::FontRole).value<QFont>().bold();
    };

    model->MarkFilesInFlight({fixture.File(1), fixture.File(4)});
    QCOMPARE(news.m_changed.count(), 2);
    QVERIFY(bold(1) && bold(4));
    QVERIFY(!bold(0) && !bold(2) && !bold(3) && !bold(5));
    // An ordinary row gives no font at all, which leaves the view free to use its own.
    QVERIFY(!model->index(0, 0).data(Qt::FontRole).isValid());

    model->MarkFilesInFlight({fixture.File(4), fixture.File(5)});
    QCOMPARE(news.m_changed.count(), 4); // row 1 left, row 5 joined; row 4 stays
    QVERIFY(!bold(1) && bold(4) && bold(5));

    model->MarkFilesInFlight({});
    // An empty set clears the marks. Rows 4 and 5 are neighbours, yet each gets its own signal,
    // which takes the count from 4 to 6.
    QCOMPARE(news.m_changed.count(), 6);
    QVERIFY(!bold(4) && !bold(5));
    QCOMPARE(news.Structural(), 0);
}

void tst_FileList::duringAnUploadARowIsRepaintedAtMostEvery40Ms()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("NNN"), 1000);
    fixture.Window();
    const QAbstractItemModel* model = fixture.List()->model();
    // The run begins with the first file's announcement, which the list shows too.
    fixture.app->StartUpload(QStringLiteral("http://127.0.0.1:9"));
    {
        // Until it has shown: no news for a few turns (a loaded machine may take longer).
        QSignalSpy shown(model, &QAbstractItemModel::dataChanged);
        // Starting at -1, which no count can equal, makes the loop wait at least once. It ends
        // when three refresh intervals in a row bring no further signal, so late news of the
        // announcement cannot slip into the counts below.
        qsizetype before = -1;
        while (before != shown.count()) {
            before = shown.count();
            QTest::qWait(3 * CQbexDlg::RefreshIntervalMilliseconds);
        }
    }
    CModelSignals news(model);

    // A burst of block updates for the file being sent shows once, with its last figures.
    // Each update is followed by a refresh of the window, as the application does.
    fixture.Refresh();
    // Fifty updates, from 10 to 500 of 1000 bytes. The single repaint that follows must show 50%,
    // the last figure, and not the 10% that opened the burst.
    for (int sent = 10; sent <= 500; sent += 10) {
        fixture.File(1)->m_nUploaded = sent;
        fixture.app->Queue().UpdateFileState(fixture.File(1));
        fixture.Refresh();
    }
    QCOMPARE(news.m_changed.count(), 0);
    // This runs the event loop until the held update is shown; the check before it proves that
    // nothing had been shown during the burst.
    QTRY_COMPARE(news.m_changed.count(), 1);
    QCOMPARE(news.m_changed.first().at(0).toModelIndex(), model->index(1, 0));
    QCOMPARE(model->index(1, 2).data().toString(), QStringLiteral("50%"));

    // A file that leaves the queue before its turn is never reported. (The refresh
    // first starts a new 40 ms turn, whatever time the wait above took.)
    fixture.Refresh();
    fixture.File(2)->m_nUploaded = 1000;
    fixture.app->Queue().UpdateFileState(fixture.File(2));
    // RemoveFiles takes positions, not files, so the position is looked up first. The update
    // reported just before is still waiting and has to be dropped with its file; otherwise the
    // list would report a row that is gone.
    fixture.app->Queue().RemoveFiles({fixture.app->Queue().PositionOf(fixture.File(2))});
    // Three intervals are ample for a waiting repaint to arrive, so an unchanged count means that
    // none was left.
    QTest::qWait(3 * CQbexDlg::RefreshIntervalMilliseconds);
    QCOMPARE(news.m_changed.count(), 1);
    QCOMPARE(model->rowCount(), 2);

    // Once the upload has ended, changes show at once again.
    fixture.app->StopUpload();
    fixture.File(1)->m_nUploaded = 700;
    fixture.app->Queue().UpdateFileState(fixture.File(1));
    // No refresh is called and no time is given after the update: with the upload stopped, the
    // signal has to come from within UpdateFileState itself.
    QCOMPARE(news.m_changed.count(), 2);
    QCOMPARE(model->index(1, 2).data().toString(), QStringLiteral("70%"));
}

void tst_FileList::addedFilesBecomeRowsAtTheEnd()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("NNN"));
    fixture.Window();
    fixture.Select(QStringLiteral("x--"));
    const QAbstractItemModel* model = fixture.List()->model();
    CModelSignals news(model);

    // The fixture goes on numbering where the first call stopped, so the new files are file003.txt
    // and file004.txt.
    fixture.Queue(QStringLiteral("NN"));
    fixture.Refresh();

    QCOMPARE(news.m_inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last new row. Both files arrive in one
    // signal, as rows 3 to 4.
    QCOMPARE(news.m_inserted.first().at(1).toInt(), 3);
    QCOMPARE(news.m_inserted.first().at(2).toInt(), 4);
    QCOMPARE(news.m_reset.count() + news.m_layout.count() + news.m_removed.count(), 0);
    QCOMPARE(model->index(4, 0).data().toString(), QStringLiteral("file004.txt"));
    QCOMPARE(fixture.SelectedRows(), QStringLiteral("x----"));
}

void tst_FileList::removedFilesTakeOnlyTheirRows()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("CNCNN"));
    fixture.Window();
    fixture.Select(QStringLiteral("x--x-")); // a leaving row among the selected
    const QAbstractItemModel* model = fixture.List()->model();
    CModelSignals news(model);

    QTest::mouseClick(fixture.Find<QPushButton>(QStringLiteral("clearSuccessfulButton")), Qt::LeftButton);
    fixture.Refresh();

    // The two complete files stood at rows 0 and 2, not side by side, so each leaves with its own
    // signal. Row 0 takes its selection along, and file003.txt moves from row 3 to row 1 and stays
    // selected.
    QCOMPARE(news.m_removed.count(), 2);
    QCOMPARE(news.m_reset.count() + news.m_layout.count() + news.m_inserted.count(), 0);
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("file003.txt"));
    QCOMPARE(fixture.SelectedRows(), QStringLiteral("-x-"));
    QCOMPARE(fixture.SelectedFlags(), QStringLiteral("-x-"));

    // After removals the rows are still found by their files.
    fixture.File(2)->m_nUploaded = 1000;
    fixture.app->Queue().UpdateFileState(fixture.File(2));
    // File 2 of the queue is now file004.txt, which stood at row 4 before the removal. A row
    // number remembered from then would point past the end of the list.
    QCOMPARE(news.m_changed.last().at(0).toModelIndex(), model->index(2, 0));
    QCOMPARE(model->index(2, 2).data().toString(), QStringLiteral("100%"));
}

void tst_FileList::selectionSurvivesUpDownAndRefresh()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("NNNNN"));
    fixture.Window();
    fixture.Select(QStringLiteral("-x-x-"));
    QCOMPARE(fixture.SelectedFlags(), QStringLiteral("-x-x-"));
    auto* up = fixture.Find<QPushButton>(QStringLiteral("moveUpButton"));
    auto* down = fixture.Find<QPushButton>(QStringLiteral("moveDownButton"));

    QTest::mouseClick(up, Qt::LeftButton);
    fixture.Refresh();
    // Each selected file changes places with the one above it: file001 with file000, and file003
    // with file002.
    QCOMPARE(fixture.Names(),
             (QStringList{"file001.txt", "file000.txt", "file003.txt", "file002.txt", "file004.txt"}));
    QCOMPARE(fixture.SelectedRows(), QStringLiteral("x-x--"));
    QCOMPARE(fixture.SelectedFlags(), QStringLiteral("x-x--"));
    QCOMPARE(fixture.List()->model()->index(0, 0).data().toString(), QStringLiteral("file001.txt"));
    // A selected file now stands in the first row, so the selection cannot move further up. The
    // same holds for the down button once a selected file reaches the last row.
    QVERIFY(!up->isEnabled());

    QTest::mouseClick(down, Qt::LeftButton);
    fixture.Refresh();
    QTest::mouseClick(down, Qt::LeftButton);
    fixture.Refresh();
    // The first click down restores the original order with rows 1 and 3 selected; the second
    // brings the selected files to rows 2 and 4, giving the order 0, 2, 1, 4, 3.
    QCOMPARE(fixture.SelectedRows(), QStringLiteral("--x-x"));
    QCOMPARE(fixture.SelectedFlags(), QStringLiteral("--x-x"));
    QVERIFY(!down->isEnabled());
    QVERIFY(up->isEnabled());
    QStringList shown;
    for (int row = 0; row < 5; ++row)
        shown << fixture.List()->model()->index(row, 0).data().toString();
    QCOMPARE(shown, fixture.Names());
}

// The list's current cell stands on a file and in a column; a new order of the rows
// keeps both.
void tst_FileList::currentCellFollowsItsFileInItsColumnWhenRowsMove()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("NNNN"));
    fixture.Window();
    QTreeView* list = fixture.List();
    // NoUpdate moves the current cell without touching the selection, so the two can be set apart
    // from each other. Column 3 is chosen because a current cell that falls back to the first
    // column would then be noticed.
    list->selectionModel()->setCurrentIndex(list->model()->index(2, 3), QItemSelectionModel::NoUpdate);
    fixture.Select(QStringLiteral("--x-"));

    QTest::mouseClick(fixture.Find<QPushButton>(QStringLiteral("moveUpButton")), Qt::LeftButton);

    // There is no refresh between the click and this check, so the current cell has to move
    // together with the rows.
    QCOMPARE(list->currentIndex(), list->model()->index(1, 3));
    QCOMPARE(list->currentIndex().data().toString(), fixture.File(1)->m_strPath);
    QCOMPARE(fixture.File(1)->m_strName, QStringLiteral("file002.txt"));
}

void tst_FileList::userSelectionReachesTheQueue()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("NNNN"));
    QTreeView* list = fixture.List();
    list->setFocus();
    // visualRect answers in viewport coordinates, which is why the clicks go to the viewport and
    // not to the list itself.
    const QPoint first = list->visualRect(list->model()->index(0, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first);
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(fixture.SelectedFlags(), QStringLiteral("xx--"));
    const QPoint last = list->visualRect(list->model()->index(3, 0)).center();
    // Ctrl adds row 3 to the two rows already selected; the plain click on the same row further
    // down replaces the whole selection with it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, last);
    QCOMPARE(fixture.SelectedFlags(), QStringLiteral("xx-x"));
    QVERIFY(fixture.Find<QPushButton>(QStringLiteral("clearSelectedButton"))->isEnabled());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, last);
    QCOMPARE(fixture.SelectedFlags(), QStringLiteral("---x"));
}

void tst_FileList::scrollPositionSurvivesRefreshMovesAndChanges()
{
    CMainWindowFixture fixture;
    fixture.Queue(QString(200, QLatin1Char('N')));
    QTreeView* list = fixture.List();
    QScrollBar* bar = list->verticalScrollBar();
    // A scroll bar cuts a value down to its maximum. Without this check, setting 100 could land
    // elsewhere and the later comparisons would fail for a misleading reason.
    QVERIFY(bar->maximum() > 100);
    bar->setValue(100);
    QString marks(200, QLatin1Char('-'));
    marks[110] = QLatin1Char('x');
    fixture.Select(marks);

    fixture.Refresh();
    QCOMPARE(bar->value(), 100);
    QTest::mouseClick(fixture.Find<QPushButton>(QStringLiteral("moveUpButton")), Qt::LeftButton);
    fixture.Refresh();
    QCOMPARE(bar->value(), 100);
    fixture.File(150)->m_nUploaded = 10;
    fixture.app->Queue().UpdateFileState(fixture.File(150));
    fixture.Refresh();
    // A view may put off laying out and scrolling until events are handled, so they are run before
    // the position is judged.
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 100);
    // The selected file went from row 110 to 109, which shows that the click did move something
    // and that the steady scroll bar is not the result of an idle button.
    QVERIFY(list->selectionModel()->isRowSelected(109, QModelIndex()));
}

// The row in focus leaves with its entry, and the list does not run after another.
void tst_FileList::removingTheCurrentRowKeepsTheScrollPosition()
{
    CMainWindowFixture fixture;
    // The complete files fill rows 250 to 299, so the current row 260 is among those removed, far
    // below the rows in view.
    fixture.Queue(QString(250, QLatin1Char('N')) + QString(50, QLatin1Char('C')));
    QTreeView* list = fixture.List();
    list->verticalScrollBar()->setValue(0);
    list->selectionModel()->setCurrentIndex(list->model()->index(260, 0), QItemSelectionModel::NoUpdate);
    // Making row 260 current scrolls the view to it, so the bar has to be put back to the top
    // before the test begins.
    list->verticalScrollBar()->setValue(0);
    fixture.Refresh();

    QTest::mouseClick(fixture.Find<QPushButton>(QStringLiteral("clearSuccessfulButton")), Qt::LeftButton);
    fixture.Refresh();
    QCoreApplication::processEvents();
    QCOMPARE(list->model()->rowCount(), 250);
    QCOMPARE(list->verticalScrollBar()->value(), 0);
    // Left to itself, Qt makes a neighbouring row current when the current one is removed, and the
    // view scrolls after it. No current cell at all is what keeps the list in place.
    QVERIFY(!list->currentIndex().isValid());
}

// The whole queue replaced (as loading it does) rebuilds the rows, takes their
// selection from the queue's flags and keeps the view where it was.
void tst_FileList::replacedQueueKeepsSelectionFlagsAndScrollPosition()
{
    CMainWindowFixture fixture;
    fixture.Queue(QString(100, QLatin1Char('N')));
    QTreeView* list = fixture.List();
    list->verticalScrollBar()->setValue(40);
    CModelSignals news(list->model());

    // The same files as new entries, two of them selected, replace the queue.
    CUploadQueue::Queue replacement;
    for (const auto& file : fixture.app->Queue().Files()) {
        replacement.push_back(
            std::make_unique<CFileDescriptor>(file->m_strName, file->m_strPath, file->m_nSize));
        // The originals are still in the queue at this point, so comparing addresses finds files
        // 50 and 52. Row 51 between them stays unselected, to show that the flags are taken row by
        // row and not as one range.
        replacement.back()->m_bSelected = file.get() == fixture.File(50) || file.get() == fixture.File(52);
    }
    // The queue takes ownership of the new entries, and replacement must not be used afterwards.
    // The old descriptors are not reused, so nothing can be matched by address and the rows have
    // to be built afresh.
    fixture.app->Queue().ReplaceFiles(std::move(replacement));
    fixture.Refresh();
    QCoreApplication::processEvents(); // the list lays its rows out again

    QCOMPARE(news.m_reset.count(), 1);
    QCOMPARE(list->model()->rowCount(), 100);
    QCOMPARE(list->verticalScrollBar()->value(), 40);
    // A model reset clears the selection of a view, so these rows can be selected again only
    // because the flags of the new entries were carried over.
    QVERIFY(list->selectionModel()->isRowSelected(50, QModelIndex()));
    QVERIFY(!list->selectionModel()->isRowSelected(51, QModelIndex()));
    QVERIFY(list->selectionModel()->isRowSelected(52, QModelIndex()));
}

// A header's click sorts the view only (the list's order tests go further).
void tst_FileList::doubleClicksKeysAndHeaderClicksLeaveTheQueueAlone()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("NCN"));
    QTreeView* list = fixture.List();
    const QStringList before = fixture.Names();
    const QPoint row = list->visualRect(list->model()->index(1, 0)).center();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
    QTest::keyClick(list, Qt::Key_Delete);
    QTest::keyClick(list, Qt::Key_F2);
    QVERIFY(list->viewport()->findChildren<QLineEdit*>().isEmpty()); // no editor opened
    // The click lands 5 pixels inside the first column's header, halfway down.
    QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, {},
                      QPoint(list->header()->sectionPosition(0) + 5, list->header()->height() / 2));
    QCOMPARE(fixture.Names(), before);
    QCOMPARE(fixture.app->Queue().Files().size(), size_t(3));
    QVERIFY(list->header()->sectionsClickable());
    // The header accepts clicks while the tree view's own sorting stays off.
    QVERIFY(!list->isSortingEnabled());
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The keys must not even lead to a question: the fixture's user interface has recorded no
    // message.
    QVERIFY(fixture.ui.m_messages.isEmpty());
}

// The test class is defined in this source file and not in a header, so its generated meta-object
// code has to be included after it, on the next line.
QTEST_MAIN(tst_FileList)
#include "tst_filelist.moc"
