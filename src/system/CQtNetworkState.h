#pragma once

#include "system/INetworkState.h"

#include <QObject>

#include <memory>

// The network's state as Qt's network information tells it (NetworkManager's on a Linux
// desktop). Only "disconnected" counts as gone: a connection NetworkManager calls local
// or limited may still reach an intranet server.
class CQtNetworkState final : public QObject, public INetworkState
{
    Q_OBJECT

public:
    // Null when NetworkManager does not tell the network's state here.
    [[nodiscard]] static std::unique_ptr<CQtNetworkState> Create();
    Q_DISABLE_COPY_MOVE(CQtNetworkState)

    [[nodiscard]] bool IsOnline() const override { return m_online; }
    void SetListener(Listener listener) override { m_listener = std::move(listener); }

private:
    CQtNetworkState();
    void OnReachability();

    Listener m_listener;
    bool m_online = true;
};
