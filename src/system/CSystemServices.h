#pragma once

#include "system/INetworkState.h"
#include "system/ISleepGuard.h"

#include <memory>

// What the system tells the program, one service each, from the one place that knows
// where to find them: the system's own where it has one, else a quiet stand-in, so that
// the program works the same everywhere and tests put in their own.
class CSystemServices final
{
public:
    [[nodiscard]] static std::unique_ptr<INetworkState> Network();
    [[nodiscard]] static std::unique_ptr<ISleepGuard> Sleep();
};
