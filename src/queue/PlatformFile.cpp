#include "queue/PlatformFile.h"

#include "queue/CFileException.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <limits>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace PlatformFile {

namespace {

[[noreturn]] void ThrowErrno(const QString& path)
{
    CFileException::ThrowOsError(errno, path);
}

CFileVersion VersionOf(const struct stat& st)
{
    CFileVersion version;
    version.m_nSize = quint64(st.st_size);
#if defined(Q_OS_LINUX)
    version.m_nModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#elif defined(Q_OS_DARWIN)
    version.m_nModifiedNs = qint64(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    version.m_nModifiedNs = qint64(st.st_mtime) * 1000000000;
#endif
    version.m_nDevice = quint64(st.st_dev);
    version.m_nInode = quint64(st.st_ino);
    return version;
}

} // namespace

int Open(const QString& path, int flags, const QString& reportedPath)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do
        fd = ::open(native.constData(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        ThrowErrno(reportedPath);
    return fd;
}

int OpenForReading(const QString& path)
{
    return Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, path);
}

int OpenRegularForReading(const QString& path, CStatus& status)
{
    const int fd = OpenForReading(path);
    try {
        status = Status(fd, path);
    } catch (const CFileException&) {
        Close(fd);
        throw;
    }
    if (!status.m_bRegular) {
        Close(fd);
        throw CFileException(CFileException::accessDenied, status.m_bDirectory ? EISDIR : 0, path);
    }
    return fd;
}

CStatus Status(int fd, const QString& path)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        ThrowErrno(path);
    CStatus status;
    status.m_bRegular = S_ISREG(st.st_mode);
    status.m_bDirectory = S_ISDIR(st.st_mode);
    status.m_version = VersionOf(st);
    return status;
}

qint64 ReadAt(int fd, char* buffer, qint64 count, quint64 offset, const QString& path)
{
    if (offset > quint64(std::numeric_limits<off_t>::max()))
        throw CFileException(CFileException::badSeek, EINVAL, path);
    qint64 total = 0;
    while (total < count) {
        const ssize_t got = ::pread(fd, buffer + total, size_t(count - total), off_t(offset + quint64(total)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ThrowErrno(path);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

QByteArray ReadAll(const QString& path)
{
    const int fd = OpenForReading(path);
    const auto closeFile = qScopeGuard([fd] { Close(fd); });
    // Never more than the file holds, whatever its content claims.
    QByteArray data(qsizetype(Status(fd, path).m_version.m_nSize), Qt::Uninitialized);
    data.truncate(qsizetype(ReadAt(fd, data.data(), data.size(), 0, path)));
    return data;
}

void WriteAll(int fd, const QByteArray& data, const QString& path)
{
    qsizetype total = 0;
    while (total < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + total, size_t(data.size() - total));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            ThrowErrno(path);
        if (written == 0)
            CFileException::ThrowOsError(ENOSPC, path);
        total += written;
    }
}

void Sync(int fd, const QString& path)
{
    if (::fsync(fd) != 0)
        ThrowErrno(path);
}

void Close(int fd)
{
    if (fd >= 0)
        ::close(fd); // EINTR still closes it
}

int Duplicate(int fd)
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace PlatformFile
