#include "queue/CQueueFile.h"

#include "queue/CArchive.h"
#include "queue/CFileException.h"
#include "queue/CVersionFile.h"
#include "queue/PlatformFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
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

// Held for a whole write and for every change of the process's locks: a write that
// found the process lock held goes on without a lock of its own, so the process lock
// must not go away in its middle; and the companion's record of what it last wrote is
// shared by all writes.
QMutex& WriteMutex()
{
    static QMutex s_mutex;
    return s_mutex;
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
void SaveVersions(const QString& path, const QByteArray& data)
{
    static QString s_path;
    static QByteArray s_written;
    const QString versionPath = CVersionFile::PathFor(path);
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
    s_written = data;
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
        Write(path, TakeSnapshot(path, queue));
    } catch (const CException& error) {
        errorText = error.GetErrorMessage();
        return false;
    }
    return true;
}

// Built before any file is touched, so that the file is written with one system call.
CQueueFile::Snapshot CQueueFile::TakeSnapshot(const QString& path, const Queue& queue)
{
    // The pages of the last snapshot, written again: fresh memory costs a fault per page.
    // Only once the last write has let go of them; until then they are copied.
    thread_local QByteArray t_last;
    Snapshot snapshot;
    snapshot.m_queue = WriteRecords(path, queue, std::move(t_last));
    t_last = snapshot.m_queue;
    snapshot.m_versions = CVersionFile::Encode(queue);
    return snapshot;
}

void CQueueFile::Write(const QString& path, const Snapshot& snapshot)
{
    const QMutexLocker serialised(&WriteMutex());
    const int lock = HeldLocks().contains(path) ? -1 : LockAgainstOtherSavers(path);
    const auto unlock = qScopeGuard([lock] {
        if (lock >= 0)
            ::close(lock);
    });
    ReplaceFile(path, snapshot.m_queue);
    SaveVersions(path, snapshot.m_versions);
}

CQueueFile::LockResult CQueueFile::LockForProcess(const QString& path, QString& errorText)
{
    const QMutexLocker serialised(&WriteMutex());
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
    const QMutexLocker serialised(&WriteMutex());
    const auto found = HeldLocks().constFind(path);
    if (found == HeldLocks().constEnd())
        return;
    ::close(found.value());
    HeldLocks().erase(found);
}
