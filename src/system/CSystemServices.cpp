#include "system/CSystemServices.h"

#include "log/CLogger.h"
#include "strings/StringIds.h"
#include "system/CAlwaysOnline.h"
#include "system/CKeychainSecretStore.h"
#include "system/CLogindSleepGuard.h"
#include "system/CNoSleepGuard.h"
#include "system/CQtNetworkState.h"
#include "system/CQuietSecretStore.h"
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace {

const QString SecretServiceName = QStringLiteral("org.freedesktop.secrets");

} // namespace

CSystemServices::CSystemServices() = default;

CSystemServices::~CSystemServices() = default;

ISecretStore& CSystemServices::Secrets()
{
    // The first choice stays: a keyring that appears later is not picked up. The reference
    // returned is valid as long as this object lives.
    if (m_secrets)
        return *m_secrets;
    if (SecretServiceOnSessionBus()) {
        m_secrets = std::make_unique<CKeychainSecretStore>(QString::fromLatin1(KeyringService));
        theLogger.Log(levelInfo, IDS_LOG_KEYRING_AVAILABLE);
    } else {
        m_secrets = std::make_unique<CQuietSecretStore>();
        theLogger.Log(levelInfo, IDS_LOG_KEYRING_MISSING);
    }
    return *m_secrets;
}

bool CSystemServices::SecretServiceOnSessionBus()
{
    // Without an address the bus library would start a bus of its own (autolaunch), on
    // which no keyring listens.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    if (bus->isServiceRegistered(SecretServiceName))
        return true;
    // A keyring that is not running yet counts too, if the bus can start it on demand. A failed
    // query counts as none.
    const QDBusReply<QStringList> startable = bus->activatableServiceNames();
    return startable.isValid() && startable.value().contains(SecretServiceName);
}

std::unique_ptr<INetworkState> CSystemServices::Network()
{
    // Null here means that the backend could not be loaded, not that the network is down.
    if (auto state = CQtNetworkState::Create())
        return state;
    return std::make_unique<CAlwaysOnline>();
}

std::unique_ptr<ISleepGuard> CSystemServices::Sleep()
{
    if (auto guard = CLogindSleepGuard::Create(QDBusConnection::systemBus()))
        return guard;
    return std::make_unique<CNoSleepGuard>();
}
