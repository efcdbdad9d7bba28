// What a run without a window prints, from the run's figures: the line that redraws on a
// terminal (cut to its width, never wrapping), the lines that interrupt it, the summary,
// and the JSON events with progress at most twice a second.
#include "queue/CFileDescriptor.h"
#include "term/CJsonReport.h"
#include "term/CProgressLine.h"
#include "term/CTextReport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

// A stream in memory that the report writes to and the test reads back.
class CCapture final
{
public:
    // The temporary file is open for both writing and reading, so the report can write to it like
    // to stdout and Text can read the same bytes back.
    CCapture() : m_file(std::tmpfile()) {}
    ~CCapture() { std::fclose(m_file); }
    // The object owns the stream; a copy would close the same FILE a second time.
    CCapture(const CCapture&) = delete;
    CCapture& operator=(const CCapture&) = delete;

    [[nodiscard]] FILE* File() const { return m_file; }
    [[nodiscard]] QByteArray Text() const
    {
        // The flush puts buffered output into the file. The position then stands at the end of
        // what was written, so ftell gives the length. Reading that many bytes after the rewind
        // brings the position back to the end. Although const, the method moves the position of
        // the stream the report shares.
        std::fflush(m_file);
        const long size = std::ftell(m_file);
        QByteArray bytes(size, '\0');
        std::rewind(m_file);
        const size_t read = std::fread(bytes.data(), 1, size_t(size), m_file);
        bytes.resize(qsizetype(read));
        return bytes;
    }

private:
    FILE* m_file;
};

// A run of 10 s that has sent 5 MiB: a quarter of the current file, file 3 of 4.
CRunFigures Figures(const CFileDescriptor& file)
{
    // Only a pointer to the file is kept, so the caller's descriptor must outlive the figures. The
    // quarter is not set here: it comes from the caller putting 1 MiB of 4 MiB into m_nUploaded.
    CRunFigures figures;
    figures.m_pCurrentFile = &file;
    figures.m_bUploading = true;
    figures.m_nRunStartSize = 40 * 1024 * 1024;
    figures.m_nTotalSize = figures.m_nRunStartSize;
    // 5 MiB in 10 s is 512 KB/s. The 35 MiB still to send take 70 s at that rate, while the tests
    // expect 71 s (1:11), one second above the plain quotient.
    figures.m_nRunUploaded = 5 * 1024 * 1024;
    figures.m_nTotalUploaded = figures.m_nRunUploaded;
    figures.m_nElapsedMilliseconds = 10000;
    figures.m_nRunFiles = 4;
    // Two files are done, so the current one is shown as number 3.
    figures.m_nRunFilesUploaded = 2;
    return figures;
}

} // namespace

class TestTerminalReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs each _data slot first and then the slot of the same name once for each row. A
    // column's name and type must match its QFETCH.
    void progressLineShowsTheFileAndTheRun_data();
    void progressLineShowsTheFileAndTheRun();
    void progressLineCountsTheFilesInFlight_data();
    void progressLineCountsTheFilesInFlight();
    void waitingRunShowsWhenTheNextTryIs_data();
    void waitingRunShowsWhenTheNextTryIs();
    void durations_data();
    void durations();
    void terminalLineRedrawsAndGivesWayToOtherLines();
    void withoutTerminalEachWaitGetsOneLine();
    void jsonProgressAtMostTwiceASecond();
};

void TestTerminalReport::progressLineShowsTheFileAndTheRun_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("line");
    QTest::newRow("room enough") << "report.pdf" << 80
                                 << "report.pdf  25%  1 MB of 4 MB  512 KB/s  1:11 left  file 3 of 4";
    // Everything after the name takes 53 characters. At width 70 the name is cut to 16, its first
    // 6 and last 7 around the dots, which makes 69, one less than the width.
    QTest::newRow("long name cut in the middle")
        << "a-very-long-name-of-a-nightly-backup-2026-12-15.tar" << 70
        << "a-very...-15.tar  25%  1 MB of 4 MB  512 KB/s  1:11 left  file 3 of 4";
    // The name is cut no further than 8 characters here, so the line is 61 long and exceeds the 20
    // columns.
    QTest::newRow("never below a few letters")
        << "a-very-long-name-of-a-nightly-backup-2026-12-15.tar" << 20
        << "a-...tar  25%  1 MB of 4 MB  512 KB/s  1:11 left  file 3 of 4";
}

void TestTerminalReport::progressLineShowsTheFileAndTheRun()
{
    QFETCH(QString, name);
    QFETCH(int, width);
    CFileDescriptor file(name, QStringLiteral("/data/") + name, 4 * 1024 * 1024);
    file.m_nUploaded = 1024 * 1024;
    const QString line = CProgressLine::Text(Figures(file), width);
    QTEST(line, "line");
    // The narrow row is left out because its shortest form is already wider than its terminal. The
    // others must leave at least one column free.
    if (width > 60)
        QVERIFY(line.size() < width);
}

// A run that waits to try again says so where the file's progress was, as the window does.
void TestTerminalReport::progressLineCountsTheFilesInFlight_data()
{
    QTest::addColumn<int>("inFlight");
    QTest::addColumn<QString>("line");
    QTest::newRow("one: the file's own line")
        << 1 << "f0.bin  25%  1 MB of 4 MB  512 KB/s  1:11 left  file 3 of 6";
    // The sums run over the files in flight: 1 + 2 + 0 MB sent of 3 times 4 MB, which is 25%. The
    // file number is the 2 finished files plus the 3 in flight.
    QTest::newRow("three at once: their count and bytes together")
        << 3 << "3 files at once  25%  3 MB of 12 MB  512 KB/s  1:11 left  file 5 of 6";
}

void TestTerminalReport::progressLineCountsTheFilesInFlight()
{
    QFETCH(int, inFlight);
    std::vector<std::unique_ptr<CFileDescriptor>> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(std::make_unique<CFileDescriptor>(
            QStringLiteral("f%1.bin").arg(i), QStringLiteral("/data/f%1.bin").arg(i), 4 * 1024 * 1024));
    }
    files[0]->m_nUploaded = 1024 * 1024;
    files[1]->m_nUploaded = 2 * 1024 * 1024;
    files[2]->m_nUploaded = 0;
    // The first file stays the current one in both rows, so only the list of files in flight makes
    // the difference. The list holds plain pointers; the vector above owns the files.
    CRunFigures figures = Figures(*files[0]);
    figures.m_nRunFiles = 6;
    for (int i = 0; i < inFlight; ++i)
        figures.m_filesInFlight.push_back(files[size_t(i)].get());
    QTEST(CProgressLine::Text(figures, 100), "line");
}

void TestTerminalReport::waitingRunShowsWhenTheNextTryIs_data()
{
    QTest::addColumn<qint64>("inMilliseconds");
    QTest::addColumn<QString>("line");
    // Part seconds round up: 7200 ms is told as 8 s. Zero means the try is due, and a negative
    // time means waiting for the network.
    QTest::newRow("a wait") << qint64(7200) << "Connection lost (reset). Trying again in 8 s - attempt 3";
    QTest::newRow("the try is due") << qint64(0) << "Connection lost (reset). Trying again now - attempt 3";
    QTest::newRow("no network")
        << qint64(-1) << "Connection lost (reset). Trying again when the network is back - attempt 3";
}

void TestTerminalReport::waitingRunShowsWhenTheNextTryIs()
{
    QFETCH(qint64, inMilliseconds);
    CFileDescriptor file(QStringLiteral("report.pdf"), QStringLiteral("/data/report.pdf"), 4 * 1024 * 1024);
    CRunFigures figures = Figures(file);
    // An attempt number above zero is what turns the line from progress into a wait.
    figures.m_nRetryAttempt = 3;
    figures.m_nRetryInMilliseconds = inMilliseconds;
    figures.m_strRetryReason = QStringLiteral("reset");
    QTEST(CProgressLine::Text(figures, 80), "line");
}

void TestTerminalReport::durations_data()
{
    QTest::addColumn<quint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("seconds") << quint64(59) << "59 s";
    QTest::newRow("minutes") << quint64(60) << "1:00";
    QTest::newRow("an hour less a second") << quint64(3599) << "59:59";
    // 3723 is 3600 + 2 * 60 + 3; minutes and seconds get two digits once an hour stands before
    // them.
    QTest::newRow("hours") << quint64(3723) << "1:02:03";
}

void TestTerminalReport::durations()
{
    QFETCH(quint64, seconds);
    QTEST(CProgressLine::Duration(seconds), "text");
}

// The line is redrawn in place; a file's line erases it first, and the summary leaves
// no progress line behind.
void TestTerminalReport::terminalLineRedrawsAndGivesWayToOtherLines()
{
    CCapture out;
    CCapture err;
    // The streams are declared before the report, so they are closed only after it is destroyed.
    // The fixed width keeps the result independent of the real terminal.
    CTextReport report({out.File(), err.File(), true, [] { return 80; }}, false);
    CFileDescriptor file(QStringLiteral("r.bin"), QStringLiteral("/data/r.bin"), 4 * 1024 * 1024);
    file.m_nUploaded = 1024 * 1024;
    report.RunStarted(Figures(file), QStringLiteral("http://intranet.example"));
    report.Progress(Figures(file));
    report.Progress(Figures(file)); // too soon: not drawn again
    report.FileUploaded(file);
    report.FileFailed(file, QStringLiteral("gone"));
    CRunSummary summary;
    summary.m_nUploaded = 1;
    summary.m_nBytes = 1024;
    summary.m_nElapsedMilliseconds = 2000;
    report.RunEnded(summary);
    // Only the first drawing and the uploaded line start with the erase sequence. After that no
    // progress line is left, so the failure, which goes to err, and the summary need none. The
    // average is 1024 bytes over 2 s.
    QCOMPARE(out.Text(), QByteArray("\r\x1b[Kr.bin  25%  1 MB of 4 MB  512 KB/s  1:11 left  file 3 of 4"
                                    "\r\x1b[Kuploaded: /data/r.bin (4 MB)\n"
                                    "1 files uploaded, 0 failed; 1 KB sent in 2 s, 512 B/s on average.\n"));
    QCOMPARE(err.Text(), QByteArray("failed: /data/r.bin: gone\n"));
}

// A log of a night's run shows each try's wait once, not its countdown, and the file's
// progress not at all.
void TestTerminalReport::withoutTerminalEachWaitGetsOneLine()
{
    CCapture out;
    CCapture err;
    CTextReport report({out.File(), err.File(), false, [] { return 80; }}, false);
    CFileDescriptor file(QStringLiteral("r.bin"), QStringLiteral("/data/r.bin"), 4 * 1024 * 1024);
    report.RunStarted(Figures(file), QStringLiteral("http://intranet.example"));
    report.Progress(Figures(file));
    // The second entry repeats attempt 1 and prints nothing. Attempt 0 means the run is no longer
    // waiting; it prints nothing either, but makes the later attempt 1 count as a new wait, whose
    // 900 ms round up to 1 s. The first entry names the pair type for the bare braces after it.
    for (const auto& [attempt, inMilliseconds] :
         {std::pair{1, 1000}, {1, 400}, {2, 2000}, {0, 0}, {1, 900}}) {
        CRunFigures figures = Figures(file);
        figures.m_nRetryAttempt = attempt;
        figures.m_nRetryInMilliseconds = inMilliseconds;
        figures.m_strRetryReason = QStringLiteral("reset");
        report.Progress(figures);
    }
    QCOMPARE(out.Text(), QByteArray("Connection lost (reset). Trying again in 1 s - attempt 1\n"
                                    "Connection lost (reset). Trying again in 2 s - attempt 2\n"
                                    "Connection lost (reset). Trying again in 1 s - attempt 1\n"));
    QCOMPARE(err.Text(), QByteArray());
}

void TestTerminalReport::jsonProgressAtMostTwiceASecond()
{
    CCapture out;
    qint64 now = 1000;
    // The clock reads the test's variable by reference, so the loop sets the time without
    // sleeping.
    CJsonReport report(out.File(), [&now] { return now; });
    CFileDescriptor file(QStringLiteral("j.bin"), QStringLiteral("/data/j.bin"), 4 * 1024 * 1024);
    file.m_nUploaded = 1024 * 1024;
    for (const qint64 at : {1000, 1200, 1499, 1500, 1900, 2100})
        report.Progress(Figures((now = at, file)));
    // Trimming drops the last newline, which would otherwise give an empty extra entry.
    const QList<QByteArray> lines = out.Text().trimmed().split('\n');
    // Time counts from the last event written: 1499 is 499 ms after 1000 and is dropped, 1500 is
    // exactly 500 ms and passes, 1900 is only 400 ms after that.
    QCOMPARE(lines.size(), 3); // at 1000, 1500 and 2100
    const QJsonObject event = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(event.value(QLatin1String("event")).toString(), QStringLiteral("progress"));
    QCOMPARE(event.value(QLatin1String("file_bytes")).toInteger(), 1024 * 1024);
    QCOMPARE(event.value(QLatin1String("rate")).toInteger(), 512 * 1024);
    QCOMPARE(event.value(QLatin1String("seconds_left")).toInteger(), 71);
    QCOMPARE(event.value(QLatin1String("file_number")).toInt(), 3);
}

// This main creates no GUI application, so the test runs without a display.
QTEST_GUILESS_MAIN(TestTerminalReport)
#include "tst_terminalreport.moc"
