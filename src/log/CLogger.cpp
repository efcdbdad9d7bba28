#include "log/CLogger.h"

#include "strings/StringIds.h"

#include <QDateTime>

#ifdef Q_OS_UNIX
#include <sys/file.h>
#endif

CLogger theLogger;

CLogger::~CLogger()
{
    Close();
}

bool CLogger::Open(const QString& filePath, std::function<bool()> isEnabled)
{
    m_isEnabled = std::move(isEnabled);
    if (!m_isEnabled || !m_isEnabled())
        return true;
    Close();
    m_file.setFileName(filePath);
    // Unbuffered: every line reaches the file with its own write, so that the lines
    // that explain a crash or a kill are there to read afterwards.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
#ifdef Q_OS_UNIX
    // Other instances may read the log but not write it.
    if (::flock(m_file.handle(), LOCK_EX | LOCK_NB) != 0) {
        m_file.close();
        return false;
    }
#endif
    return true;
}

void CLogger::Close()
{
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
}

bool CLogger::WillWrite(int level) const
{
    return level != levelDebug && m_file.isOpen() && m_isEnabled && m_isEnabled();
}

void CLogger::WriteLine(int level, const QString& message)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString prefix = (level >= levelDebug && level <= levelCrash)
                               ? QbexStringEnglish(IDS_LOG_PREFIX_BASE + level)
                               : QString();
    QString line = QbexFormatIdEnglish(IDS_LOG_LINE, stamp, prefix, message);
    // The log is a text file with Windows line ends on every platform.
    line.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    m_file.write(line.toLocal8Bit());
}
