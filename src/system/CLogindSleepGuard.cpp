/*
 * Holds a sleep lock from logind and passes its suspend and wake-up signals to the listener. Take
 * notes the wanted mode and sends a numbered request; the lock is held only once the answer
 * arrives and OnLockGranted finds it still current. Release withdraws a pending request as well as
 * closing a held lock.
 */
#include "system/CLogindSleepGuard.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

CLogindSleepGuard::CLogindSleepGuard(const QDBusConnection& bus) : m_bus(bus)
{
    m_bus.connect(QLatin1String(Service), QLatin1String(Path), QLatin1String(Interface),
                  QStringLiteral("PrepareForSleep"), this, SLOT(OnPrepareForSleep(bool)));
}

CLogindSleepGuard::~CLogindSleepGuard()
{
    m_bus.disconnect(QLatin1String(Service), QLatin1String(Path), QLatin1String(Interface),
                     QStringLiteral("PrepareForSleep"), this, SLOT(OnPrepareForSleep(bool)));
}

std::unique_ptr<CLogindSleepGuard> CLogindSleepGuard::Create(const QDBusConnection& bus)
{
    // Unlike the lock requests, this check waits for the bus to answer. An error reply counts as
    // not registered.
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QLatin1String(Service)).value())
        return nullptr;
    return std::unique_ptr<CLogindSleepGuard>(new CLogindSleepGuard(bus));
}

void CLogindSleepGuard::Take(Mode mode)
{
    // Also covers a request of the same mode whose answer is still on its way.
    if (m_wanted && m_wantedMode == mode)
        return;
    m_wanted = true;
    m_wantedMode = mode;
    AskForLock(mode);
}

void CLogindSleepGuard::Release()
{
    m_wanted = false;
    // Makes a pending answer stale: if request 1 is under way, the count becomes 2 and the answer
    // to 1 is dropped, even if Take is called again before it arrives.
    ++m_request;
    m_lock = QDBusUnixFileDescriptor(); // closing the descriptor is what lets go
}

void CLogindSleepGuard::AskForLock(Mode mode)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Service), QLatin1String(Path),
                                                       QLatin1String(Interface), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("qbex") << QStringLiteral("Uploading files")
         << (mode == Mode::block ? QStringLiteral("block") : QStringLiteral("delay"));
    const quint64 request = ++m_request;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this); // owned by this
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request](QDBusPendingCallWatcher* done) {
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
                done->deleteLater();
                // After an error a lock already held stays in place.
                if (!reply.isError())
                    OnLockGranted(request, reply.value());
            });
}

// The lock of the latest request replaces the one held: a change of mode never leaves a
// moment without a lock.
void CLogindSleepGuard::OnLockGranted(quint64 request, const QDBusUnixFileDescriptor& lock)
{
    if (request != m_request || !m_wanted)
        return;
    // The copy shares the descriptor and keeps it open after the reply is gone; the lock held
    // before is closed if nothing else refers to it.
    m_lock = lock;
    m_lockMode = m_wantedMode;
}

void CLogindSleepGuard::OnPrepareForSleep(bool start)
{
    if (m_listener)
        m_listener(start);
}
