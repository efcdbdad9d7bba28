#pragma once

#include "system/INetworkState.h"

// The quiet stand-in where the system cannot tell: the network is always there, and a
// failed request is the only news of trouble.
class CAlwaysOnline final : public INetworkState
{
public:
    [[nodiscard]] bool IsOnline() const override { return true; }
    void SetListener(Listener) override {}
};
