#include "system/CQtNetworkState.h"

#include <QNetworkInformation>

namespace {

bool ReachabilityIsOnline()
{
    const QNetworkInformation* information = QNetworkInformation::instance();
    return !information || information->reachability() != QNetworkInformation::Reachability::Disconnected;
}

} // namespace

std::unique_ptr<CQtNetworkState> CQtNetworkState::Create()
{
    // NetworkManager's backend only: it loads only where NetworkManager runs, and says
    // "disconnected" only when it means it. Others guess from the interfaces they see.
    if (!QNetworkInformation::loadBackendByName(QStringLiteral("networkmanager")))
        return nullptr;
    return std::unique_ptr<CQtNetworkState>(new CQtNetworkState());
}

CQtNetworkState::CQtNetworkState() : m_online(ReachabilityIsOnline())
{
    connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
            &CQtNetworkState::OnReachability);
}

void CQtNetworkState::OnReachability()
{
    const bool online = ReachabilityIsOnline();
    if (online == m_online)
        return;
    m_online = online;
    if (m_listener)
        m_listener(online);
}
