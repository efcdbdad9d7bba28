/*
 * Makes files, folders and symbolic links through POSIX calls that take names as plain bytes, and
 * notes the path of each one it made. The destructor walks that list to remove them, so a parent
 * folder must be made before what goes into it.
 */
#include "common/CRawNames.h"

#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CRawNames::CRawNames(QByteArray folder) : m_folder(std::move(folder)) {}

CRawNames::~CRawNames()
{
    // What was made last lies deepest: a folder is empty by the time its turn comes.
    for (auto it = m_made.crbegin(); it != m_made.crend(); ++it) {
        // unlink refuses a folder, which then goes to rmdir; a link is removed itself, not its
        // target.
        if (::unlink(it->constData()) != 0)
            ::rmdir(it->constData());
    }
}

QByteArray CRawNames::Path(const QByteArray& relative) const
{
    return m_folder + '/' + relative;
}

bool CRawNames::MakeFile(const QByteArray& relative, const QByteArray& content)
{
    const QByteArray path = Path(relative);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Noted before writing, so that a file whose write fails is removed too.
    m_made << path;
    // Only null content means the name: an empty but non-null array makes an empty file.
    const QByteArray written = content.isNull() ? relative : content;
    // A short write counts as failure, but the descriptor is closed first either way.
    const bool complete = ::write(fd, written.constData(), size_t(written.size())) == written.size();
    return ::close(fd) == 0 && complete;
}

bool CRawNames::MakeFolder(const QByteArray& relative)
{
    const QByteArray path = Path(relative);
    if (::mkdir(path.constData(), 0755) != 0)
        return false;
    m_made << path;
    return true;
}

bool CRawNames::MakeLink(const QByteArray& relative, const QByteArray& target)
{
    const QByteArray path = Path(relative);
    if (::symlink(target.constData(), path.constData()) != 0)
        return false;
    m_made << path;
    return true;
}
