/*
 * Wraps the POSIX file calls and converts file names between the system's bytes and QString. A
 * descriptor goes from Open through Status, ReadAt, WriteAll and Sync to Close, and whoever
 * receives one from here must close it. Opening, measuring, reading, writing and syncing throw
 * when they fail, while the folder and path lookups answer with an empty result or false. The name
 * functions rest on CanCarry, a round trip through DecodeName and EncodeName that tells whether
 * text can stand for the bytes.
 */
#include "queue/PlatformFile.h"

#include "queue/CFileException.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QUrl>

#include <cerrno>
#include <limits>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace PlatformFile {

namespace {

[[noreturn]] void ThrowErrno(const QString& path)
{
    // errno is read only here, so this must directly follow the failed call; another library call
    // in between could replace the value.
    CFileException::ThrowOsError(errno, path);
}

CFileVersion VersionOf(const struct stat& st)
{
    CFileVersion version;
    version.m_nSize = quint64(st.st_size);
#if defined(Q_OS_LINUX)
    // Widened to 64 bits before the multiplication: 5 s and 20 ns become 5000000020.
    version.m_nModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#elif defined(Q_OS_DARWIN)
    version.m_nModifiedNs = qint64(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    // Only whole seconds are used here, so two changes within one second give the same time.
    version.m_nModifiedNs = qint64(st.st_mtime) * 1000000000;
#endif
    version.m_nDevice = quint64(st.st_dev);
    version.m_nInode = quint64(st.st_ino);
    return version;
}

CStatus StatusOf(const struct stat& st)
{
    CStatus status;
    status.m_bRegular = S_ISREG(st.st_mode);
    status.m_bDirectory = S_ISDIR(st.st_mode);
    status.m_version = VersionOf(st);
    return status;
}

const QString FileScheme = QStringLiteral("file:");

// The longest a character's bytes in UTF-8 can be.
constexpr qsizetype MaxCharacterBytes = 4;

// How many bytes at position form one character that can be carried; 0 when none do.
qsizetype CharacterAt(const QByteArray& name, qsizetype position)
{
    // Tries the shortest length first: for the bytes C3 A9, C3 alone does not survive the round
    // trip but both together do, so the result is 2. The bound on position + length keeps mid from
    // returning fewer bytes than the length reported.
    for (qsizetype length = 1; length <= MaxCharacterBytes && position + length <= name.size(); ++length) {
        if (CanCarry(name.mid(position, length)))
            return length;
    }
    return 0;
}

// Without a type from the folder, or for a link, only the entry's status tells.
bool IsDirectory(int folder, const dirent& entry)
{
#ifdef _DIRENT_HAVE_D_TYPE
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
#endif
    // Flags of 0 make fstatat follow a link, so a link to a folder counts as one; a dangling link
    // fails and counts as none. The name is resolved against the open folder, so no path has to be
    // built.
    struct stat st = {};
    return ::fstatat(folder, entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int Open(const QString& path, int flags, const QString& reportedPath)
{
    const QByteArray native = EncodeName(path);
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
    // Opened first and measured through the descriptor, so the status belongs to the file that
    // will be read even if path is replaced meanwhile.
    const int fd = OpenForReading(path);
    try {
        status = Status(fd, path);
    } catch (const CFileException&) {
        // The caller never receives fd when this throws, so it has to be closed here.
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
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        ThrowErrno(path);
    return StatusOf(st);
}

qint64 ReadAt(int fd, char* buffer, qint64 count, quint64 offset, const QString& path)
{
    // A larger offset would not fit off_t and could turn negative in the cast below.
    if (offset > quint64(std::numeric_limits<off_t>::max()))
        throw CFileException(CFileException::badSeek, EINVAL, path);
    qint64 total = 0;
    while (total < count) {
        // pread leaves the file position alone, so descriptors that share one do not disturb each
        // other. After 60 of 100 bytes, the next round asks for 40 at offset + 60.
        const ssize_t got =
            ::pread(fd, buffer + total, size_t(count - total), off_t(offset + quint64(total)));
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
    // Set up before Status and ReadAt, which can both throw.
    const auto closeFile = qScopeGuard([fd] { Close(fd); });
    // Never more than the file holds, whatever its content claims.
    QByteArray data(qsizetype(Status(fd, path).m_version.m_nSize), Qt::Uninitialized);
    // If the file shrank after it was measured, the uninitialized tail is cut off here.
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
        // A return of zero sets no errno, so it is reported as a full disk; merely trying again
        // could loop forever.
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
    // The copy shares its file position with fd, and each of the two needs its own Close.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

QString DecodeName(const QByteArray& name)
{
    return QFile::decodeName(name);
}

QByteArray EncodeName(const QString& name)
{
    return QFile::encodeName(name);
}

bool CanCarry(const QByteArray& name)
{
    // A lone byte E9 decodes to U+FFFD, which encodes as EF BF BD, so the comparison fails.
    return !name.contains('\0') && EncodeName(DecodeName(name)) == name;
}

QString ReadableName(const QByteArray& name)
{
    // Character by character, a byte order mark in the middle would be taken for one
    // in front and dropped.
    if (CanCarry(name))
        return DecodeName(name);
    QString readable;
    for (qsizetype position = 0; position < name.size();) {
        if (const qsizetype length = CharacterAt(name, position); length > 0) {
            readable += DecodeName(name.mid(position, length));
            position += length;
        } else {
            // uchar keeps bytes from 80 up from becoming negative numbers, and the padding gives
            // two digits: a NUL byte becomes \x00.
            readable += QStringLiteral("\\x%1").arg(QString::number(uchar(name.at(position)), 16).toUpper(),
                                                    2, QLatin1Char('0'));
            ++position;
        }
    }
    return readable;
}

QString PathText(const QByteArray& path)
{
    if (CanCarry(path))
        return DecodeName(path);
    // Slashes stay as they are, and a '%' in the name becomes %25, so decoding restores the same
    // bytes.
    return FileScheme + QLatin1String("//") + QString::fromLatin1(path.toPercentEncoding("/"));
}

std::optional<QByteArray> UncarriedPath(const QString& text)
{
    if (!text.startsWith(FileScheme, Qt::CaseInsensitive))
        return std::nullopt;
    const QUrl url(text);
    if (!url.isLocalFile())
        return std::nullopt;
    QByteArray path = LocalFilePath(url);
    // PathText writes such a path as plain text, so a URL for it is not one of its own.
    if (CanCarry(path))
        return std::nullopt;
    return path;
}

QByteArray LocalFilePath(const QUrl& url)
{
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const QString host = url.host(QUrl::FullyEncoded);
    return host.isEmpty() ? path : "//" + host.toLatin1() + path;
}

QByteArray CleanPath(const QByteArray& path)
{
    // Latin-1 gives every byte a character of its own, and cleaning only looks at '/'
    // and '.', which no byte of a UTF-8 sequence can be: the bytes come back unchanged.
    return QDir::cleanPath(QString::fromLatin1(path)).toLatin1();
}

QByteArray CurrentFolder()
{
    QByteArray folder(4096, Qt::Uninitialized);
    while (::getcwd(folder.data(), size_t(folder.size())) == nullptr) {
        // ERANGE means the buffer is too small, so it doubles, 4096 to 8192 and so on; any other
        // error falls back to Qt's answer.
        if (errno != ERANGE)
            return EncodeName(QDir::currentPath());
        folder.resize(folder.size() * 2);
    }
    folder.truncate(qsizetype(qstrlen(folder.constData())));
    return folder;
}

std::vector<CFolderEntry> ListFolder(const QByteArray& folder)
{
    std::vector<CFolderEntry> entries;
    DIR* const dir = ::opendir(folder.constData());
    if (!dir)
        return entries;
    const auto closeFolder = qScopeGuard([dir] { ::closedir(dir); });
    while (const dirent* entry = ::readdir(dir)) {
        // Copies the name, since the next readdir may overwrite the entry.
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            entries.push_back({name, IsDirectory(::dirfd(dir), *entry)});
    }
    return entries;
}

std::optional<QByteArray> UncarriedNameBehind(const QString& text)
{
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || !text.mid(slash + 1).contains(QChar::ReplacementCharacter))
        return std::nullopt;
    // For "/name" the part before the slash is empty, so the root is named explicitly.
    const QByteArray folder = EncodeName(slash == 0 ? QStringLiteral("/") : text.left(slash));
    const QString name = text.mid(slash + 1);
    for (const CFolderEntry& entry : ListFolder(folder)) {
        // Different bytes can decode to the same text, as E8 and E9 both do; the first match in
        // the folder's order is returned.
        if (!CanCarry(entry.m_name) && DecodeName(entry.m_name) == name)
            return (folder.endsWith('/') ? folder : folder + '/') + entry.m_name;
    }
    return std::nullopt;
}

bool StatusOfPath(const QByteArray& path, CStatus& status)
{
    struct stat st = {};
    // On failure status keeps its old value, and the reason remains only in errno.
    if (::stat(path.constData(), &st) != 0)
        return false;
    status = StatusOf(st);
    return true;
}

} // namespace PlatformFile
