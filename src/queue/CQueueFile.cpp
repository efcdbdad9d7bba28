#include "queue/CQueueFile.h"

#include "queue/CArchive.h"
#include "queue/CFileException.h"
#include "queue/CVersionFile.h"
#include "queue/PlatformFile.h"

#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>

// Locking and renaming are POSIX here; on Windows the lock would be a share mode of the
// lock file and the replace a MoveFileEx with MOVEFILE_REPLACE_EXISTING.
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

// Saving never rewrites the queue file in place: the new content goes to a temporary
// file beside it, reaches the disk, and then replaces the old file by rename. A crash,
// a power cut or a full disk therefore leaves either the old or the new queue, whole.
//
// Two instances of the program must not save at the same time. A lock on the queue
// file itself would be lost with every rename, so savers lock a companion file that
// stays put ("queue.dat.lock"). Loading takes no lock: it opens whichever complete file
// the last rename left, and a save in another process cannot change those bytes.

namespace {

void ReadRecords(CArchive& ar, CQueueFile::Queue& queue)
{
    const quint32 count = ar.ReadCount();
    // The count is not trusted for anything but the loop: every record has to be read
    // from the bytes that are there, so a false count ends in a clean end-of-file error.
    for (quint32 i = 0; i < count; ++i) {
        ar.ReadClass(CFileDescriptor::ClassName, CFileDescriptor::Schema);
        auto file = std::make_unique<CFileDescriptor>();
        file->Serialize(ar);
        queue.push_back(std::move(file));
    }
}

QByteArray WriteRecords(const QString& path, const CQueueFile::Queue& queue, QByteArray reuse)
{
    CArchive ar(CArchive::store, path, std::move(reuse));
    ar.WriteCount(quint32(queue.size()));
    for (const auto& file : queue) {
        ar.WriteClass(CFileDescriptor::ClassName, CFileDescriptor::Schema);
        file->Serialize(ar);
    }
    return ar.TakeBuffer();
}

// The lock file of a queue file. On a read-only file system or folder an existing lock
// file still locks when opened for reading.
int OpenLockFile(const QString& path)
{
    const QString lockPath = path + QLatin1String(".lock");
    try {
        return PlatformFile::Open(lockPath, O_RDWR | O_CREAT, path);
    } catch (const CFileException& error) {
        if (error.m_lOsError != EROFS && error.m_lOsError != EACCES && error.m_lOsError != EPERM)
            throw;
        return PlatformFile::Open(lockPath, O_RDONLY, path);
    }
}

// Held until the returned descriptor is closed; another saver gets the sharing violation.
int LockAgainstOtherSavers(const QString& path)
{
    const int fd = OpenLockFile(path);
    int result = -1;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        CFileException::ThrowOsError(error, path);
    }
    return fd;
}

// The locks this process holds for its whole run, by queue file path.
QHash<QString, int>& HeldLocks()
{
    static QHash<QString, int> s_locks;
    return s_locks;
}

// The content on disk under the temporary name, flushed and closed.
void WriteTemporary(const QString& tempPath, const QByteArray& data, const QString& path)
{
    int fd = PlatformFile::Open(tempPath, O_WRONLY | O_CREAT | O_TRUNC, path);
    const auto closeFile = qScopeGuard([&fd] { PlatformFile::Close(fd); });
    PlatformFile::WriteAll(fd, data, path);
    PlatformFile::Sync(fd, path);
    const int closed = ::close(fd);
    fd = -1;
    // EINTR still closes the file, and the data is on disk already.
    if (closed != 0 && errno != EINTR)
        CFileException::ThrowOsError(errno, path);
}

// Makes the rename itself durable. Best effort: the new queue is in place already, and
// some file systems cannot sync a folder.
void SyncFolder(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void ReplaceFile(const QString& path, const QByteArray& data)
{
    // Only the lock holder uses this name, so a leftover from a crash is simply reused.
    const QString tempPath = path + QLatin1String(".tmp");
    const QByteArray nativeTemp = QFile::encodeName(tempPath);
    try {
        WriteTemporary(tempPath, data, path);
        if (::rename(nativeTemp.constData(), QFile::encodeName(path).constData()) != 0)
            CFileException::ThrowOsError(errno, path);
    } catch (const CFileException&) {
        ::unlink(nativeTemp.constData());
        throw;
    }
    SyncFolder(path);
}

// The companion file is rewritten only when its lines change, which during a run is
// when a file is announced or finished, not with every block.
void SaveVersions(const QString& path, const CQueueFile::Queue& queue)
{
    static QString s_path;
    static QByteArray s_written;
    const QString versionPath = CVersionFile::PathFor(path);
    QByteArray data = CVersionFile::Encode(queue);
    if (versionPath == s_path && data == s_written)
        return;
    const bool nothingToKeep = data == CVersionFile::Encode({});
    if (nothingToKeep && !QFileInfo::exists(versionPath)) {
        s_path = versionPath;
        s_written = data;
        return;
    }
    ReplaceFile(versionPath, data);
    s_path = versionPath;
    s_written = std::move(data);
}

// A companion that cannot be read is as good as none: every version is then unknown.
void LoadVersions(const QString& path, const CQueueFile::Queue& queue)
{
    try {
        CVersionFile::Apply(PlatformFile::ReadAll(CVersionFile::PathFor(path)), queue);
    } catch (const CFileException&) {
    }
}

} // namespace

CQueueFile::LoadResult CQueueFile::Load(const QString& path, Queue& queue, QString& errorText)
{
    QByteArray data;
    try {
        data = PlatformFile::ReadAll(path);
    } catch (const CFileException& error) {
        if (error.m_cause == CFileException::fileNotFound)
            return LoadResult::notFound;
        errorText = error.GetErrorMessage();
        return LoadResult::damaged;
    }
    LoadResult result = LoadResult::loaded;
    try {
        CArchive ar(CArchive::load, path, std::move(data));
        ReadRecords(ar, queue);
    } catch (const CArchiveException& error) {
        errorText = error.GetErrorMessage();
        result = LoadResult::damaged;
    }
    LoadVersions(path, queue);
    return result;
}

bool CQueueFile::Save(const QString& path, const Queue& queue, QString& errorText)
{
    try {
        // Built before any file is touched, and written with one system call.
        // The pages of the last save, written again: fresh memory costs a fault per page.
        static QByteArray s_last;
        const QByteArray data = WriteRecords(path, queue, std::move(s_last));
        const auto keep = qScopeGuard([&] { s_last = data; });
        const int lock = HeldLocks().contains(path) ? -1 : LockAgainstOtherSavers(path);
        const auto unlock = qScopeGuard([lock] {
            if (lock >= 0)
                ::close(lock);
        });
        ReplaceFile(path, data);
        SaveVersions(path, queue);
    } catch (const CException& error) {
        errorText = error.GetErrorMessage();
        return false;
    }
    return true;
}

CQueueFile::LockResult CQueueFile::LockForProcess(const QString& path, QString& errorText)
{
    if (HeldLocks().contains(path))
        return LockResult::locked;
    try {
        HeldLocks().insert(path, LockAgainstOtherSavers(path));
    } catch (const CFileException& error) {
        errorText = error.GetErrorMessage();
        return error.m_lOsError == EWOULDBLOCK ? LockResult::heldByAnother : LockResult::failed;
    }
    return LockResult::locked;
}

void CQueueFile::UnlockForProcess(const QString& path)
{
    const auto found = HeldLocks().constFind(path);
    if (found == HeldLocks().constEnd())
        return;
    ::close(found.value());
    HeldLocks().erase(found);
}
