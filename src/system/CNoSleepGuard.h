#pragma once

#include "system/ISleepGuard.h"

// The quiet stand-in where no system service looks after sleep (a container, another
// system): nothing is locked, nothing is heard, nothing is said.
class CNoSleepGuard final : public ISleepGuard
{
public:
    void Take(Mode) override {}
    void Release() override {}
    [[nodiscard]] bool IsHeld() const override { return false; }
    void SetListener(Listener) override {}
};
