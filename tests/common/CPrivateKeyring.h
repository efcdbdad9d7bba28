#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A Secret Service of the test's own: a private session bus with GNOME Keyring on it,
// its keyring files in a temporary folder, unlocked, so that nothing reaches the user's
// keyring. While the object lives, the process's DBUS_SESSION_BUS_ADDRESS names that bus,
// or no bus when it could not start.
// The keyring libraries connect to the session bus once per process: make one such
// keyring per test program (in initTestCase), before anything asks the bus.
class CPrivateKeyring final
{
public:
    CPrivateKeyring();
    ~CPrivateKeyring();
    CPrivateKeyring(const CPrivateKeyring&) = delete;
    CPrivateKeyring& operator=(const CPrivateKeyring&) = delete;

    [[nodiscard]] bool IsUp() const { return m_error.isEmpty(); }
    // Why it is not up (e.g. gnome-keyring-daemon is not installed).
    [[nodiscard]] QString ErrorText() const { return m_error; }
    [[nodiscard]] QString BusAddress() const { return m_address; }

private:
    bool StartBus();
    bool StartKeyring();
    [[nodiscard]] bool WaitForDefaultCollection() const;

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
    QByteArray m_oldAddress;
    QString m_error;
};
