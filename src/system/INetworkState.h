#pragma once

#include <functional>

// What the system says of the network: whether the computer is connected at all. It
// tells of a change through the listener, from the event loop.
class INetworkState
{
public:
    using Listener = std::function<void(bool online)>;

    virtual ~INetworkState() = default;
    [[nodiscard]] virtual bool IsOnline() const = 0;
    virtual void SetListener(Listener listener) = 0;
};
