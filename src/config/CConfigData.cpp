#include "config/CConfigData.h"

CConfigData::CConfigData()
{
    const QString section = QStringLiteral("Settings");
    AddValue(section, QStringLiteral("Server hostname"), &m_serverHostname);
    AddValue(section, QStringLiteral("List of hostnames"), &m_hostnameList);
    AddValue(section, QStringLiteral("Remove successful from the queue"), &m_bRemoveSuccessful);
    AddValue(section, QStringLiteral("Automatically start upload"), &m_bAutoStart);
    AddValue(section, QStringLiteral("Automatically adjust block size"), &m_bAutoAdjustBlockSize);
    AddValue(section, QStringLiteral("Automatically close the application"), &m_bAutoClose);
    AddValue(section, QStringLiteral("Enable logging"), &m_bEnableLogging);
    const QString unattended = QStringLiteral("Unattended");
    AddValue(unattended, QStringLiteral("Keep trying when the connection fails"), &m_bKeepTrying);
    AddValue(unattended, QStringLiteral("Minutes to keep trying"), &m_nKeepTryingMinutes);
    AddValue(unattended, QStringLiteral("Keep the computer awake while uploading"), &m_bKeepAwake);
    AddValue(QStringLiteral("Transfer"), QStringLiteral("Bandwidth limit"), &m_bandwidthLimit);
    AddValue(QStringLiteral("Transfer"), QStringLiteral("Files at once"), &m_nFilesAtOnce);
}

qint32 CConfigData::FilesAtOnce() const
{
    const qint32 count = m_nFilesAtOnce.m_number;
    return count >= 1 && count <= MaximumFilesAtOnce ? count : 1;
}

qint32 CConfigData::KeepTryingMinutes() const
{
    if (!m_bKeepTrying.IsOn())
        return 0;
    return qBound(0, m_nKeepTryingMinutes.m_number, MaximumKeepTryingMinutes);
}
