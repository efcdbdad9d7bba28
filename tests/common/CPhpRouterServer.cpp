/*
 * Writes the router script, starts PHP on a port that was just free and returns once a connection
 * to it succeeds. The port is picked anew for each attempt, so Url and Port are of use only after
 * Start returned true.
 */
#include "common/CPhpRouterServer.h"

#include <QFile>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

CPhpRouterServer::~CPhpRouterServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool CPhpRouterServer::Start(const QString& folder, const QByteArray& router, const QStringList& iniSettings)
{
    QFile script(folder + QStringLiteral("/router.php"));
    if (!script.open(QIODevice::WriteOnly) || script.write(router) != router.size())
        return false;
    script.close();
    // "-n" makes PHP ignore php.ini, so the machine's own settings don't affect a test.
    QStringList arguments{QStringLiteral("-n")};
    for (const QString& setting : iniSettings)
        arguments << QStringLiteral("-d") << setting;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With this variable set PHP would start several workers and answer requests in parallel.
    environment.remove(QStringLiteral("PHP_CLI_SERVER_WORKERS"));
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(folder);
    // The server logs every connection; only the answers matter here.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // Between FreePort() and PHP's own bind another process can take the port, so a failed start
    // is tried again with a new one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_nPort = FreePort();
        m_process.start(QStringLiteral(QBEX_PHP),
                        arguments + QStringList{QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(m_nPort),
                                                QStringLiteral("router.php")});
        if (m_process.waitForStarted(10000) && WaitUntilListening())
            return true;
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    return false;
}

QString CPhpRouterServer::Url(const QString& path) const
{
    // The path goes in last, so a "%20" in it isn't taken for a place marker.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_nPort).arg(path);
}

quint16 CPhpRouterServer::FreePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, which frees the port again.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool CPhpRouterServer::WaitUntilListening()
{
    for (int i = 0; i < 100 && m_process.state() == QProcess::Running; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_nPort);
        if (socket.waitForConnected(200))
            return true;
        // Waits with the event loop running, so that QProcess notices an exit and the loop can
        // stop early.
        QTest::qWait(100);
    }
    return false;
}
