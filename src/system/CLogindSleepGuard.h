#pragma once

#include "system/ISleepGuard.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <memory>

// Sleep as systemd-logind handles it: an inhibitor lock ("sleep", delay or block) is a
// file descriptor logind hands out, held until it is closed, and logind says
// PrepareForSleep(true) before a suspend and PrepareForSleep(false) after it. Every call
// goes out without waiting for its answer, so that a slow or absent logind never holds
// up the window (and a test's logind may live in the same thread).
class CLogindSleepGuard final : public QObject, public ISleepGuard
{
    Q_OBJECT

public:
    static constexpr const char* Service = "org.freedesktop.login1";
    static constexpr const char* Path = "/org/freedesktop/login1";
    static constexpr const char* Interface = "org.freedesktop.login1.Manager";

    // On bus (the system bus, or a test's own); null when logind is not on it.
    [[nodiscard]] static std::unique_ptr<CLogindSleepGuard> Create(const QDBusConnection& bus);
    ~CLogindSleepGuard() override;
    Q_DISABLE_COPY_MOVE(CLogindSleepGuard)

    void Take(Mode mode) override;
    void Release() override;
    [[nodiscard]] bool IsHeld() const override { return m_lock.isValid(); }
    void SetListener(Listener listener) override { m_listener = std::move(listener); }

private Q_SLOTS:
    void OnPrepareForSleep(bool start);

private:
    explicit CLogindSleepGuard(const QDBusConnection& bus);
    void AskForLock(Mode mode);
    void OnLockGranted(quint64 request, const QDBusUnixFileDescriptor& lock);

    QDBusConnection m_bus;
    Listener m_listener;
    QDBusUnixFileDescriptor m_lock; // held while valid
    Mode m_lockMode = Mode::delay;
    bool m_wanted = false;
    Mode m_wantedMode = Mode::delay;
    quint64 m_request = 0; // counts requests, so that the answer to a withdrawn one is dropped
};
