// Adding files to the queue, and the queue file, for the application object.
#include "app/CQbexApp.h"

#include "app/IMainWindow.h"
#include "app/StringIds.h"
#include "app/StringTable.h"
#include "log/CLogger.h"
#include "queue/CFileException.h"
#include "queue/CQueueFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <functional>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens the file for reading and measures it; raises the file error when it cannot be read.
quint64 MeasureReadableFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        CFileException::ThrowOsError(errno, path);
    struct stat st {};
    const int result = ::fstat(fd, &st);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        CFileException::ThrowOsError(error, path);
    return quint64(st.st_size);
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
    int duplicates = 0;
    QStringList errors;
    for (const QString& path : paths) {
        if (FindFileByPath(path)) {
            ++duplicates;
            continue;
        }
        const QFileInfo info(path);
        if (!info.exists())
            continue; // gone meanwhile: nothing to add, nothing to say
        if (info.isDir()) {
            AddFolder(path);
            continue;
        }
        try {
            AddFile(info.absoluteFilePath());
        } catch (const CFileException& error) {
            errors << error.GetErrorMessage();
        }
    }
    ReportDuplicates(duplicates, paths.size());
    // Whatever could not be added is reported once; everything else is already queued.
    if (!errors.isEmpty())
        MessageBox(errors.join(QLatin1Char('\n')), MessageIcon::error);
    SaveQueue();
    RecalculateTotals();
    Q_EMIT filesAppended();
    Refresh();
}

void CQbexApp::AddFile(const QString& path)
{
    const quint64 size = MeasureReadableFile(path);
    auto file = std::make_unique<CFileDescriptor>(QFileInfo(path).fileName(), path, size);
    const CFileDescriptor* raw = file.get();
    m_queue.push_back(std::move(file));
    m_index.insert(raw, std::prev(m_queue.cend()));
    m_nTotalSize += size;
}

void CQbexApp::AddFolder(const QString& folder)
{
    QStringList files;
    CollectFolderFiles(folder, files);
    if (files.size() >= FolderQuestionThreshold
        && MessageBox(QbexFormatId(IDS_CONFIRM_FOLDER, folder, int(files.size())), MessageIcon::question,
                      MessageButtons::yesNo)
               != MessageResult::yes)
        return;
    AddFiles(files);
}

void CQbexApp::ReportDuplicates(int duplicates, qsizetype pathCount)
{
    if (duplicates == 1 && pathCount == 1)
        MessageBox(QbexString(IDS_FILE_ALREADY_QUEUED), MessageIcon::information);
    else if (duplicates >= 2)
        MessageBox(QbexString(IDS_FILES_ALREADY_QUEUED), MessageIcon::information);
}

void CQbexApp::CollectFolderFiles(const QString& folder, QStringList& out)
{
    // Folders reached through links are walked once each, so a link loop ends.
    QSet<QString> visited;
    std::function<void(const QString&)> walk = [&](const QString& dir) {
        const QString canonical = QFileInfo(dir).canonicalFilePath();
        if (canonical.isEmpty() || visited.contains(canonical))
            return;
        visited.insert(canonical);
        const QFileInfoList entries = QDir(dir).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo& entry : entries) {
            if (entry.isDir())
                walk(entry.filePath());
            else
                out << entry.filePath();
        }
    };
    walk(folder);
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

void CQbexApp::SaveQueue()
{
    theLogger.Log(levelInfo, IDS_LOG_SAVING_QUEUE);
    QString error;
    if (!CQueueFile::Save(m_strQueueFile, m_queue, error))
        theLogger.Log(levelError, IDS_LOG_SAVE_FAILED, error);
}
