#include "system/CSystemServices.h"

#include "system/CAlwaysOnline.h"
#include "system/CLogindSleepGuard.h"
#include "system/CNoSleepGuard.h"
#include "system/CQtNetworkState.h"

#include <QDBusConnection>

std::unique_ptr<INetworkState> CSystemServices::Network()
{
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
