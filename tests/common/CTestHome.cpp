/*
 * Points the XDG variables and QSettings at a temporary folder and puts the variables back on
 * destruction. The environment belongs to the whole process, so the object must exist before the
 * tested code looks up its paths, and two homes that overlap must end in reverse order.
 */
#include "common/CTestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

CTestHome::CTestHome()
    : m_oldConfig(qgetenv("XDG_CONFIG_HOME")), m_oldData(qgetenv("XDG_DATA_HOME")),
      m_oldRuntime(qgetenv("XDG_RUNTIME_DIR"))
{
    QDir(m_dir.path()).mkpath(QStringLiteral("config"));
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QLatin1String("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QLatin1String("/data")));
    // Private to the user, as a session's runtime folder is: the program's local socket lives there.
    const QString runtime = m_dir.path() + QLatin1String("/runtime");
    QDir().mkpath(runtime);
    // Leaves access to the owner alone, whatever the umask allowed when the folder was made.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // QSettings caches the location of user files; make it look again.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path() + QLatin1String("/config"));
}

CTestHome::~CTestHome()
{
    // A variable that was not set before comes back empty, which the XDG rules treat as not set.
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
    qputenv("XDG_DATA_HOME", m_oldData);
    if (m_oldRuntime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
}

QString CTestHome::DataFolder() const
{
    return m_dir.path() + QLatin1String("/data/Qbex");
}

// QSettings builds this path from the organization and application names, so it must change with
// them.
QString CTestHome::ConfigFile() const
{
    return m_dir.path() + QLatin1String("/config/KOLV/Tavrenholt File Upload Utility.conf");
}

QString CTestHome::WriteFile(const QString& relativePath, const QByteArray& content) const
{
    const QString path = m_dir.path() + QLatin1Char('/') + relativePath;
    // Opening a file does not create its parent folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}
