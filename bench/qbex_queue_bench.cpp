// Start-up, refresh and save of the real program on a long queue.
//
// Runs the application object's own start-up (settings, log, queue file, main window,
// modal run) on the queue file found in the usual data folder ($XDG_DATA_HOME/Qbex),
// and measures from inside the modal run:
//   startup_from_launch_ms  from the moment given by --launched-us (the caller's clock
//                           just before it started this process) to the shown window
//   startup_from_main_ms    from main() to the shown window
//   load_ms                 InitInstance up to the request for the main window: the
//                           settings, the log and the queue file
//   window_ms               building the main window, its start-up and first showing
//   refresh_ms              one file's count changes during an upload: the application
//                           queue's UpdateFileState, whose news refresh the window, and
//                           the repaint that follows (median of --refreshes). During an
//                           upload the window defers row and progress repaints by up to
//                           40 ms, so this is the processor time of the GUI thread from
//                           the change until every deferred repaint has been done.
//   view_refresh_ms         the same without the queue's own work: the file's news and
//                           the queue's changed(), then the repaint
//   save_ms                 one save of the whole queue written on the window's thread,
//                           as at closing (median of --saves): the thread is blocked
//                           for all of it
//   save_blocked_ms         one save written by the saver's thread, as during a run and
//                           after every change: how long the window's thread is blocked
//                           (taking the snapshot and handing it over; median of --saves)
//   save_written_ms         the same save from the request until the window's thread
//                           hears that it is on disk
// Run under LD_PRELOAD=qbex_slow_sync.so (bench/slow_sync.cpp) for a slow disk.
// Output: one "name value" line per figure, then "rows N" (rows the list shows).
// The window is "shown" once its first expose has been handled, that is painted.

#include "app/CQbexApp.h"
#include "queue/CQueueSaver.h"
#include "queue/CUploadQueue.h"
#include "app/IMainWindow.h"
#include "ui/CQbexDlg.h"
#include "ui/CWidgetUi.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <vector>

namespace {

[[nodiscard]] qint64 RealtimeMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

[[nodiscard]] double Milliseconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

[[nodiscard]] double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// The real widget user interface, with two changes a benchmark needs: it notes when the
// main window is asked for, and a message box is recorded instead of waiting for a
// click that never comes.
class CBenchUi final : public IAppUi
{
public:
    explicit CBenchUi(const QElapsedTimer& clock) : m_clock(clock) {}
    CBenchUi(const CBenchUi&) = delete;
    CBenchUi& operator=(const CBenchUi&) = delete;

    std::unique_ptr<IMainWindow> CreateMainWindow(CQbexApp& app) override
    {
        m_nWindowRequested = m_clock.nsecsElapsed();
        return m_ui.CreateMainWindow(app);
    }
    MessageResult MessageBox(const QString& text, MessageIcon, MessageButtons) override
    {
        m_messages << text;
        return MessageResult::no;
    }
    bool RunSettingsDialog(CSettingsFlags&) override { return false; }
    void RunAboutDialog() override {}
    bool OpenUrl(const QString&) override { return false; }
    bool AskCredentials(CCredentialsPrompt&) override { return false; }
    void EndModalDialogs() override { m_ui.EndModalDialogs(); }

    qint64 m_nWindowRequested = 0;
    QStringList m_messages;

private:
    const QElapsedTimer& m_clock;
    CWidgetUi m_ui;
};

struct CFigures
{
    qint64 m_nInitInstance = 0;
    qint64 m_nShown = 0;
    qint64 m_nShownRealtimeUs = 0;
    std::vector<double> m_refresh;
    std::vector<double> m_viewRefresh;
    std::vector<double> m_save;
    std::vector<double> m_saveBlocked;
    std::vector<double> m_saveWritten;
    int m_nRows = -1;
};

// Lets every pending event run, the repaint of what changed included.
void Drain()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the event loop until the repaints the window defers during an upload are done.
void DrainDeferred()
{
    Drain();
    QEventLoop loop;
    QTimer::singleShot(CQbexDlg::RefreshIntervalMilliseconds + 20, &loop, &QEventLoop::quit);
    loop.exec();
    Drain();
}

// Processor time of the calling thread: waiting costs nothing, work does.
qint64 ThreadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

[[nodiscard]] CFileDescriptor* MiddleFile(const CQbexApp& app)
{
    const CUploadQueue::Queue& queue = app.Queue().Files();
    if (queue.empty())
        return nullptr;
    return std::next(queue.begin(), qsizetype(queue.size() / 2))->get();
}

// What happens after every block of an upload: the file's count grows and the
// application object brings the window up to date.
void MeasureRefresh(CQbexApp& app, int repeats, CFigures& figures)
{
    CFileDescriptor* file = MiddleFile(app);
    if (!file)
        return;
    // The queue coalesces its saves only while a run is in progress; this stands in for
    // the controller's uploading state, which only a real upload reaches.
    app.Queue().SetRunning([] { return true; });
    app.SetUploading(true);
    DrainDeferred();
    for (int i = -3; i < repeats; ++i) { // three rounds to settle, then measured
        file->m_nUploaded = std::min(file->m_nUploaded + 1000, file->m_nSize - 1);
        const qint64 start = ThreadCpuNanoseconds();
        app.Queue().UpdateFileState(file);
        DrainDeferred();
        if (i >= 0)
            figures.m_refresh.push_back(Milliseconds(ThreadCpuNanoseconds() - start));
    }
    for (int i = -3; i < repeats && app.MainWindow(); ++i) {
        file->m_nUploaded = std::min(file->m_nUploaded + 1000, file->m_nSize - 1);
        const qint64 start = ThreadCpuNanoseconds();
        Q_EMIT app.Queue().fileChanged(file);
        Q_EMIT app.Queue().changed();
        DrainDeferred();
        if (i >= 0)
            figures.m_viewRefresh.push_back(Milliseconds(ThreadCpuNanoseconds() - start));
    }
    app.Queue().SetRunning([&app] { return app.IsUploading(); });
    app.SetUploading(false); // writes the counts, as the end of a run does
    Drain();
}

void MeasureSave(CQbexApp& app, int repeats, CFigures& figures)
{
    CQueueSaver& saver = app.Queue().Saver();
    saver.WaitUntilWritten(); // the end of the refresh measurement's run asked for one
    QElapsedTimer timer;
    for (int i = 0; i < repeats; ++i) {
        timer.start();
        app.Queue().SaveQueue();
        figures.m_save.push_back(Milliseconds(timer.nsecsElapsed()));
    }
    for (int i = 0; i < repeats; ++i) {
        QEventLoop written;
        QObject::connect(&saver, &CQueueSaver::saved, &written, &QEventLoop::quit);
        QObject::connect(&saver, &CQueueSaver::saveFailed, &written, &QEventLoop::quit);
        timer.start();
        saver.SaveInBackground();
        figures.m_saveBlocked.push_back(Milliseconds(timer.nsecsElapsed()));
        if (saver.IsWriting())
            written.exec();
        figures.m_saveWritten.push_back(Milliseconds(timer.nsecsElapsed()));
    }
}

[[nodiscard]] int ShownRows()
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == QLatin1String("fileList")) {
            const auto* view = qobject_cast<QAbstractItemView*>(widget);
            return view && view->model() ? view->model()->rowCount() : -1;
        }
    }
    return -1;
}

// Waits for the first expose of the main window; once it has been handled (and the
// window painted), runs the measurements and ends the modal run.
class CShownWatcher final : public QObject
{
public:
    CShownWatcher(CQbexApp& app, const QElapsedTimer& clock, CFigures& figures, int refreshes, int saves)
        : m_app(app), m_clock(clock), m_figures(figures), m_nRefreshes(refreshes), m_nSaves(saves)
    {
    }
    Q_DISABLE_COPY_MOVE(CShownWatcher)

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_bShown && event->type() == QEvent::Expose && IsMainWindow(watched)) {
            m_bShown = true;
            QTimer::singleShot(0, this, &CShownWatcher::OnShown);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    [[nodiscard]] static bool IsMainWindow(QObject* watched)
    {
        const auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isExposed())
            return false;
        const QWidgetList topLevels = QApplication::topLevelWidgets();
        return std::any_of(topLevels.begin(), topLevels.end(), [window](QWidget* widget) {
            return qobject_cast<CQbexDlg*>(widget) && widget->windowHandle() == window;
        });
    }

    void OnShown()
    {
        m_figures.m_nShown = m_clock.nsecsElapsed();
        m_figures.m_nShownRealtimeUs = RealtimeMicroseconds();
        m_figures.m_nRows = ShownRows();
        MeasureRefresh(m_app, m_nRefreshes, m_figures);
        MeasureSave(m_app, m_nSaves, m_figures);
        m_app.PostQuit();
    }

    CQbexApp& m_app;
    const QElapsedTimer& m_clock;
    CFigures& m_figures;
    int m_nRefreshes;
    int m_nSaves;
    bool m_bShown = false;
};

[[nodiscard]] qint64 ArgumentValue(const QStringList& arguments, const QString& name, qint64 fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toLongLong() : fallback;
}

void Print(const char* name, double value)
{
    std::printf("%s %.3f\n", name, value);
}

} // namespace

int main(int argc, char* argv[])
{
    QElapsedTimer clock;
    clock.start();
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qint64 launchedUs = ArgumentValue(arguments, QStringLiteral("--launched-us"), 0);
    const int refreshes = int(ArgumentValue(arguments, QStringLiteral("--refreshes"), 21));
    const int saves = int(ArgumentValue(arguments, QStringLiteral("--saves"), 5));

    CFigures figures;
    CBenchUi ui(clock);
    CQbexApp app(ui);
    CShownWatcher watcher(app, clock, figures, refreshes, saves);
    application.installEventFilter(&watcher);
    figures.m_nInitInstance = clock.nsecsElapsed();
    app.InitInstance();

    for (const QString& message : ui.m_messages)
        std::fprintf(stderr, "message box: %s\n", qPrintable(message));
    if (figures.m_nShown == 0) {
        std::fprintf(stderr, "the main window was never shown\n");
        return 1;
    }
    if (launchedUs > 0)
        Print("startup_from_launch_ms", double(figures.m_nShownRealtimeUs - launchedUs) / 1000.0);
    Print("startup_from_main_ms", Milliseconds(figures.m_nShown));
    Print("load_ms", Milliseconds(ui.m_nWindowRequested - figures.m_nInitInstance));
    Print("window_ms", Milliseconds(figures.m_nShown - ui.m_nWindowRequested));
    Print("refresh_ms", Median(figures.m_refresh));
    const auto slowest = std::max_element(figures.m_refresh.begin(), figures.m_refresh.end());
    Print("refresh_max_ms", slowest == figures.m_refresh.end() ? 0.0 : *slowest);
    Print("view_refresh_ms", Median(figures.m_viewRefresh));
    Print("save_ms", Median(figures.m_save));
    Print("save_blocked_ms", Median(figures.m_saveBlocked));
    Print("save_written_ms", Median(figures.m_saveWritten));
    std::printf("rows %d\n", figures.m_nRows);
    std::printf("queue %zu\n", app.Queue().Files().size());
    return ui.m_messages.isEmpty() ? 0 : 1;
}
