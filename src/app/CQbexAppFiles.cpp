// Adding files to the queue, and the queue file, for the application object.
#include "app/CQbexApp.h"

#include "app/IMainWindow.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "log/CLogger.h"
#include "queue/CFileException.h"
#include "queue/CQueueFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What the outermost AddFiles keeps while it runs. The calls it makes for folders, and
// any call that arrives from an event handled meanwhile, share it.
class CQbexApp::CAddSession final
{
public:
    // How many queued entries have each path. Built once, so that adding thousands of
    // files to a long queue does not compare every path with every entry.
    QHash<QString, int> m_queuedPaths;
    // Entries appended that the views have not been told about yet.
    bool m_bUnannounced = false;
};

namespace {

// Paths handled between two chances for the window to repaint and for the upload to
// go on, while a large folder is walked or added.
constexpr int PathsBetweenEvents = 256;
// A message box taller than this many error lines would not fit on the screen.
constexpr int ListedFileErrors = 10;

// Opens the file for reading and measures it; raises the file error when it cannot be
// read. Without blocking, so that a named pipe cannot stall the window; only regular
// files qualify, since nothing else has a length that an upload could ever reach.
quint64 MeasureReadableFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        CFileException::ThrowOsError(errno, path);
    struct stat st {};
    const int result = ::fstat(fd, &st);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        CFileException::ThrowOsError(error, path);
    if (!S_ISREG(st.st_mode))
        throw CFileException(CFileException::accessDenied, 0, path);
    return quint64(st.st_size);
}

// Depth first: a sub-folder is walked before the remaining entries of its folder.
// Folders reached through links are walked once each, so that a link loop ends.
template <typename Tick>
void WalkFolder(const QString& folder, QStringList& out, QSet<QString>& visited, const Tick& tick)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || visited.contains(canonical))
        return;
    visited.insert(canonical);
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        tick();
        if (entry.isDir())
            WalkFolder(entry.filePath(), out, visited, tick);
        else
            out << entry.filePath();
    }
}

} // namespace

CFileDescriptor* CQbexApp::FindFileByPath(const QString& path) const
{
    const auto found = std::find_if(m_queue.cbegin(), m_queue.cend(),
                                    [&](const auto& file) { return file->m_strPath == path; });
    return found == m_queue.cend() ? nullptr : found->get();
}

void CQbexApp::AddFiles(const QStringList& paths)
{
    if (m_pAddSession) {
        AddPaths(paths);
        return;
    }
    CAddSession session;
    for (const auto& file : m_queue)
        ++session.m_queuedPaths[file->m_strPath];
    // Entries can leave the queue while a question is open or events are handled
    // (an upload that drops completed files); their paths are free again.
    const QMetaObject::Connection removal =
        connect(this, &CQbexApp::fileRemoving, this, [&session](const CFileDescriptor* file) {
            const auto found = session.m_queuedPaths.find(file->m_strPath);
            if (found != session.m_queuedPaths.end() && --found.value() <= 0)
                session.m_queuedPaths.erase(found);
        });
    m_pAddSession = &session;
    const auto end = qScopeGuard([&] {
        disconnect(removal);
        m_pAddSession = nullptr;
    });
    AddPaths(paths);
}

// One complete AddFiles: its own duplicate count and messages, then the queue is
// saved and shown, also when the list was empty.
void CQbexApp::AddPaths(const QStringList& paths)
{
    int duplicates = 0;
    QStringList errors;
    int handled = 0;
    for (const QString& path : paths) {
        if (++handled % PathsBetweenEvents == 0)
            KeepResponsive();
        if (AddPath(path, errors))
            ++duplicates;
    }
    ReportDuplicates(duplicates, paths.size());
    ReportFileErrors(errors);
    SaveQueue();
    RecalculateTotals();
    if (m_pAddSession && std::exchange(m_pAddSession->m_bUnannounced, false))
        Q_EMIT filesAppended();
    Refresh();
}

// Adds one path of a list; true when it was a duplicate. A file that cannot be read
// leaves its error text in errors and the rest of the list goes on.
bool CQbexApp::AddPath(const QString& path, QStringList& errors)
{
    if (IsQueued(path))
        return true;
    const QFileInfo info(path);
    if (!info.exists())
        return false; // gone meanwhile: nothing to add, nothing to say
    if (info.isDir()) {
        AddFolder(path);
        return false;
    }
    // The entry keeps the path as the file system resolves it; that form may be queued.
    const QString fullPath = info.absoluteFilePath();
    if (fullPath != path && IsQueued(fullPath))
        return true;
    try {
        AddFile(fullPath);
    } catch (const CFileException& error) {
        errors << error.GetErrorMessage();
    }
    return false;
}

bool CQbexApp::IsQueued(const QString& path) const
{
    return m_pAddSession ? m_pAddSession->m_queuedPaths.contains(path) : FindFileByPath(path) != nullptr;
}

void CQbexApp::AddFile(const QString& path)
{
    const quint64 size = MeasureReadableFile(path);
    auto file = std::make_unique<CFileDescriptor>(QFileInfo(path).fileName(), path, size);
    // Counted at once, so that the totals agree with the queue before the next recount.
    file->m_nCountedSize = size;
    const CFileDescriptor* raw = file.get();
    m_queue.push_back(std::move(file));
    m_index.insert(raw, std::prev(m_queue.cend()));
    m_nTotalSize += size;
    if (m_pAddSession) {
        ++m_pAddSession->m_queuedPaths[path];
        m_pAddSession->m_bUnannounced = true;
    }
}

void CQbexApp::AddFolder(const QString& folder)
{
    QStringList files;
    CollectFolderFiles(folder, files);
    if (files.size() >= FolderQuestionThreshold) {
        ShowAppended();
        if (MessageBox(QbexFormatId(IDS_CONFIRM_FOLDER, folder, int(files.size())), MessageIcon::question,
                       MessageButtons::yesNo) != MessageResult::yes)
            return;
    }
    AddFiles(files);
}

void CQbexApp::ReportDuplicates(int duplicates, qsizetype pathCount)
{
    if (duplicates == 1 && pathCount == 1) {
        ShowAppended();
        MessageBox(QbexString(IDS_FILE_ALREADY_QUEUED), MessageIcon::information);
    } else if (duplicates >= 2) {
        ShowAppended();
        MessageBox(QbexString(IDS_FILES_ALREADY_QUEUED), MessageIcon::information);
    }
}

// One message box for all files of one list that could not be added; the log keeps
// every one of them.
void CQbexApp::ReportFileErrors(const QStringList& errors)
{
    if (errors.isEmpty())
        return;
    for (const QString& error : errors)
        theLogger.Log(levelError, IDS_LOG_FILE_ERROR, error);
    QStringList lines = errors.mid(0, ListedFileErrors);
    if (errors.size() > ListedFileErrors)
        lines << QbexFormatId(IDS_MORE_FILE_ERRORS, int(errors.size() - ListedFileErrors));
    ShowAppended();
    MessageBox(lines.join(QLatin1Char('\n')), MessageIcon::error);
}

// Lets the views see what was appended so far, so that nothing shown while events are
// handled (a repaint, an answer of the server, a message box) disagrees with the queue.
void CQbexApp::ShowAppended()
{
    if (!m_pAddSession || !std::exchange(m_pAddSession->m_bUnannounced, false))
        return;
    Q_EMIT filesAppended();
    Refresh();
}

// User input waits; it could start another command in the middle of this one.
void CQbexApp::KeepResponsive()
{
    ShowAppended();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CQbexApp::CollectFolderFiles(const QString& folder, QStringList& out)
{
    QSet<QString> visited;
    int handled = 0;
    WalkFolder(folder, out, visited, [&] {
        if (++handled % PathsBetweenEvents == 0)
            KeepResponsive();
    });
}

// ---- The queue file ----

void CQbexApp::LoadQueue()
{
    theLogger.Log(levelInfo, IDS_LOG_LOADING_QUEUE);
    Queue loaded;
    QString error;
    const CQueueFile::LoadResult result = CQueueFile::Load(m_strQueueFile, loaded, error);
    for (auto& file : loaded) {
        const CFileDescriptor* raw = file.get();
        m_queue.push_back(std::move(file));
        m_index.insert(raw, std::prev(m_queue.cend()));
    }
    if (result == CQueueFile::LoadResult::notFound)
        theLogger.Log(levelInfo, IDS_LOG_NO_QUEUE);
    else if (result == CQueueFile::LoadResult::damaged)
        theLogger.Log(levelError, IDS_LOG_LOAD_FAILED, error);
    RecalculateTotals();
    Q_EMIT queueReset();
}

bool CQbexApp::SaveQueue()
{
    QElapsedTimer spent;
    spent.start();
    const auto adapt = qScopeGuard([&] { m_saveTimer.setInterval(std::max<int>(CoalescedSaveMs, int(20 * spent.elapsed()))); });
    m_saveTimer.stop();
    theLogger.Log(levelInfo, IDS_LOG_SAVING_QUEUE);
    QString error;
    if (CQueueFile::Save(m_strQueueFile, m_queue, error)) {
        m_reportedSaveErrors.clear();
        return true;
    }
    theLogger.Log(levelError, IDS_LOG_SAVE_FAILED, error);
    m_strLastSaveError = error;
    ReportSaveFailure(error);
    return false;
}

// A save that fails leaves the previous queue file whole, but the progress since then
// is not on disk: a restart would send those files again. The user hears of each kind of
// failure once; every later save moment tries again.
void CQbexApp::ReportSaveFailure(const QString& error)
{
    if (m_bClosing || m_reportedSaveErrors.contains(error))
        return;
    m_reportedSaveErrors.insert(error);
    // Never from inside the change that caused the save: a message box runs events, and
    // the controller or an add of files may be half-way through their work.
    QMetaObject::invokeMethod(
        this, [this, error] { MessageBox(QbexFormatId(IDS_SAVE_FAILED, error), MessageIcon::error); },
        Qt::QueuedConnection);
}

// Closing with changes that cannot be saved: the user may free space and try again, or
// close anyway. Nobody is asked when the quit came from a signal or the automatic close;
// the exit status tells.
void CQbexApp::SaveQueueAtExit()
{
    m_bClosing = true;
    while (!SaveQueue()) {
        if (m_bQuitRequested
            || MessageBox(QbexFormatId(IDS_SAVE_FAILED_AT_EXIT, m_strLastSaveError), MessageIcon::question,
                          MessageButtons::yesNo)
                   != MessageResult::yes) {
            m_nExitCode = 1;
            return;
        }
    }
}
