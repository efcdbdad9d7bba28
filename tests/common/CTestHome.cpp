#include "common/CTestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

CTestHome::CTestHome()
    : m_oldConfig(qgetenv("XDG_CONFIG_HOME")), m_oldData(qgetenv("XDG_DATA_HOME"))
{
    QDir(m_dir.path()).mkpath(QStringLiteral("config"));
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QLatin1String("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QLatin1String("/data")));
    // QSettings caches the location of user files; make it look again.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path() + QLatin1String("/config"));
}

CTestHome::~CTestHome()
{
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
    qputenv("XDG_DATA_HOME", m_oldData);
}

QString CTestHome::DataFolder() const
{
    return m_dir.path() + QLatin1String("/data/Qbex");
}

QString CTestHome::ConfigFile() const
{
    return m_dir.path() + QLatin1String("/config/KOLV/Tavrenholt File Upload Utility.conf");
}

QString CTestHome::WriteFile(const QString& relativePath, const QByteArray& content) const
{
    const QString path = m_dir.path() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}
