#include "log/CLogger.h"

#include "app/StringIds.h"
#include "config/CConfigValue.h"
#include "protocol/CRequest.h"
#include "protocol/CResponse.h"

#include <QDateTime>

#ifdef Q_OS_UNIX
#include <sys/file.h>
#endif

CLogger theLogger;

CLogger::~CLogger()
{
    Close();
}

bool CLogger::Open(const QString& filePath, const CConfigValue* enableLogging)
{
    m_pEnabled = enableLogging;
    if (!enableLogging || !enableLogging->IsOn())
        return true;
    Close();
    m_file.setFileName(filePath);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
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
    return level != levelDebug && m_file.isOpen() && m_pEnabled && m_pEnabled->IsOn();
}

void CLogger::LogRequest(int level, const CRequest& request)
{
    if (WillWrite(level))
        WriteLine(level, request.Dump());
}

void CLogger::LogResponse(int level, const CResponse& response)
{
    if (WillWrite(level))
        WriteLine(level, response.Dump());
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
