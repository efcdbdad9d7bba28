#include "app/CFileAdder.h"

#include "log/CLogger.h"
#include "queue/CFileException.h"
#include "queue/CUploadQueue.h"
#include "queue/PlatformFile.h"
#include "queue/SizeFormat.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QObject>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <optional>
#include <utility>

// What the outermost AddFiles keeps while it runs. The calls it makes for folders, and
// any call that arrives from an event handled meanwhile, share it.
class CFileAdder::CSession final
{
public:
    // How many queued entries have each path, the ones still waiting to join included.
    // Built once, so that adding thousands of files to a long queue does not compare
    // every path with every entry.
    QHash<QString, int> m_queuedPaths;
    // New entries that have not joined the queue yet.
    std::vector<std::unique_ptr<CFileDescriptor>> m_pending;
};

namespace {

// Paths handled between two chances for the window to repaint and for the upload to
// go on, while a large folder is walked or added.
constexpr int PathsBetweenEvents = 256;
// A message box taller than this many lines (of errors, of duplicates) would not fit on
// the screen.
constexpr int ListedFileErrors = 10;

// The lines below a message: the first paths, and how many more there are.
QString ListOf(const QStringList& paths)
{
    QStringList lines = paths.mid(0, ListedFileErrors);
    if (paths.size() > ListedFileErrors)
        lines << QbexFormatId(IDS_MORE_FILE_ERRORS, int(paths.size() - ListedFileErrors));
    return lines.join(QLatin1Char('\n'));
}

// One entry of a folder on a walk: its whole path as the system has it, and its name
// as text for the order.
struct CWalkEntry
{
    QByteArray path;
    QString name;
    bool isDirectory = false;
};

QByteArray Joined(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// A folder's entries as a file manager lists them: sub-folders first, then files, each
// by name in the user's language with numbers by their value (photo_6 before photo_11).
std::vector<CWalkEntry> ListedEntries(const QByteArray& folder)
{
    std::vector<CWalkEntry> entries;
    for (PlatformFile::CFolderEntry& entry : PlatformFile::ListFolder(folder))
        entries.push_back(
            {Joined(folder, entry.m_name), PlatformFile::DecodeName(entry.m_name), entry.m_bDirectory});
    // The C locale compares code points and knows no numbers; English rules are the
    // neutral choice there.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(entries.begin(), entries.end(), [&collator](const CWalkEntry& a, const CWalkEntry& b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        const int order = collator.compare(a.name, b.name);
        // Names the collation takes as equal ("a" and "A", or two that differ only in
        // bytes without text) still get one order.
        if (order != 0)
            return order < 0;
        return a.name != b.name ? a.name < b.name : a.path < b.path;
    });
    return entries;
}

// Depth first: a sub-folder is walked before the remaining entries of its folder.
// Folders reached through links are walked once each, so that a link loop ends. A name
// that cannot be carried as text is listed as such (PlatformFile::PathText), whether
// file or folder, for the adder to report: its text would name another file.
template <typename Tick>
void WalkFolder(const QByteArray& folder, QStringList& out, QSet<QPair<quint64, quint64>>& visited,
                const Tick& tick)
{
    PlatformFile::CStatus status;
    if (!PlatformFile::StatusOfPath(folder, status) || !status.m_bDirectory)
        return;
    const QPair<quint64, quint64> identity(status.m_version.m_nDevice, status.m_version.m_nInode);
    if (visited.contains(identity))
        return;
    visited.insert(identity);
    for (const CWalkEntry& entry : ListedEntries(folder)) {
        tick();
        if (!PlatformFile::CanCarry(entry.path))
            out << PlatformFile::PathText(entry.path);
        else if (entry.isDirectory)
            WalkFolder(entry.path, out, visited, tick);
        else
            out << PlatformFile::DecodeName(entry.path);
    }
}

} // namespace

CFileAdder::CFileAdder(CUploadQueue& queue, AskUser askUser) : m_queue(queue), m_askUser(std::move(askUser))
{
}

CFileAdder::~CFileAdder() = default;

void CFileAdder::AddFiles(const QStringList& paths)
{
    if (m_pSession) {
        AddPaths(paths);
        return;
    }
    CSession session;
    for (const auto& file : m_queue.Files())
        ++session.m_queuedPaths[file->m_strPath];
    // Entries can leave the queue while a question is open or events are handled
    // (an upload that drops completed files); their paths are free again.
    const QMetaObject::Connection removal = QObject::connect(
        &m_queue, &CUploadQueue::fileAboutToBeRemoved, [&session](const CFileDescriptor* file) {
            const auto found = session.m_queuedPaths.find(file->m_strPath);
            if (found != session.m_queuedPaths.end() && --found.value() <= 0)
                session.m_queuedPaths.erase(found);
        });
    m_pSession = &session;
    const auto end = qScopeGuard([&] {
        QObject::disconnect(removal);
        m_pSession = nullptr;
    });
    AddPaths(paths);
}

// One complete AddFiles: its own duplicate count and messages, then the queue is
// saved and shown, also when the list was empty.
void CFileAdder::AddPaths(const QStringList& paths)
{
    QStringList duplicates;
    QList<CFailure> errors;
    int handled = 0;
    for (const QString& path : paths) {
        if (++handled % PathsBetweenEvents == 0)
            KeepResponsive();
        if (AddPath(path, errors))
            duplicates << path;
    }
    ReportDuplicates(duplicates, paths.size());
    ReportFileErrors(errors);
    ShowAppended();
    m_queue.Saver().SaveInBackground();
    m_queue.RecalculateTotals();
}

// Adds one path of a list; true when it was a duplicate. A file that cannot be read
// leaves its error text in errors and the rest of the list goes on.
bool CFileAdder::AddPath(const QString& path, QList<CFailure>& errors)
{
    if (TakeUnusableName(path, errors))
        return false;
    if (m_pSession->m_queuedPaths.contains(path))
        return true;
    const QFileInfo info(path);
    if (!info.exists()) {
        // A name shown decoded (as a file dialog shows one that is not text) names no
        // file: the file behind it is told as one whose name cannot be used.
        if (const auto behind = PlatformFile::UncarriedNameBehind(path))
            static_cast<void>(TakeUnusableName(PlatformFile::PathText(*behind), errors));
        return false; // otherwise gone meanwhile: nothing to add, nothing to say
    }
    if (info.isDir()) {
        AddFolder(path);
        return false;
    }
    // The entry keeps the path as the file system resolves it; that form may be queued.
    const QString fullPath = info.absoluteFilePath();
    if (fullPath != path && m_pSession->m_queuedPaths.contains(fullPath))
        return true;
    try {
        AddFile(fullPath);
    } catch (const CFileException& error) {
        errors << CFailure{IDS_LOG_FILE_ERROR, error.GetLogMessage(), error.GetErrorMessage()};
    }
    return false;
}

// A path that stands for a name that cannot be carried as text (PlatformFile::PathText)
// is never queued: the queue could not open the file by a text. It is told as a file
// error when the file is there; one that is gone says nothing, as for any other path.
bool CFileAdder::TakeUnusableName(const QString& path, QList<CFailure>& errors)
{
    const std::optional<QByteArray> uncarried = PlatformFile::UncarriedPath(path);
    if (!uncarried)
        return false;
    PlatformFile::CStatus status;
    if (PlatformFile::StatusOfPath(*uncarried, status)) {
        const QString readable = PlatformFile::ReadableName(*uncarried);
        errors << CFailure{IDS_LOG_UNUSABLE_NAME, readable, QbexFormatId(IDS_UNUSABLE_NAME, readable)};
    }
    return true;
}

// Opened and measured once, without blocking; only a regular file is queued.
void CFileAdder::AddFile(const QString& path)
{
    PlatformFile::CStatus status;
    PlatformFile::Close(PlatformFile::OpenRegularForReading(path, status));
    m_pSession->m_pending.push_back(
        std::make_unique<CFileDescriptor>(QFileInfo(path).fileName(), path, status.m_version.m_nSize));
    ++m_pSession->m_queuedPaths[path];
}

void CFileAdder::AddFolder(const QString& folder)
{
    QStringList files;
    CollectFolderFiles(folder, files);
    if (files.size() >= FolderQuestionThreshold) {
        ShowAppended();
        const QString count = FormatThousands(quint64(files.size()), QLocale());
        if (m_askUser(QbexFormatId(IDS_CONFIRM_FOLDER_COUNT, folder, count, count), MessageIcon::question,
                      MessageButtons::yesNo) != MessageResult::yes)
            return;
    }
    AddFiles(files);
}

// The message names the files below its text, so that the user knows which ones.
void CFileAdder::ReportDuplicates(const QStringList& duplicates, qsizetype pathCount)
{
    int textId = 0;
    if (duplicates.size() == 1 && pathCount == 1)
        textId = IDS_FILE_ALREADY_QUEUED;
    else if (duplicates.size() >= 2)
        textId = IDS_FILES_ALREADY_QUEUED;
    else
        return;
    ShowAppended();
    m_askUser(QbexString(textId) + QLatin1String("\n\n") + ListOf(duplicates), MessageIcon::information,
              MessageButtons::ok);
}

// One message box for all files of one list that could not be added; the log keeps
// every one of them.
void CFileAdder::ReportFileErrors(const QList<CFailure>& errors)
{
    if (errors.isEmpty())
        return;
    QStringList texts;
    for (const CFailure& error : errors) {
        theLogger.Log(levelError, error.m_nLogId, error.m_strLogText);
        texts << error.m_strText;
    }
    ShowAppended();
    m_askUser(ListOf(texts), MessageIcon::error, MessageButtons::ok);
}

// The files found so far join the queue, so that nothing shown while events are handled
// (a repaint, an answer of the server, a message box) disagrees with it.
void CFileAdder::ShowAppended()
{
    if (m_pSession && !m_pSession->m_pending.empty())
        m_queue.Append(std::exchange(m_pSession->m_pending, {}));
}

// User input waits; it could start another command in the middle of this one.
void CFileAdder::KeepResponsive()
{
    ShowAppended();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CFileAdder::CollectFolderFiles(const QString& folder, QStringList& out)
{
    QSet<QPair<quint64, quint64>> visited;
    int handled = 0;
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    WalkFolder(PlatformFile::EncodeName(absolute), out, visited, [&] {
        if (++handled % PathsBetweenEvents == 0)
            KeepResponsive();
    });
}
