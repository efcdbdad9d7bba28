#pragma once

#include "system/INetworkState.h"
#include "system/ISecretStore.h"
#include "system/ISleepGuard.h"

#include <QString>

#include <memory>

// The one place through which the program meets the desktop's and the system's services,
// each behind an interface with a quiet stand-in where the service is missing (no session
// bus, no logind, a desktop without one, a test). The keyring is looked for at its first
// use, so that a run that never needs it never asks the bus.
class CSystemServices final
{
public:
    // What the keyring's entries are filed under.
    static constexpr const char* KeyringService = "Tavrenholt File Upload Utility";

    CSystemServices();
    ~CSystemServices();
    CSystemServices(const CSystemServices&) = delete;
    CSystemServices& operator=(const CSystemServices&) = delete;

    // The desktop's keyring when a Secret Service runs or can be started on the session
    // bus, else the stand-in that keeps nothing.
    [[nodiscard]] ISecretStore& Secrets();

    // Whether the session bus (DBUS_SESSION_BUS_ADDRESS) has a Secret Service or can start one.
    [[nodiscard]] static bool SecretServiceOnSessionBus();

    // The network's state (NetworkManager through Qt) and the sleep inhibitor (logind).
    [[nodiscard]] static std::unique_ptr<INetworkState> Network();
    [[nodiscard]] static std::unique_ptr<ISleepGuard> Sleep();

private:
    std::unique_ptr<ISecretStore> m_secrets;
};
