/*
 * Talks to the desktop over the session bus without waiting for it. The constructor subscribes to
 * clicked actions and asks what the notification server can do; replies arrive later through the
 * event loop and set m_bActions and m_nLastNotification, which the next notification and the next
 * click rely on. Launcher progress goes a separate way, as a broadcast signal. Without a bus
 * connection, notifications and progress are silently dropped.
 */
#include "ui/CDesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QStringList>
#include <QVariantMap>

namespace {

// Without an address in the environment the bus library would start a bus of its own
// (autolaunch): no desktop listens on that one.
QDBusConnection SessionBusIfAny()
{
    // No connection was opened under this name, so the object reports itself as not connected and
    // the methods that send return early.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return QDBusConnection(QStringLiteral("qbex-no-session-bus"));
    return QDBusConnection::sessionBus();
}

constexpr int DefaultTimeout = -1; // the notification server's own
constexpr int CriticalUrgency = 2;

const QString NotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

CDesktopNotifier::CDesktopNotifier() : CDesktopNotifier(SessionBusIfAny()) {}

CDesktopNotifier::CDesktopNotifier(const QDBusConnection& bus) : m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    // The slot is looked up by its signature at run time, so OnActionInvoked has to stay a slot
    // taking (uint, QString); the compiler does not notice a mismatch.
    m_bus.connect(NotificationsService, NotificationsPath, NotificationsService,
                  QStringLiteral("ActionInvoked"), this, SLOT(OnActionInvoked(uint, QString)));
    AskCapabilities();
}

void CDesktopNotifier::AskCapabilities()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        NotificationsService, NotificationsPath, NotificationsService, QStringLiteral("GetCapabilities"));
    // Owned by the notifier, the watcher goes with it, so a late reply cannot reach a destroyed
    // object.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<QStringList> reply = *finished;
        // An error reply counts as a server without actions.
        m_bActions = reply.isValid() && reply.value().contains(QStringLiteral("actions"));
        // Not a plain delete, since the watcher is still emitting the signal that runs this code.
        finished->deleteLater();
    });
}

void CDesktopNotifier::SetActionHandler(std::function<void(const QString& key)> handler)
{
    // A new handler replaces the one before; an empty one turns the reporting of actions off.
    m_onAction = std::move(handler);
}

void CDesktopNotifier::OnActionInvoked(uint id, const QString& key)
{
    // The server's signal also reports clicks on other programs' notifications, so the id must be
    // that of our latest one. 0 means that none has been acknowledged yet.
    if (id == m_nLastNotification && id != 0 && m_onAction)
        m_onAction(key);
}

QString CDesktopNotifier::ApplicationUri()
{
    return QStringLiteral("application://%1.desktop").arg(QLatin1String(DesktopId));
}

// Any path of this prefix will do; one derived from the entry keeps it the same in every run.
QString CDesktopNotifier::LauncherEntryPath()
{
    // The seed is fixed at 0, unlike the one QHash uses, which differs between processes.
    return QStringLiteral("/com/canonical/unity/launcherentry/%1").arg(qHash(ApplicationUri(), 0));
}

void CDesktopNotifier::Notify(const QString& summary, const QString& body)
{
    NotifyWithActions(CNotification{summary, body, false, {}});
}

void CDesktopNotifier::NotifyWithActions(const CNotification& note)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(NotificationsService, NotificationsPath,
                                                       NotificationsService, QStringLiteral("Notify"));
    QVariantMap hints{{QStringLiteral("desktop-entry"), QLatin1String(DesktopId)},
                      {QStringLiteral("category"), note.failure ? QStringLiteral("transfer.error")
                                                                : QStringLiteral("transfer.complete")}};
    // The specification wants a byte here; a plain int would travel as a 32-bit integer.
    if (note.failure)
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(CriticalUrgency)));
    const QString icon = note.failure ? QStringLiteral("dialog-error") : QLatin1String(DesktopId);
    // The order is fixed by the Notify method, and the summary serves both as application name and
    // as title. The last id asks the server to replace that notification: 0 opens a new one, and
    // after a reply of 7 the next call sends 7 and takes its place. Actions are left out unless
    // the server has said that it supports them.
    call << note.summary << m_nLastNotification << icon << note.summary << note.body
         << (m_bActions ? note.actions : QStringList()) << hints << DefaultTimeout;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<uint> reply = *finished;
        // After a failed call the earlier id stays, so clicks on that notification are still
        // recognised.
        if (reply.isValid())
            m_nLastNotification = reply.value();
        finished->deleteLater();
    });
}

void CDesktopNotifier::ShowProgress(bool visible, double fraction)
{
    if (!m_bus.isConnected())
        return;
    // A signal has no reply, so no watcher is needed and nothing tells whether a launcher
    // listened.
    QDBusMessage signal = QDBusMessage::createSignal(
        LauncherEntryPath(), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // Both properties go out each time, and fraction is passed on without being limited to a
    // range.
    const QVariantMap properties{{QStringLiteral("progress"), fraction},
                                 {QStringLiteral("progress-visible"), visible}};
    signal << ApplicationUri() << properties;
    m_bus.send(signal);
}
