// The progress display of the main window: the current file and queue lines and bars,
// the average rate of the run and the time left, first from given figures, then in
// the real window during an upload through a fake browser.
#include "common/CFakeBrowser.h"
#include "queue/CFileDescriptor.h"
#include "ui/CElidedLabel.h"
#include "ui/CMainWindowFixture.h"
#include "ui/CMnemonics.h"
#include "ui/CProgressDisplay.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

// Checks CProgressDisplay in two ways: most table-driven tests fill a Figures by hand, build the
// display from it and compare the texts and bar positions it holds, while the window tests read
// the same texts back from labels found by object name. In the window tests a fake browser answers
// only when told to, so a test decides when each request succeeds or fails and can look at the
// window in between. Refresh is called before the labels are read, and QTRY_ macros wait where a
// run is still on. The stopped-run test instead reads the window from inside the message callback,
// with no Refresh after the failure. Test functions share no state: each builds its own figures or
// window fixture.
class tst_Progress final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls a slot ending in _data before the test of the same name and runs that test
    // once for each row; it is not a test in itself. The two names must therefore stay in step, or
    // the test would run without its rows and QFETCH would fail.
    void averagesTheRateOverTheRunAndCountsTheTimeLeft_data();
    void averagesTheRateOverTheRunAndCountsTheTimeLeft();
    void writesDurationsInSecondsMinutesAndHours_data();
    void writesDurationsInSecondsMinutesAndHours();
    void showsCurrentFileAndQueueLines_data();
    void showsCurrentFileAndQueueLines();
    void showsFilesInFlightTogetherAndEachInTheToolTip();
    void windowFollowsAnUploadThroughPauseAndEnd();
    void summarisesTheLastRun_data();
    void summarisesTheLastRun();
    void stoppedStateShowsBeforeTheErrorBox_data();
    void stoppedStateShowsBeforeTheErrorBox();
    void halfSentFileIsNamedAfterARestart();
    void longFileNameLosesItsMiddleNotItsFigures();
    void windowEndsARunWithItsSummary();
    void waitingRunSaysWhyAndWhenItTriesAgain_data();
    void waitingRunSaysWhyAndWhenItTriesAgain();
};

using Figures = CProgressDisplay::Figures;
// addColumn and QFETCH carry values in a QVariant, so a type of our own used as a column must be
// declared as a metatype. The macro specialises a Qt template and has to stand at global scope,
// before the first use and outside the unnamed namespace below.
Q_DECLARE_METATYPE(Figures)
Q_DECLARE_METATYPE(CLastRun)

namespace {

// A run that started with startUploaded of startSize sent and has sent sent bytes since.
Figures Run(quint64 startUploaded, quint64 startSize, quint64 sent, quint64 elapsedMs, bool uploading = true)
{
    // The run's count and the queue's count both include what was sent before the run, so only the
    // difference from m_nRunStartUploaded belongs to the run. Run(1000, 1900, 600, 4000) gives
    // 1600 uploaded of 1900, of which 600 in this run.
    Figures figures;
    figures.m_bUploading = uploading;
    figures.m_nRunStartUploaded = startUploaded;
    figures.m_nRunStartSize = startSize;
    figures.m_nRunUploaded = startUploaded + sent;
    figures.m_nTotalUploaded = startUploaded + sent;
    // The queue's size starts equal to the size at the start of the run; a row about a queue that
    // grew overwrites it afterwards.
    figures.m_nTotalSize = startSize;
    figures.m_nElapsedMilliseconds = elapsedMs;
    return figures;
}

} // namespace

void tst_Progress::averagesTheRateOverTheRunAndCountsTheTimeLeft_data()
{
    QTest::addColumn<Figures>("figures");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("remaining");
    // The rate is what the run sent over its whole time: 600 bytes in 4 s is 150 B/s. The 300
    // bytes left take 2 whole seconds at that rate, and one more is added for the second under
    // way, hence 3 s.
    QTest::newRow("600 bytes in 4 s, 300 left") << Run(0, 900, 600, 4000) << "150 B/s"
                                                << "3 s";
    // Must read the same as the row above. If the 1000 bytes sent earlier counted for the run, the
    // rate would come out as 1600 / 4 = 400 B/s and the time left as 1 s.
    QTest::newRow("run resumed after 1000 bytes") << Run(1000, 1900, 600, 4000) << "150 B/s"
                                                  << "3 s";
    // 1000 bytes in 3 s is 333.3, shown as 333. The 9000 bytes left divided by 333 give 27 whole
    // seconds, plus one is 28.
    QTest::newRow("rate truncated") << Run(0, 10000, 1000, 3000) << "333 B/s"
                                    << "28 s";
    // 59 bytes left at 1 B/s are 59 s, and the added second carries into the minutes. The next row
    // does the same across hours: 3724 + 1 = 3725 s.
    QTest::newRow("59 s of work: one minute") << Run(0, 60, 1, 1000) << "1 B/s"
                                              << "1 m 0 s";
    QTest::newRow("3724 s of work: 1 h 2 m 5 s") << Run(0, 3725, 1, 1000) << "1 B/s"
                                                 << "1 h 2 m 5 s";
    // With nothing left the division gives 0, and the added second remains: a run still on shows 1
    // s, not 0 s.
    QTest::newRow("everything sent: the second under way") << Run(0, 900, 900, 3000) << "300 B/s"
                                                           << "1 s";
    // The total of 2^32 bytes does not fit in 32 bits, so this row also guards the width of the
    // arithmetic. 3145728 bytes in 2 s are 1572864 B/s, or 1.50 MB/s; the 4291821568 bytes left
    // take 2728 whole seconds, plus one is 2729 s, or 45 m 29 s.
    QTest::newRow("large rate") << Run(0, 1ULL << 32, 3 * 1048576, 2000) << "1.50 MB/s"
                                << "45 m 29 s";
    // Neither time nor bytes have passed, so there is nothing to divide by for the rate or for the
    // time left. Both must read as zero, without the added second.
    QTest::newRow("just started") << Run(500, 900, 0, 0) << "0 B/s"
                                  << "0 s";
    // Time has passed but no bytes were counted: the rate is a true 0, and the time left must not
    // be divided by it.
    QTest::newRow("nothing counted yet") << Run(500, 900, 0, 1500) << "0 B/s"
                                         << "0 s";
    // The same figures as in the first row, but no upload is on: the old average must not linger.
    QTest::newRow("no run on") << Run(0, 900, 600, 4000, false) << "0 B/s"
                               << "0 s";
    // "0 B/s" and "0 s" would read as done.
    Figures paused = Run(0, 900, 600, 4000, false);
    paused.m_runEnd = RunEnd::paused;
    QTest::newRow("paused") << paused << "Paused"
                            << "";
    Figures stopped = Run(0, 900, 600, 4000, false);
    // A run stopped by an error leaves both fields empty, unlike a paused one, which puts a word
    // where the rate was.
    stopped.m_runEnd = RunEnd::stopped;
    QTest::newRow("stopped by an error") << stopped << ""
                                         << "";
    Figures finished = Run(0, 900, 900, 4000, false);
    // Only a finished run may show the zeros, since there they do mean done.
    finished.m_runEnd = RunEnd::finished;
    QTest::newRow("finished") << finished << "0 B/s"
                              << "0 s";
    Figures grown = Run(0, 900, 1200, 4000);
    // The time left has to come from the queue's present size: 3000 - 1200 = 1800 bytes at 300 B/s
    // are 6 s, plus one is 7. Taken from the 900 bytes at the start, the unsigned difference 900 -
    // 1200 would wrap round to a huge number.
    grown.m_nTotalSize = 3000; // files dropped in during the run
    QTest::newRow("more sent than the run began with") << grown << "300 B/s"
                                                       << "7 s";
}

void tst_Progress::averagesTheRateOverTheRunAndCountsTheTimeLeft()
{
    QFETCH(Figures, figures);
    QFETCH(QString, rate);
    QFETCH(QString, remaining);
    const CProgressDisplay display(figures);
    QCOMPARE(display.m_strRate, rate);
    QCOMPARE(display.m_strRemaining, remaining);
}

void tst_Progress::writesDurationsInSecondsMinutesAndHours_data()
{
    QTest::addColumn<quint64>("seconds");
    QTest::addColumn<QString>("text");
    // DurationText writes the seconds as given; the extra second seen in the time left is not
    // added here.
    QTest::newRow("none") << 0ULL << "0 s";
    QTest::newRow("59") << 59ULL << "59 s";
    QTest::newRow("60") << 60ULL << "1 m 0 s";
    QTest::newRow("3599") << 3599ULL << "59 m 59 s";
    // Once hours appear, minutes and seconds are written even when they are zero.
    QTest::newRow("3600") << 3600ULL << "1 h 0 m 0 s";
    QTest::newRow("3725") << 3725ULL << "1 h 2 m 5 s";
    // Hours are the largest unit and do not roll over into days: 345600 / 3600 = 96.
    QTest::newRow("four days") << 345600ULL << "96 h 0 m 0 s";
}

void tst_Progress::writesDurationsInSecondsMinutesAndHours()
{
    QFETCH(quint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(CProgressDisplay::DurationText(seconds), text);
}

void tst_Progress::showsCurrentFileAndQueueLines_data()
{
    QTest::addColumn<quint64>("fileSize"); // no current file when 0 and not sent
    QTest::addColumn<quint64>("fileSent");
    QTest::addColumn<quint64>("totalSize");
    QTest::addColumn<quint64>("totalSent");
    QTest::addColumn<QString>("fileLine");
    QTest::addColumn<int>("fileBar");
    QTest::addColumn<QString>("totalLine");
    QTest::addColumn<int>("totalBar");
    QTest::newRow("no file, empty queue") << 0ULL << 0ULL << 0ULL << 0ULL << "None" << 0 << "None" << 0;
    // The two bars have different bases: 1536 of the file's 3072 bytes is 50, and 1536 of the
    // queue's 10240 bytes is 15.
    QTest::newRow("half of a file") << 3072ULL << 1536ULL << 10240ULL << 1536ULL << "a.txt: 1.50 KB of 3 KB"
                                    << 50 << "Total: 1.50 KB of 10 KB" << 15;
    // Two thirds is 66.7 percent and shows as 66, so a bar cannot reach 100 before the last byte
    // is counted.
    QTest::newRow("bars truncate") << 3ULL << 2ULL << 3ULL << 2ULL << "a.txt: 2 B of 3 B" << 66
                                   << "Total: 2 B of 3 B" << 66;
    // The 1 in the sent column only tells the test to set a current file. A file of no bytes still
    // gets its line, and its bar stays at 0 instead of dividing by a size of zero.
    QTest::newRow("empty current file")
        << 0ULL << 1ULL << 0ULL << 0ULL << "a.txt: 0 B of 0 B" << 0 << "None" << 0;
}

void tst_Progress::showsCurrentFileAndQueueLines()
{
    QFETCH(quint64, fileSize);
    QFETCH(quint64, fileSent);
    QFETCH(quint64, totalSize);
    QFETCH(quint64, totalSent);
    CFileDescriptor file(QStringLiteral("a.txt"), QStringLiteral("/tmp/a.txt"), fileSize);
    // An empty file has no bytes to count, so the marker value 1 is not passed on as an amount
    // sent.
    file.m_nUploaded = fileSize ? fileSent : 0;
    Figures figures;
    // The figures hold a plain pointer to the local descriptor, which has to live until the
    // display has been built from them.
    if (fileSize || fileSent)
        figures.m_pCurrentFile = &file;
    figures.m_nTotalSize = totalSize;
    figures.m_nTotalUploaded = totalSent;
    const CProgressDisplay display(figures);
    QTEST(display.m_strFileProgress, "fileLine");
    QTEST(display.m_nFilePosition, "fileBar");
    QTEST(display.m_strTotalProgress, "totalLine");
    QTEST(display.m_nTotalPosition, "totalBar");
}

// Several files at once: one line with their count in the design's place, each file's own
// line in its tool tip; a single file in flight reads as it always did.
void tst_Progress::showsFilesInFlightTogetherAndEachInTheToolTip()
{
    CFileDescriptor a(QStringLiteral("a.txt"), QStringLiteral("/tmp/a.txt"), 3072);
    CFileDescriptor b(QStringLiteral("b.txt"), QStringLiteral("/tmp/b.txt"), 1024);
    a.m_nUploaded = 1536;
    b.m_nUploaded = 512;
    Figures figures;
    figures.m_bUploading = true;
    figures.m_pCurrentFile = &a;
    // The joined line adds up sizes and amounts: 1536 + 512 = 2048 bytes of 3072 + 1024 = 4096, so
    // 2 KB of 4 KB and a bar at 50. The current file is set too, but does not get the line to
    // itself while two are in flight.
    figures.m_filesInFlight = {&a, &b};
    const CProgressDisplay both(figures);
    QCOMPARE(both.m_strFileProgress, QStringLiteral("2 files at once: 2 KB of 4 KB"));
    QCOMPARE(both.m_nFilePosition, 50);
    QCOMPARE(both.m_strFileToolTip, QStringLiteral("a.txt: 1.50 KB of 3 KB\nb.txt: 512 B of 1 KB"));
    // Compares addresses and order: the marks refer to the very descriptors passed in, not to
    // copies.
    QCOMPARE(both.m_filesMarked, (std::vector<const CFileDescriptor*>{&a, &b}));
    // Paused: the line still names the files that will go on, the list marks none.
    figures.m_bUploading = false;
    figures.m_runEnd = RunEnd::paused;
    const CProgressDisplay paused(figures);
    QCOMPARE(paused.m_strFileProgress, QStringLiteral("2 files at once: 2 KB of 4 KB"));
    QVERIFY(paused.m_filesMarked.empty());
    figures.m_bUploading = true;
    // With one file in flight the tool tip would only repeat the line, so it stays empty, and no
    // file is marked in the list.
    figures.m_filesInFlight = {&a};
    const CProgressDisplay one(figures);
    QCOMPARE(one.m_strFileProgress, QStringLiteral("a.txt: 1.50 KB of 3 KB"));
    QCOMPARE(one.m_strFileToolTip, QString());
    QVERIFY(one.m_filesMarked.empty());
}

void tst_Progress::waitingRunSaysWhyAndWhenItTriesAgain_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<qint64>("inMs");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("line");
    // Attempt 0 means that no retry is pending, so the usual file line appears although the wait
    // is 0, which in a waiting run means now.
    QTest::newRow("not waiting") << 0 << qint64(0) << QString() << "a.txt: 1 KB of 2 KB";
    // The wait is rounded up to whole seconds: 7200 ms read as 8 s, and the 1 ms of the next row
    // as 1 s. Only a wait of exactly 0 is written as now.
    QTest::newRow("8 s")
        << 3 << qint64(7200) << "connection refused by files.example"
        << "Connection lost (connection refused by files.example). Trying again in 8 s - attempt 3";
    QTest::newRow("the last moment")
        << 1 << qint64(1) << "HTTP 503 Service Unavailable"
        << "Connection lost (HTTP 503 Service Unavailable). Trying again in 1 s - attempt 1";
    QTest::newRow("due") << 2 << qint64(0) << "timed out"
                         << "Connection lost (timed out). Trying again now - attempt 2";
    // A negative wait is no time at all but the sign that the next try depends on the network
    // coming back, so no seconds are written.
    QTest::newRow("network gone")
        << 4 << qint64(-1) << "the network is not available"
        << "Connection lost (the network is not available). Trying again when the network "
           "is back - attempt 4";
}

// While a run waits to try again, the current file's line tells what happened, when the
// next try is and which try it is.
void tst_Progress::waitingRunSaysWhyAndWhenItTriesAgain()
{
    QFETCH(int, attempt);
    QFETCH(qint64, inMs);
    QFETCH(QString, reason);
    CFileDescriptor file(QStringLiteral("a.txt"), QStringLiteral("/tmp/a.txt"), 2048);
    file.m_nUploaded = 1024;
    Figures figures;
    figures.m_pCurrentFile = &file;
    figures.m_nRetryAttempt = attempt;
    figures.m_nRetryInMilliseconds = inMs;
    figures.m_strRetryReason = reason;
    const CProgressDisplay display(figures);
    QTEST(display.m_strFileProgress, "line");
    QCOMPARE(display.m_nFilePosition, 50); // the file's bar stays where it was
}

void tst_Progress::windowFollowsAnUploadThroughPauseAndEnd()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("N"), 250000);
    fixture.TypeHost(QStringLiteral("files.example.org"));
    auto* fileLine = fixture.Find<QLabel>(QStringLiteral("fileProgressText"));
    auto* totalLine = fixture.Find<QLabel>(QStringLiteral("totalProgressText"));
    auto* rate = fixture.Find<QLabel>(QStringLiteral("rateText"));
    auto* remaining = fixture.Find<QLabel>(QStringLiteral("remainingTimeText"));
    auto* fileBar = fixture.Find<QProgressBar>(QStringLiteral("fileProgressBar"));
    auto* totalBar = fixture.Find<QProgressBar>(QStringLiteral("totalProgressBar"));
    QCOMPARE(fileLine->text(), QStringLiteral("None"));
    // 250000 / 1024 is 244.1406, cut to two decimals.
    QCOMPARE(totalLine->text(), QStringLiteral("Total: 0 B of 244.14 KB"));
    QCOMPARE(rate->text(), QStringLiteral("0 B/s"));
    QCOMPARE(remaining->text(), QStringLiteral("0 s"));
    QVERIFY(!fileBar->isTextVisible());
    QCOMPARE(fileBar->maximum(), 100);

    // Announced, no data counted yet. During an upload the figures are shown at most
    // every 40 ms, so they may follow a moment later.
    fixture.Find<QPushButton>(QStringLiteral("startButton"))->click();
    fixture.Refresh();
    // Waiting for this one line is enough: once it has changed, the rate and time left are
    // compared directly.
    QTRY_COMPARE(fileLine->text(), QStringLiteral("file000.txt: 0 B of 244.14 KB"));
    QCOMPARE(rate->text(), QStringLiteral("0 B/s"));
    QCOMPARE(remaining->text(), QStringLiteral("0 s"));

    // The first block of 100000 bytes is on its way.
    fixture.browser->Succeed(QStringLiteral("SET_FILE_INIT"),
                             {{QStringLiteral("fileid"), QStringLiteral("9")}});
    fixture.Refresh();
    // 100000 / 1024 is 97.656 and is cut to 97.65, not rounded to 97.66. The bar follows from the
    // bytes: 100000 of 250000 is 40.
    QTRY_COMPARE(fileLine->text(), QStringLiteral("file000.txt: 97.65 KB of 244.14 KB"));
    QCOMPARE(fileBar->value(), 40);
    QCOMPARE(totalLine->text(), QStringLiteral("Total: 97.65 KB of 244.14 KB (1 file left)"));
    QCOMPARE(totalBar->value(), 40);

    // Paused: the paused file stays, and the run says it is paused where its rate was.
    fixture.Find<QPushButton>(QStringLiteral("startButton"))->click();
    fixture.browser->Succeed(QStringLiteral("SET_FILE_SEND"));
    fixture.Refresh();
    QVERIFY(!fixture.app->IsUploading());
    QCOMPARE(fileLine->text(), QStringLiteral("file000.txt: 97.65 KB of 244.14 KB"));
    QCOMPARE(rate->text(), QStringLiteral("Paused"));
    QCOMPARE(remaining->text(), QString());

    // Resumed and run to the end: no current file any more, the queue complete.
    fixture.Find<QPushButton>(QStringLiteral("startButton"))->click();
    // An answer can bring on the next request, so the number of requests is not fixed in the test.
    // The loop answers whatever was asked last until nothing is open.
    while (fixture.browser->m_unanswered > 0)
        fixture.browser->Succeed(fixture.browser->LastCommand());
    fixture.Refresh();
    QVERIFY(!fixture.app->IsUploading());
    QCOMPARE(fileLine->text(), QStringLiteral("None"));
    QCOMPARE(fileBar->value(), 0);
    QCOMPARE(totalLine->text(), QStringLiteral("Total: 244.14 KB of 244.14 KB"));
    QCOMPARE(totalBar->value(), 100);
}

namespace {

CLastRun Summary(RunEnd end, int uploaded, int failed, quint64 bytes, quint64 milliseconds)
{
    CLastRun run;
    run.m_end = end;
    run.m_nUploaded = uploaded;
    run.m_nFailed = failed;
    run.m_nBytes = bytes;
    run.m_nElapsedMilliseconds = milliseconds;
    // The name is filled in only when something failed, so that a summary without failures has
    // none to show.
    run.m_strFirstFailed = failed > 0 ? QStringLiteral("report.pdf") : QString();
    return run;
}

} // namespace

void tst_Progress::summarisesTheLastRun_data()
{
    QTest::addColumn<CLastRun>("run");
    QTest::addColumn<QString>("text");
    QTest::newRow("no run yet") << CLastRun() << "";
    // A run that sent no bytes and had no failure leaves no summary, even though it has an end and
    // a time.
    QTest::newRow("a run that did nothing") << Summary(RunEnd::paused, 0, 0, 0, 300) << "";
    // Both figures are cut, not rounded: 13340 / 1024 = 13.027 gives 13.02 KB, and 13340 / 8 =
    // 1667 B/s gives 1.62 KB/s. The count of files is written with a thousands separator.
    QTest::newRow("all sent") << Summary(RunEnd::finished, 2024, 0, 13340, 8000)
                              << "Done: 2,024 files sent, 13.02 KB in 8 s (1.62 KB/s)";
    QTest::newRow("one file") << Summary(RunEnd::finished, 1, 0, 2048, 1000)
                              << "Done: 1 file sent, 2 KB in 1 s (2 KB/s)";
    QTest::newRow("failures named")
        << Summary(RunEnd::finished, 3, 2, 3072, 2000)
        << "Done: 3 files sent, 3 KB in 2 s (1.50 KB/s), 2 failed (the first: report.pdf)";
    // 61000 ms are 1 m 1 s, and 4096 / 61 = 67.1 is cut to 67 B/s.
    QTest::newRow("paused") << Summary(RunEnd::paused, 4, 0, 4096, 61000)
                            << "Paused: 4 files sent, 4 KB in 1 m 1 s (67 B/s)";
    // No file was completed, but bytes were sent, so the run still gets its summary. Amounts below
    // 1 KB stay in bytes and are grouped too: 1,000 B.
    QTest::newRow("stopped") << Summary(RunEnd::stopped, 0, 0, 1000, 1000)
                             << "Stopped by an error: 0 files sent, 1,000 B in 1 s (1,000 B/s)";
}

void tst_Progress::summarisesTheLastRun()
{
    QFETCH(CLastRun, run);
    QTEST(CProgressDisplay::SummaryText(run), "text");
    // During a run the line stays empty.
    Figures figures;
    figures.m_bUploading = true;
    // The summary of the earlier run is handed over on purpose: it is there, and must still give
    // way to the run that is on.
    figures.m_lastRun = run;
    QVERIFY(CProgressDisplay(figures).m_strStatus.isEmpty());
}

void tst_Progress::stoppedStateShowsBeforeTheErrorBox_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("button");
    // The block on its way was sent; the connection broke before its answer.
    QTest::newRow("connection refused") << "navigation"
                                        << "Resume";
    // The refused block is taken back: nothing of the file counts as sent.
    QTest::newRow("server refuses the block") << "server"
                                              << "Upload";
}

// The message box waits for the user: what the window shows behind it must already be
// the stopped run, not "Pause", a rate and a time left.
void tst_Progress::stoppedStateShowsBeforeTheErrorBox()
{
    QFETCH(QString, failure);
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("N"), 250000);
    fixture.TypeHost(QStringLiteral("files.example.org"));
    auto* start = fixture.Find<QPushButton>(QStringLiteral("startButton"));
    auto* rate = fixture.Find<QLabel>(QStringLiteral("rateText"));
    auto* remaining = fixture.Find<QLabel>(QStringLiteral("remainingTimeText"));
    start->click();
    fixture.browser->Succeed(QStringLiteral("SET_FILE_INIT"),
                             {{QStringLiteral("fileid"), QStringLiteral("9")}});
    fixture.Refresh();
    // The window must first show a running rate, or the empty fields found later would prove
    // nothing.
    QTRY_VERIFY(rate->text().endsWith(QLatin1String("/s")));
    QCOMPARE(CMnemonics::Plain(start->text()), QStringLiteral("Pause"));

    QStringList behindTheBox;
    // The callback runs while the message is being put, before the call that reports the failure
    // returns. It only collects texts; they are compared after that call, in the test function
    // itself.
    fixture.ui.m_onMessage = [&] {
        behindTheBox << CMnemonics::Plain(start->text()) << rate->text() << remaining->text()
                     << fixture.List()->model()->index(0, 4).data().toString();
    };
    if (failure == QLatin1String("navigation"))
        fixture.browser->NavigationError(-1, QStringLiteral("connection refused by files.example.org"));
    else
        fixture.browser->Fail(QStringLiteral("SET_FILE_SEND"), QStringLiteral("disk full"));

    QCOMPARE(fixture.ui.m_messages.size(), 1);
    // Four texts mean that the callback ran exactly once; the checks by position below rely on it.
    QCOMPARE(behindTheBox.size(), 4);
    QTEST(behindTheBox.at(0), "button");
    QCOMPARE(behindTheBox.at(1), QString());
    QCOMPARE(behindTheBox.at(2), QString());
    QVERIFY2(behindTheBox.at(3).startsWith(QLatin1String("Stopped by")), qPrintable(behindTheBox.at(3)));
    QVERIFY(!fixture.app->IsUploading());
    QVERIFY(fixture.Find<QLabel>(QStringLiteral("statusLine"))
                ->text()
                .startsWith(QLatin1String("Stopped by an error: ")));
}

void tst_Progress::halfSentFileIsNamedAfterARestart()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("CPN"), 2048);
    fixture.Refresh();
    // The names count from file000, so file001 is the second of the three files queued: the line
    // picks the half-sent one, not the first in the list.
    QCOMPARE(fixture.Find<QLabel>(QStringLiteral("fileProgressText"))->text(),
             QStringLiteral("file001.txt: 1 KB of 2 KB"));
    QCOMPARE(fixture.Find<QProgressBar>(QStringLiteral("fileProgressBar"))->value(), 50);
    // No run has been started in this window, yet the half-sent file alone makes it read as paused
    // and offer Resume.
    QCOMPARE(fixture.Find<QLabel>(QStringLiteral("rateText"))->text(), QStringLiteral("Paused"));
    QCOMPARE(CMnemonics::Plain(fixture.Find<QPushButton>(QStringLiteral("startButton"))->text()),
             QStringLiteral("Resume"));
}

// The line names the file first and its figures last: a name too long for the line
// must not push the figures out of sight.
void tst_Progress::longFileNameLosesItsMiddleNotItsFigures()
{
    CMainWindowFixture fixture;
    // The 60 letters put in for %1 make the name too long for the label, while its start and its
    // ending remain easy to recognise.
    const QString name =
        QStringLiteral("a very long file name that goes on and on - final version, %1.tar.gz")
            .arg(QString(60, QLatin1Char('x')));
    const QString path = fixture.home.WriteFile(QStringLiteral("files/") + name, QByteArray(2048, 'q'));
    fixture.app->AddFiles({path});
    fixture.File(0)->m_nUploaded = 1024;
    // The amount sent was written straight into the descriptor, so the queue is told of the change
    // before the window is refreshed.
    fixture.app->Queue().UpdateFileState(fixture.File(0));
    fixture.Refresh();
    auto* line = fixture.Find<CElidedLabel>(QStringLiteral("fileProgressText"));
    QVERIFY(line);
    QCOMPARE(line->text(), name + QStringLiteral(": 1 KB of 2 KB"));
    // text() keeps the full line, while ShownText() gives what is left after shortening; the
    // checks below need both.
    const QString shown = line->ShownText();
    QVERIFY2(shown.startsWith(QStringLiteral("a very long")), qPrintable(shown));
    QVERIFY2(shown.endsWith(QStringLiteral(".tar.gz: 1 KB of 2 KB")), qPrintable(shown));
    QVERIFY(shown.size() < line->text().size());
    // Being shorter is not enough: the shortened text, measured in the label's own font, must fit
    // inside its contents.
    QVERIFY(line->fontMetrics().horizontalAdvance(shown) <= line->contentsRect().width());
}

void tst_Progress::windowEndsARunWithItsSummary()
{
    CMainWindowFixture fixture;
    fixture.Queue(QStringLiteral("NN"), 1024);
    fixture.TypeHost(QStringLiteral("files.example.org"));
    auto* status = fixture.Find<QLabel>(QStringLiteral("statusLine"));
    QCOMPARE(status->text(), QString());
    fixture.Find<QPushButton>(QStringLiteral("startButton"))->click();
    // Each answer carries a file id, whichever command it is for, so one loop can serve both files
    // from start to end.
    while (fixture.browser->m_unanswered > 0)
        fixture.browser->Succeed(fixture.browser->LastCommand(),
                                 {{QStringLiteral("fileid"), QStringLiteral("4")}});
    fixture.Refresh();
    QVERIFY(!fixture.app->IsUploading());
    // Only the beginning is compared, because the time and the rate depend on how fast the test
    // runs. Two files of 1024 bytes make the 2 KB.
    QVERIFY2(status->text().startsWith(QLatin1String("Done: 2 files sent, 2 KB in ")),
             qPrintable(status->text()));

    // Until the next run begins.
    fixture.app->Queue().RetryFailed(false);
    // Both earlier files are sent, so a new one is queued to give the next run something to do.
    fixture.Queue(QStringLiteral("N"));
    fixture.Find<QPushButton>(QStringLiteral("startButton"))->click();
    fixture.Refresh();
    QTRY_COMPARE(status->text(), QString());
}

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(tst_Progress)
#include "tst_progress.moc"
