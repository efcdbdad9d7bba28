/*
 * Maps system error codes to causes, and causes to texts that name the file. A text id is a base
 * plus the cause number, so the Cause enums and the string ids must keep the same order. Both
 * exception classes share one fill-in routine, which serves the user's language and the English
 * log alike.
 */
#include "queue/CFileException.h"

#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <cerrno>

namespace {

enum class Language { user, english };

QString FillPath(int textId, const QString& fileName, Language language = Language::user)
{
    // One function pointer picks the table, so the placeholder for an empty file name comes out in
    // the same language as the message.
    const auto text = language == Language::user ? &QbexString : &QbexStringEnglish;
    QString filled = text(textId);
    filled.replace(QLatin1String("%1"), fileName.isEmpty() ? text(IDS_UNNAMED_FILE) : fileName);
    return filled;
}

int FileCause(int cause)
{
    // Keeps base plus cause inside the file error texts: 15 passes unchanged, while 16 or -1
    // becomes generic (1).
    return (cause < CFileException::none || cause > CFileException::changedWhileSending) ? CFileException::generic
                                                                                         : cause;
}

int ArchiveCause(int cause)
{
    return (cause < CArchiveException::none || cause > CArchiveException::badSchema)
               ? CArchiveException::genericException
               : cause;
}

} // namespace

CFileException::CFileException(int cause, int osError, QString fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName))
{
}

int CFileException::OsErrorToCause(int osError)
{
    switch (osError) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return accessDenied;
    case EBADF: return invalidFile;
    case ESPIPE:
    case EOVERFLOW: return badSeek;
    case EIO:
    case ENXIO:
    case ENODEV: return hardIO;
    // A non-blocking flock reports EWOULDBLOCK when another holder has the lock, so a second saver
    // of the queue gets this cause.
    case EWOULDBLOCK:
    case ETXTBSY:
    case EBUSY: return sharingViolation;
    case EDEADLK:
    case ENOLCK: return lockViolation;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    // Not every platform defines this code, hence the guard; an exhausted quota reads as a full
    // disk.
    case EDQUOT:
#endif
        return diskFull;
    default: return generic;
    }
}

void CFileException::ThrowOsError(int osError, const QString& fileName)
{
    // The raw code travels along because several codes share one cause, and the queue file's
    // locking code tells EROFS from others by it.
    throw CFileException(OsErrorToCause(osError), osError, fileName);
}

QString CFileException::GetErrorMessage() const
{
    return MessageFor(m_cause, m_strFileName);
}

QString CFileException::GetLogMessage() const
{
    return FillPath(IDS_FILE_ERROR_BASE + FileCause(m_cause), m_strFileName, Language::english);
}

QString CFileException::MessageFor(int cause, const QString& fileName)
{
    return FillPath(IDS_FILE_ERROR_BASE + FileCause(cause), fileName);
}

CArchiveException::CArchiveException(int cause, QString fileName)
    : m_cause(cause), m_strFileName(std::move(fileName))
{
}

QString CArchiveException::GetErrorMessage() const
{
    return FillPath(IDS_ARCHIVE_ERROR_BASE + ArchiveCause(m_cause), m_strFileName);
}

QString CArchiveException::GetLogMessage() const
{
    return FillPath(IDS_ARCHIVE_ERROR_BASE + ArchiveCause(m_cause), m_strFileName, Language::english);
}
