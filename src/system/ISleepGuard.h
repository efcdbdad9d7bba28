#pragma once

#include <functional>

// What the system does about sleep while bytes move. A lock either delays a sleep until
// the program has let go of the link (delay), or keeps the computer awake (block); the
// listener hears that a sleep is coming (true) and that the computer woke up (false).
class ISleepGuard
{
public:
    enum class Mode
    {
        delay,
        block
    };
    using Listener = std::function<void(bool sleeping)>;

    virtual ~ISleepGuard() = default;
    // Takes the lock, or changes its mode; taking it twice is one lock.
    virtual void Take(Mode mode) = 0;
    // Lets go of the lock (the sleep may then come); nothing when none is held.
    virtual void Release() = 0;
    [[nodiscard]] virtual bool IsHeld() const = 0;
    virtual void SetListener(Listener listener) = 0;
};
