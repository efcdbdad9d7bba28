/*
 * Brings up a bus, then a keyring daemon on it, then waits until the daemon has its default
 * collection. Each step needs the one before: StartBus reads the address that the other two use.
 * The first failure leaves its text in m_error, and an empty m_error is what IsUp goes by. The
 * process's own environment changes after all that and is put back by the destructor.
 */
#include "common/CPrivateKeyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

namespace {

// A connection under its own name keeps the probe apart from Qt's shared session bus connection,
// which is opened once and would keep the address it found then.
const QString ProbeConnection = QStringLiteral("qbex-keyring-probe");

} // namespace

CPrivateKeyring::CPrivateKeyring() : m_oldAddress(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
{
    // The start functions set m_error themselves when they fail, and the chain stops there. The
    // wait just returns false, so its message is set here.
    if (StartBus() && StartKeyring() && !WaitForDefaultCollection())
        m_error = QStringLiteral("the keyring did not open its default collection");
    // Without one, no bus at all: the user's own keyring is never reached from a test.
    if (IsUp())
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

CPrivateKeyring::~CPrivateKeyring()
{
    // An address that was unset before reads as empty, and is unset again rather than set to an
    // empty string.
    if (m_oldAddress.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_oldAddress);
    // The keyring goes before the bus it is connected to. Waiting for both ends them before m_dir,
    // destroyed after them, removes the files they use.
    for (QProcess* process : {&m_keyring, &m_bus}) {
        process->kill();
        process->waitForFinished();
    }
}

bool CPrivateKeyring::StartBus()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    // "--nofork" keeps the daemon as the direct child, so that the destructor's kill reaches it.
    // "--print-address" writes the address to standard output, where it is read below.
    m_bus.start(daemon,
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead(10000)) {
        m_error = QStringLiteral("the private bus did not start");
        return false;
    }
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    return true;
}

// Started by hand rather than by the bus, so that it can be given a password: with one it
// creates the "login" keyring unlocked, as a desktop session's login does.
bool CPrivateKeyring::StartKeyring()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("gnome-keyring-daemon is not installed (Debian: gnome-keyring)");
        return false;
    }
    const QString home = m_dir.path();
    QDir().mkpath(home + QLatin1String("/run"));
    // The runtime folder has to belong to its owner alone, as XDG_RUNTIME_DIR requires.
    QFile::setPermissions(home + QLatin1String("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // These values go to the daemon alone. Home, data, configuration and runtime folders all lie
    // in the temporary folder, so it finds none of the user's keyring files.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QLatin1String("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QLatin1String("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QLatin1String("/run"));
    m_keyring.setProcessEnvironment(environment);
    m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_keyring.start(daemon, {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                             QStringLiteral("--unlock")});
    if (!m_keyring.waitForStarted()) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    m_keyring.write("qbex test keyring");
    // With "--unlock" the daemon reads the password until its input ends, so it would go on
    // waiting if the channel stayed open.
    m_keyring.closeWriteChannel();
    return true;
}

// The service is up once its "default" alias names a collection: the login keyring.
bool CPrivateKeyring::WaitForDefaultCollection() const
{
    bool open = false;
    {
        // The inner block makes sure that the connection object and the replies are gone before
        // the connection is closed by name below.
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, ProbeConnection);
        const QDeadlineTimer deadline(15000);
        // Also ends when the daemon exits, rather than using up the full 15 seconds.
        while (!open && !deadline.hasExpired() && m_keyring.state() == QProcess::Running) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
            call << QStringLiteral("default");
            // The bus would otherwise start a second, locked keyring of its own.
            call.setAutoStartService(false);
            const QDBusReply<QDBusObjectPath> alias = bus.call(call, QDBus::Block, 2000);
            // An alias that names no collection yet is answered with the path "/", which is a
            // valid reply but not the end of the wait.
            open = alias.isValid() && alias.value().path() != QLatin1String("/");
            if (!open)
                QTest::qWait(100);
        }
    }
    QDBusConnection::disconnectFromBus(ProbeConnection);
    return open;
}
