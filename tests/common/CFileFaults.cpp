/*
 * Covers a folder with a tmpfs of limited size by running mount, and uncovers it when the object
 * goes.
 */
#include "common/CFileFaults.h"

#include <QFile>
#include <QProcess>

#include <unistd.h>

CSmallFileSystem::CSmallFileSystem(const QString& folder, int bytes) : m_strFolder(folder)
{
    if (::geteuid() != 0)
        return;
    m_bMounted = QProcess::execute(QStringLiteral("mount"),
                                   {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                    QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"), folder})
                 == 0;
}

CSmallFileSystem::~CSmallFileSystem()
{
    // The lazy unmount (-l) detaches the folder even while a file in it is still open.
    if (m_bMounted)
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_strFolder});
}

bool CSmallFileSystem::Fill() const
{
    QFile filler(m_strFolder + QLatin1String("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray chunk(4096, 'f');
    // Ends at the first short or failed write. The file is unbuffered, so a full disk shows up
    // here at once.
    while (filler.write(chunk) == chunk.size()) {
    }
    return true;
}
