/*
 * Runs the proxy script as a child process and talks to it through its standard input and output,
 * one line for a command and one for its answer. Start has to succeed first, because the port that
 * BaseUrl puts into the address is the first line the script prints.
 */
#include "common/CNetProxy.h"

#include "common/CPythonTestServer.h"

#include <QStringList>

CNetProxy::~CNetProxy()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // the proxy ends when its commands end
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

bool CNetProxy::Start(quint16 targetPort, int delayMs, qint64 bytesPerSecond)
{
    if (!CPythonTestServer::Available())
        return false;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(QBEX_PYTHON),
                    {QStringLiteral(QBEX_SOURCE_DIR "/tests/common/netproxy.py"), QString::number(targetPort),
                     QStringLiteral("--delay-ms"), QString::number(delayMs), QStringLiteral("--rate"),
                     QString::number(bytesPerSecond)});
    if (!m_process.waitForStarted(10000))
        return false;
    // Data may arrive in pieces, so this waits for a whole line; reading earlier could cut the
    // port number short.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            return false;
    }
    // Text that isn't a number converts to 0, which counts as a failed start.
    m_nPort = quint16(m_process.readLine().trimmed().toUInt());
    return m_nPort != 0;
}

QString CNetProxy::BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_nPort);
}

QString CNetProxy::Command(const QString& command)
{
    m_process.write(command.toLatin1() + '\n');
    m_process.waitForBytesWritten(5000);
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            return QString();
    }
    return QString::fromLatin1(m_process.readLine().trimmed());
}

CNetProxy::CStats CNetProxy::Stats()
{
    const QStringList words = Command(QStringLiteral("stats")).split(QLatin1Char(' '));
    CStats stats;
    // "ok 2 1500 300" gives 2 connections, 1500 bytes up and 300 down. Other answers, an empty one
    // included, leave the counters at zero.
    if (words.size() == 4 && words[0] == QLatin1String("ok")) {
        stats.connections = words[1].toInt();
        stats.up = words[2].toLongLong();
        stats.down = words[3].toLongLong();
    }
    return stats;
}
