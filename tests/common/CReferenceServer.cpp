/*
 * Runs PHP's built-in web server as a child process and reads what it stored straight from its
 * storage folder. The constructor goes through Start, which tries ports until StartOnPort has
 * launched PHP and WaitUntilListening has seen it answer. A failure is not thrown but left in
 * m_strError, which IsRunning also checks. The log file in the temporary folder serves both as a
 * diagnosis and as the sign that PHP has started.
 */
#include "CReferenceServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {

constexpr int StartAttempts = 5;
// Applies twice in an attempt, to the start of the process and to the wait for its port, so one
// attempt may wait about 20 seconds.
constexpr int StartTimeoutMs = 10000;
constexpr int PollMs = 50;

// The limits of server/run-dev.sh: the client's largest block (64 MiB) and its multipart
// overhead must pass.
const char* const DefaultIniSettings[] = {
    "file_uploads=1",    "upload_max_filesize=200M", "post_max_size=200M",    "memory_limit=512M",
    "max_input_time=-1", "max_execution_time=0",     "display_errors=stderr", "log_errors=1",
};

} // namespace

CReferenceServer::CReferenceServer() : CReferenceServer(Options{}) {}

CReferenceServer::CReferenceServer(Options options) : m_options(std::move(options))
{
    m_strStorage =
        m_options.storageDir.isEmpty() ? m_tempDir.filePath(QStringLiteral("storage")) : m_options.storageDir;
    if (!m_tempDir.isValid()) {
        m_strError = QStringLiteral("Cannot create a temporary folder: %1").arg(m_tempDir.errorString());
        return;
    }
    // The storage folder is left to the server, which creates it when it first needs it.
    QDir().mkpath(m_tempDir.filePath(QStringLiteral("upload-tmp")));
    Start();
}

CReferenceServer::~CReferenceServer()
{
    // Must come before the members are destroyed: m_tempDir removes the folder that the running
    // server still writes its log and uploads to.
    Stop();
}

bool CReferenceServer::IsRunning() const
{
    return m_pProcess && m_pProcess->state() == QProcess::Running && m_strError.isEmpty();
}

QString CReferenceServer::BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_nPort);
}

// A missing file and a stored file of no bytes both give an empty array; HasFile tells whether the
// id has a record.
QByteArray CReferenceServer::StoredFile(int fileid) const
{
    QFile file(QDir(m_strStorage).filePath(QStringLiteral("%1.data").arg(fileid)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString CReferenceServer::StoredName(int fileid) const
{
    QFile file(QDir(m_strStorage).filePath(QStringLiteral("%1.json").arg(fileid)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A record that is not valid JSON yields an empty object, and so an empty name.
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("filename")).toString();
}

bool CReferenceServer::HasFile(int fileid) const
{
    return QFile::exists(QDir(m_strStorage).filePath(QStringLiteral("%1.json").arg(fileid)));
}

QList<int> CReferenceServer::StoredFileIds() const
{
    QList<int> ids;
    const QStringList records = QDir(m_strStorage).entryList({QStringLiteral("*.json")}, QDir::Files);
    for (const QString& record : records) {
        bool ok = false;
        // "12.json" without its last 5 characters is "12", which gives id 12; a name that is not a
        // number is skipped.
        const int id = record.chopped(5).toInt(&ok);
        if (ok)
            ids.append(id);
    }
    // The folder lists names as text, where "10" comes before "2"; the ids are sorted as numbers.
    std::sort(ids.begin(), ids.end());
    return ids;
}

QString CReferenceServer::LogText() const
{
    QFile log(LogPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

// PHP's workers (PHP_CLI_SERVER_WORKERS) outlive their parent's SIGTERM: the signal goes
// to the server's whole process group, which is its own.
void CReferenceServer::Stop()
{
    if (!m_pProcess || m_pProcess->state() == QProcess::NotRunning)
        return;
    // The server gets 5 seconds to end by itself before it is killed.
    SignalGroup(false);
    if (!m_pProcess->waitForFinished(5000)) {
        SignalGroup(true);
        m_pProcess->waitForFinished(5000);
    }
}

void CReferenceServer::SignalGroup(bool kill)
{
#ifdef Q_OS_LINUX
    const qint64 pid = m_pProcess->processId();
    // A negative process id addresses the whole group, which the child made for itself when it was
    // started. If there is no such group, the signal goes to the process alone, below.
    if (pid > 0 && ::kill(pid_t(-pid), kill ? SIGKILL : SIGTERM) == 0)
        return;
#endif
    if (kill)
        m_pProcess->kill();
    else
        m_pProcess->terminate();
}

// Another process may take the free port between our probe and PHP's bind; then PHP
// exits at once and the next attempt takes another port.
bool CReferenceServer::Start()
{
    for (int attempt = 0; attempt < StartAttempts; ++attempt) {
        const quint16 port = FreePort();
        if (port != 0 && StartOnPort(port)) {
            m_nPort = port;
            // Reasons left by earlier attempts must go, as IsRunning takes any text here for a
            // failure.
            m_strError.clear();
            return true;
        }
        // A PHP that runs but never answered must end before the next attempt replaces m_pProcess.
        Stop();
        // A program that cannot be launched would fail on every port alike.
        if (m_pProcess && m_pProcess->error() == QProcess::FailedToStart)
            break;
    }
    // Wraps the last reason recorded and adds the log, which holds the output of all attempts.
    m_strError = QStringLiteral("The reference server did not start: %1\n%2").arg(m_strError, LogText());
    return false;
}

bool CReferenceServer::StartOnPort(quint16 port)
{
    m_pProcess = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QBEX_STORAGE"), m_strStorage);
    // Inherited values are removed before the test's own are inserted, so a test can still set any
    // of these variables through its options.
    environment.remove(QStringLiteral("PHP_CLI_SERVER_WORKERS"));
    // The server's own size settings come from the test alone, never from the caller's shell.
    environment.remove(QStringLiteral("QBEX_MAX_BLOCK_SIZE"));
    environment.remove(QStringLiteral("QBEX_MAX_FILE_SIZE"));
    environment.remove(QStringLiteral("QBEX_VERIFY"));
    environment.remove(QStringLiteral("QBEX_WRITE_THROUGH"));
    environment.remove(QStringLiteral("QBEX_PARTIAL_LIFETIME"));
    // Only the first equals sign separates: "NAME=a=b" sets NAME to "a=b".
    for (const QString& variable : m_options.environment)
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    m_pProcess->setProcessEnvironment(environment);
    m_pProcess->setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the output of a failed attempt when the next one starts.
    m_pProcess->setStandardOutputFile(LogPath(), QIODevice::Append);
#ifdef Q_OS_LINUX
    // A test that crashes must not leave a server running behind it.
    m_pProcess->setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::setpgid(0, 0);
    });
#endif
    m_pProcess->start(PhpProgram(), Arguments(port));
    if (!m_pProcess->waitForStarted(StartTimeoutMs)) {
        m_strError = QStringLiteral("%1: %2").arg(PhpProgram(), m_pProcess->errorString());
        return false;
    }
    return WaitUntilListening(port);
}

// Listening means: PHP has announced that it started on this port (so the port is ours,
// not another program's) and a connection goes through.
bool CReferenceServer::WaitUntilListening(quint16 port)
{
    // The port is part of the text because the log may still hold lines of earlier attempts on
    // other ports.
    const QString startedLine = QStringLiteral("127.0.0.1:%1) started").arg(port);
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired()) {
        // Also serves as the pause between polls: it returns false after 50 ms while PHP is
        // running, and true as soon as it has exited.
        if (m_pProcess->waitForFinished(PollMs)) {
            m_strError = QStringLiteral("php exited with code %1").arg(m_pProcess->exitCode());
            return false;
        }
        if (!LogText().contains(startedLine))
            continue;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(PollMs * 4))
            return true;
    }
    m_strError = QStringLiteral("no connection to port %1 within %2 ms").arg(port).arg(StartTimeoutMs);
    return false;
}

QStringList CReferenceServer::Arguments(quint16 port) const
{
    QStringList arguments{QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(port),
                          QStringLiteral("-t"), QStringLiteral(QBEX_SOURCE_DIR "/server/public")};
    for (const char* setting : DefaultIniSettings)
        arguments << QStringLiteral("-d") << QString::fromLatin1(setting);
    // Keeps half-received uploads inside the temporary folder, which goes with the object.
    arguments << QStringLiteral("-d")
              << QStringLiteral("upload_tmp_dir=%1").arg(m_tempDir.filePath(QStringLiteral("upload-tmp")));
    // These come last so that a test's "upload_max_filesize=1K" takes the place of the default
    // 200M.
    for (const QString& setting : m_options.iniSettings)
        arguments << QStringLiteral("-d") << setting;
    return arguments;
}

QString CReferenceServer::LogPath() const
{
    return m_tempDir.filePath(QStringLiteral("server.log"));
}

quint16 CReferenceServer::FreePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose a free port; a return value of 0 therefore can only mean
    // failure.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    // The port must be let go before PHP can bind it.
    probe.close();
    return port;
}

QString CReferenceServer::PhpProgram()
{
    const QString configured = QStringLiteral(QBEX_PHP);
    // CMake stores a name ending in "-NOTFOUND" when its search fails; the PATH then decides which
    // php runs.
    if (configured.isEmpty() || configured.endsWith(QLatin1String("-NOTFOUND")))
        return QStringLiteral("php");
    return configured;
}
