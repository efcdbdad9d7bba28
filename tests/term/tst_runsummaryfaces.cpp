// A run's summary as the window tells it (its status line and notification) and as the
// terminal tells it agree, file for file, also where a file's news changed during the run:
// a file whose last block was refused after it looked sent counts as failed in both.
#include "app/CRunProgress.h"
#include "common/CTestHome.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"
#include "term/CTerminalUi.h"
#include "term/CTextReport.h"
#include "ui/CProgressDisplay.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr quint64 Size = 2048;

// A queue of files f0, f1, ... and a run over it, told file by file as the controller
// tells the queue.
class CRun final
{
public:
    explicit CRun(int files) : m_queue(m_home.DataFolder() + QLatin1String("/queue.dat")), m_progress(m_queue)
    {
        std::vector<std::unique_ptr<CFileDescriptor>> entries;
        for (int i = 0; i < files; ++i)
            entries.push_back(std::make_unique<CFileDescriptor>(QStringLiteral("f%1").arg(i),
                                                                QStringLiteral("/tmp/f%1").arg(i), Size));
        m_queue.Append(std::move(entries));
        m_progress.BeginRun();
        m_progress.SetUploading(true);
    }

    // S sent, F failed, R sent, then its last block refused, A failed, then sent after
    // all, X failed, then removed from the queue, - left alone.
    void Tell(int index, QChar what)
    {
        CFileDescriptor* file = m_queue.At(index);
        m_queue.SetCurrentFile(file);
        switch (what.toLatin1()) {
        case 'S':
            Send(file);
            break;
        case 'F':
            m_queue.OnFileError(file, QStringLiteral("refused"));
            break;
        case 'R':
            Send(file);
            m_queue.OnFileError(file, QStringLiteral("the server's copy differs"));
            break;
        case 'A':
            m_queue.OnFileError(file, QStringLiteral("refused"));
            file->m_nUploaded = 0;
            Send(file);
            break;
        case 'X':
            m_queue.OnFileError(file, QStringLiteral("refused"));
            m_queue.RemoveFiles({m_queue.PositionOf(file)});
            break;
        default:
            break;
        }
    }

    void Send(CFileDescriptor* file)
    {
        file->m_nUploaded = file->m_nSize;
        m_queue.UpdateFileState(file);
    }

    CTestHome m_home;
    CUploadQueue m_queue;
    CRunProgress m_progress;
};

// What a report wrote to a stream of its own.
QString Printed(const CRunSummary& summary)
{
    FILE* out = std::tmpfile();
    CTextReport::Streams streams;
    streams.out = out;
    streams.err = out;
    {
        CTextReport report(streams, false);
        report.RunEnded(summary);
    }
    std::fflush(out);
    const long size = std::ftell(out);
    QByteArray bytes(size, '\0');
    std::rewind(out);
    bytes.resize(qsizetype(std::fread(bytes.data(), 1, size_t(size), out)));
    std::fclose(out);
    return QString::fromLocal8Bit(bytes);
}

} // namespace

class tst_RunSummaryFaces final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowAndTerminalTellTheSameCount_data();
    void windowAndTerminalTellTheSameCount();
};

void tst_RunSummaryFaces::windowAndTerminalTellTheSameCount_data()
{
    QTest::addColumn<QString>("run");
    QTest::addColumn<int>("uploaded");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QStringList>("failures");

    QTest::newRow("sent and failed") << "SFS" << 2 << 1 << QStringList{"f1"};
    QTest::newRow("last block refused after the file looked sent") << "SR" << 1 << 1 << QStringList{"f1"};
    QTest::newRow("refused, then sent after all") << "AS" << 2 << 0 << QStringList();
    QTest::newRow("failed, then removed") << "XS" << 1 << 1 << QStringList{"f0"};
    QTest::newRow("failures in the order they came") << "RF-" << 0 << 2 << QStringList{"f0", "f1"};
}

void tst_RunSummaryFaces::windowAndTerminalTellTheSameCount()
{
    QFETCH(QString, run);
    QFETCH(int, uploaded);
    QFETCH(int, failed);
    QFETCH(QStringList, failures);
    CRun r(int(run.size()));
    QSignalSpy ended(&r.m_progress, &CRunProgress::runEnded);
    for (int i = 0, index = 0; i < run.size(); ++i) {
        r.Tell(index, run.at(i));
        index += run.at(i) == QLatin1Char('X') ? 0 : 1;
    }
    // Asked while the run is still on, the terminal's count is the one it ends with.
    QCOMPARE(CTerminalUi::Summary(r.m_progress, 0).m_nFailed, failed);
    r.m_progress.SetUploading(false);

    const CLastRun& window = r.m_progress.LastRun();
    const CRunSummary terminal = CTerminalUi::Summary(r.m_progress, 0);
    QCOMPARE(window.m_nUploaded, uploaded);
    QCOMPARE(window.m_nFailed, failed);
    QCOMPARE(terminal.m_nUploaded, uploaded);
    QCOMPARE(terminal.m_nFailed, failed);
    QStringList failedNames;
    for (const CFileFailure& failure : terminal.m_failures)
        failedNames << failure.m_strName;
    QCOMPARE(failedNames, failures);
    QCOMPARE(window.m_strFirstFailed, failures.value(0));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).toInt(), uploaded);
    QCOMPARE(ended.first().at(1).toInt(), failed);

    // And as each face writes it.
    const QString status = CProgressDisplay::SummaryText(window);
    QVERIFY2(status.contains(uploaded == 1 ? QStringLiteral("1 file sent")
                                           : QStringLiteral("%1 files sent").arg(uploaded)),
             qPrintable(status));
    QCOMPARE(status.contains(QStringLiteral("%1 failed").arg(failed)), failed > 0);
    const QString printed = Printed(terminal);
    QVERIFY2(printed.contains(QStringLiteral("%1 files uploaded, %2 failed").arg(uploaded).arg(failed)),
             qPrintable(printed));
}

QTEST_GUILESS_MAIN(tst_RunSummaryFaces)
#include "tst_runsummaryfaces.moc"
