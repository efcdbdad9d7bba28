#include "queue/CFileDescriptor.h"

#include "queue/CFileException.h"

#include <QFileInfo>

#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

CFileDescriptor::CFileDescriptor(QString name, QString path, quint64 size)
    : m_strName(std::move(name)), m_strPath(std::move(path)), m_nSize(size)
{
}

CFileDescriptor::~CFileDescriptor()
{
    Close();
}

void CFileDescriptor::OpenForUpload()
{
    Close();
    const QByteArray native = QFile::encodeName(m_strPath);
    // Without blocking, so that a named pipe put in the file's place cannot stall the window.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        CFileException::ThrowOsError(errno, m_strPath);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        CFileException::ThrowOsError(err, m_strPath);
    }
    // Only a regular file has a length that an upload can reach: a device such as
    // /dev/zero would be read for ever. Refused as adding files refuses it.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw CFileException(CFileException::accessDenied, S_ISDIR(st.st_mode) ? EISDIR : 0, m_strPath);
    }
    m_fd = fd;
    m_openVersion = VersionOf(st);
    m_bChangedSinceAnnounced = m_nFileId != 0
                               && (m_openVersion.m_nSize != m_nSize
                                   || (m_knownVersion && *m_knownVersion != m_openVersion));
    m_knownVersion = m_openVersion; // what the server holds, or is about to be sent
    m_nSize = m_openVersion.m_nSize;
    SeekTo(m_nUploaded);
}

void CFileDescriptor::StartOver()
{
    m_nFileId = 0;
    m_bChangedSinceAnnounced = false;
    m_nConfirmed = 0;
    SeekTo(0);
}

bool CFileDescriptor::ChangedSinceOpened() const
{
    if (m_fd < 0)
        return false;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        CFileException::ThrowOsError(errno, m_strPath);
    const CFileVersion now = VersionOf(st);
    return now.m_nSize != m_openVersion.m_nSize || now.m_nModifiedNs != m_openVersion.m_nModifiedNs;
}

QString CFileDescriptor::GetFileName() const
{
    return QFileInfo(m_strPath).fileName();
}

quint32 CFileDescriptor::ReadBlock(char* buffer, quint32 count)
{
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_strPath);
    quint32 total = 0;
    while (total < count) {
        const ssize_t got = ::pread(m_fd, buffer + total, count - total, off_t(m_nPosition + total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            CFileException::ThrowOsError(errno, m_strPath);
        }
        if (got == 0)
            break;
        total += quint32(got);
    }
    m_nPosition += total;
    m_nUploaded = m_nPosition;
    return total;
}

void CFileDescriptor::SeekTo(quint64 position)
{
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_strPath);
    if (position > quint64(std::numeric_limits<off_t>::max()))
        throw CFileException(CFileException::badSeek, EINVAL, m_strPath);
    m_nPosition = position;
    m_nUploaded = position;
}

bool CFileDescriptor::IsComplete() const
{
    if (m_fd < 0)
        return m_nUploaded >= m_nSize;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        CFileException::ThrowOsError(errno, m_strPath);
    return m_nPosition == quint64(st.st_size);
}

void CFileDescriptor::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void CFileDescriptor::BeginTracking()
{
    m_bTracking = true;
    m_nConfirmed = m_nUploaded;
}

void CFileDescriptor::RollBackToConfirmed()
{
    if (!m_bTracking)
        return;
    m_nUploaded = m_nConfirmed;
    m_nPosition = m_nConfirmed;
}

qint32 CFileDescriptor::StoredState() const
{
    if (m_bTracking)
        return m_nConfirmed == 0 ? stateNew : statePartial;
    return m_nState == stateError ? qint32(stateNew) : m_nState;
}
