/*
 * Keeps one queued file's handle, read position and upload progress in step. OpenForUpload comes
 * first, since TakeBlock and SeekTo throw on a closed file. From then on m_nPosition and
 * m_nUploaded move together, and a rollback takes both to m_nConfirmed.
 */
#include "queue/CFileDescriptor.h"

#include "queue/CFileException.h"
#include "queue/PlatformFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <limits>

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
    PlatformFile::CStatus status;
    m_fd = PlatformFile::OpenRegularForReading(m_strPath, status);
    m_openVersion = status.m_version;
    // File id 0 means nothing was announced, so nothing counts as changed. This must run before
    // the next two assignments overwrite the old version and size it compares against.
    m_bChangedSinceAnnounced = m_nFileId != 0 && (m_openVersion.m_nSize != m_nSize ||
                                                  (m_knownVersion && *m_knownVersion != m_openVersion));
    m_knownVersion = m_openVersion; // what the server holds, or is about to be sent
    m_nSize = m_openVersion.m_nSize;
    SeekTo(m_nUploaded);
}

QString CFileDescriptor::GetFileName() const
{
    return QFileInfo(m_strPath).fileName();
}

quint32 CFileDescriptor::TakeBlock(quint32 count)
{
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_strPath);
    const quint64 size = PlatformFile::Status(m_fd, m_strPath).m_version.m_nSize;
    // At position 900 of 1000 bytes, a request for 256 takes 100. At or past the end the test
    // yields 0, where the unsigned subtraction would wrap.
    const auto taken = quint32(std::min<quint64>(count, size > m_nPosition ? size - m_nPosition : 0));
    m_nPosition += taken;
    m_nUploaded = m_nPosition;
    return taken;
}

void CFileDescriptor::SeekTo(quint64 position)
{
    if (m_fd < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_strPath);
    if (position > quint64(std::numeric_limits<qint64>::max()))
        throw CFileException(CFileException::badSeek, EINVAL, m_strPath);
    m_nPosition = position;
    m_nUploaded = position;
}

bool CFileDescriptor::IsComplete() const
{
    // A closed file is judged by the recorded figures; an open one is measured again, so growth
    // during the upload keeps it incomplete.
    if (m_fd < 0)
        return m_nUploaded >= m_nSize;
    return m_nPosition == PlatformFile::Status(m_fd, m_strPath).m_version.m_nSize;
}

void CFileDescriptor::Close()
{
    PlatformFile::Close(m_fd);
    m_fd = -1;
}

void CFileDescriptor::StartOver()
{
    m_nFileId = 0;
    m_confirmedDigest.reset();
    m_bChangedSinceAnnounced = false;
    m_nConfirmed = 0;
    // Throws if the file is closed, after the fields above are already reset.
    SeekTo(0);
}

bool CFileDescriptor::ChangedSinceOpened() const
{
    if (m_fd < 0)
        return false;
    const CFileVersion now = PlatformFile::Status(m_fd, m_strPath).m_version;
    return now.m_nSize != m_openVersion.m_nSize || now.m_nModifiedNs != m_openVersion.m_nModifiedNs;
}

bool CFileDescriptor::IsVerified() const
{
    // A digest of only the first part of the file does not count: its length must equal the whole
    // size.
    return m_nState == stateComplete && m_confirmedDigest && m_confirmedDigest->m_bServerVerified &&
           m_confirmedDigest->m_nCount == m_nSize;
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
    // While tracking, m_nState is ignored: even a fully confirmed file is stored as partial until
    // tracking ends.
    if (m_bTracking)
        return m_nConfirmed == 0 ? stateNew : statePartial;
    return m_nState == stateError ? qint32(stateNew) : m_nState;
}
