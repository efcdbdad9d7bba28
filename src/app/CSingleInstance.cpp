/*
 * Lets one process own a queue file and passes the command line of later starts to it over a local
 * socket. Claim takes the lock and listens, or, when another process holds it, sends its arguments
 * through HandOver. The owner confirms with one byte in TakeHandOver; a sender that asked to wait
 * stays connected until AnswerWaiting sends a second byte, which WaitForAnswer reads on the other
 * side.
 */
#include "app/CSingleInstance.h"

#include "queue/CQueueFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <utility>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Every hand-over starts with this, so that a stray connection is told apart.
constexpr quint32 kMagic = 0x51425831; // "QBX1"
constexpr char kAccepted = 'A';

// Only the same user may hand a command line over, or take one: file paths are private.
bool PeerIsThisUser(const QLocalSocket& socket)
{
#ifdef Q_OS_LINUX
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    // The kernel supplies the peer's credentials; if they cannot be read, the peer counts as
    // another user.
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
#else
    Q_UNUSED(socket);
    return true; // a per-user pipe name elsewhere
#endif
}

} // namespace

CSingleInstance::CSingleInstance(QString dataFolder, QString queueFile, QObject* parent)
    : QObject(parent), m_strDataFolder(std::move(dataFolder)), m_strQueueFile(std::move(queueFile))
{
    connect(&m_server, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
}

CSingleInstance::~CSingleInstance()
{
    // Those waiting hear the connection close without an answer: the queue is free.
    for (const QPointer<QLocalSocket>& socket : std::as_const(m_waiting)) {
        if (socket)
            socket->abort();
    }
    m_server.close();
    // The lock goes last: a successor listens under the same name, and closing this server after
    // that could remove the successor's socket.
    if (m_bLocked)
        CQueueFile::UnlockForProcess(m_strQueueFile);
}

QString CSingleInstance::ServerName(const QString& dataFolder)
{
    const QString canonical = QFileInfo(dataFolder).canonicalFilePath();
    // The canonical path gives one name to a folder reached through links or relative paths; it is
    // empty for a folder that does not exist, hence the absolute path.
    const QByteArray key = QFile::encodeName(canonical.isEmpty() ? QFileInfo(dataFolder).absoluteFilePath() : canonical);
    // Sixteen hex digits keep the name short however long the folder's path is, as socket paths
    // have a small length limit.
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QLatin1String("/qbex-") + QString::fromLatin1(hash) + QLatin1String(".socket");
}

CSingleInstance::Role CSingleInstance::Claim(const QStringList& arguments, QString& errorText)
{
    switch (CQueueFile::LockForProcess(m_strQueueFile, errorText)) {
    case CQueueFile::LockResult::locked:
        m_bLocked = true;
        Listen();
        return Role::first;
    case CQueueFile::LockResult::heldByAnother:
        // A lock held elsewhere is reported through the role alone, even if the hand-over is
        // refused.
        errorText.clear();
        return HandOver(arguments) ? Role::handedOver : Role::refused;
    case CQueueFile::LockResult::failed: break;
    }
    return Role::refused;
}

void CSingleInstance::Listen()
{
    // Holding the lock, nobody else can be serving this folder: a socket left behind is
    // from an instance that crashed.
    const QString name = ServerName(m_strDataFolder);
    QLocalServer::removeServer(name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.listen(name); // without it later starts cannot hand over, but this run is fine
}

void CSingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        // Connected before the peer check, so that a rejected socket is deleted too.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { TakeHandOver(socket); });
    }
}

void CSingleInstance::TakeHandOver(QLocalSocket* socket)
{
    QDataStream in(socket);
    // A message may arrive in pieces. A failed commit puts the bytes read back, and the next
    // readyRead starts again from the magic number.
    in.startTransaction();
    quint32 magic = 0;
    QStringList arguments;
    in >> magic >> arguments;
    if (!in.commitTransaction())
        return; // more bytes to come
    if (magic != kMagic) {
        socket->abort();
        return;
    }
    socket->write(&kAccepted, 1);
    socket->flush();
    if (arguments.contains(QLatin1String(WaitArgument))) {
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        // Queued before the signal below, so that a receiver may call AnswerWaiting at once.
        m_waiting.append(socket);
    } else {
        socket->disconnectFromServer();
    }
    Q_EMIT commandLineReceived(arguments);
}

void CSingleInstance::AnswerWaiting(int answer)
{
    // Only the low eight bits travel: 3 arrives as 3, -1 as 255 and 256 as 0.
    const char byte = char(quint8(answer));
    // Emptying the list first means each sender is answered once; sockets that have since
    // disconnected are null here.
    for (const QPointer<QLocalSocket>& socket : std::exchange(m_waiting, {})) {
        if (!socket)
            continue;
        socket->write(&byte, 1);
        socket->flush();
        socket->disconnectFromServer();
    }
}

std::optional<int> CSingleInstance::WaitForAnswer(const std::function<bool()>& keepWaiting)
{
    // Ownership moves out of the member, so a second call finds no socket and returns nothing at
    // once.
    const std::unique_ptr<QLocalSocket> socket = std::move(m_handedOverTo);
    while (socket && keepWaiting()) {
        // Bytes are looked for before the state, since the owner closes right after answering and
        // the answer may still be buffered.
        if (socket->bytesAvailable() > 0) {
            char answer = 0;
            socket->read(&answer, 1);
            return int(quint8(answer));
        }
        if (socket->state() != QLocalSocket::ConnectedState)
            break;
        // The short wait lets keepWaiting be asked about ten times a second.
        socket->waitForReadyRead(100);
        QCoreApplication::processEvents();
    }
    return std::nullopt;
}

// The running instance may still be starting up and not listen yet: keep trying for a while.
bool CSingleInstance::HandOver(const QStringList& arguments)
{
    const QString name = ServerName(m_strDataFolder);
    const QDeadlineTimer deadline(HandOverTimeoutMs);
    while (!deadline.hasExpired()) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(name);
        // One deadline covers connecting, writing and the reply. A refused connection can fail at
        // once, so the pause keeps the retries from spinning.
        if (!socket->waitForConnected(int(std::min<qint64>(1000, deadline.remainingTime())))) {
            QThread::msleep(100);
            continue;
        }
        if (!PeerIsThisUser(*socket))
            return false;
        QByteArray message;
        QDataStream out(&message, QIODevice::WriteOnly);
        out << kMagic << arguments;
        socket->write(message);
        if (!socket->waitForBytesWritten(int(deadline.remainingTime())))
            return false;
        while (socket->bytesAvailable() < 1 && socket->waitForReadyRead(int(deadline.remainingTime()))) {
        }
        char answer = 0;
        // Exactly one byte is taken, so an answer that has already followed the confirmation stays
        // in the socket for WaitForAnswer. A timeout or a closed connection leaves nothing to read
        // and counts as a refusal.
        if (socket->read(&answer, 1) != 1 || answer != kAccepted)
            return false;
        if (arguments.contains(QLatin1String(WaitArgument)))
            m_handedOverTo = std::move(socket);
        return true;
    }
    return false;
}
