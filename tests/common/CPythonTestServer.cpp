/*
 * Runs the Python test server as a child process, learns its port from the first line it prints,
 * and follows what it did through a log file. The server gets the log's path on its command line,
 * and LogLines and Count read that file afresh on each call, so a test can ask while the server
 * runs.
 */
#include "common/CPythonTestServer.h"

#include <QFile>

CPythonTestServer::~CPythonTestServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool CPythonTestServer::Available()
{
    const QByteArray python(QBEX_PYTHON);
    // CMake's find_program leaves a value ending in "NOTFOUND" when it finds nothing.
    return !python.isEmpty() && !python.endsWith("NOTFOUND");
}

bool CPythonTestServer::Start(const QString& mode, const QString& folder, const QStringList& arguments)
{
    if (!Available())
        return false;
    m_strLog = folder + QStringLiteral("/") + mode + QStringLiteral(".log");
    // A log left from an earlier start in the same folder would otherwise be counted as well.
    QFile::remove(m_strLog);
    m_process.setStandardErrorFile(folder + QStringLiteral("/") + mode + QStringLiteral(".err"));
    m_process.start(
        QStringLiteral(QBEX_PYTHON),
        QStringList{QStringLiteral(QBEX_SOURCE_DIR "/tests/common/http_test_server.py"), mode, m_strLog} +
            arguments);
    if (!m_process.waitForStarted(10000))
        return false;
    // The first line is the port, printed once the server listens.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            return false;
    }
    // A first line that isn't a number gives port 0 and so a failed start.
    m_nPort = quint16(m_process.readLine().trimmed().toUInt());
    return m_nPort != 0;
}

QString CPythonTestServer::Url(const QString& path, const QString& scheme) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_nPort).arg(path);
}

QStringList CPythonTestServer::LogLines() const
{
    QFile log(m_strLog);
    // A log that doesn't exist yet reads as no lines, so Count gives 0.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int CPythonTestServer::Count(const QString& prefix) const
{
    int count = 0;
    for (const QString& line : LogLines()) {
        // Matches the start of a line, so a longer prefix narrows the count and an empty one
        // counts all lines.
        if (line.startsWith(prefix))
            ++count;
    }
    return count;
}
