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
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return QDBusConnection(QStringLiteral("qbex-no-session-bus"));
    return QDBusConnection::sessionBus();
}

constexpr int DefaultTimeout = -1; // the notification server's own

} // namespace

CDesktopNotifier::CDesktopNotifier() : CDesktopNotifier(SessionBusIfAny()) {}

CDesktopNotifier::CDesktopNotifier(const QDBusConnection& bus) : m_bus(bus) {}

QString CDesktopNotifier::ApplicationUri()
{
    return QStringLiteral("application://%1.desktop").arg(QLatin1String(DesktopId));
}

// Any path of this prefix will do; one derived from the entry keeps it the same in every run.
QString CDesktopNotifier::LauncherEntryPath()
{
    return QStringLiteral("/com/canonical/unity/launcherentry/%1").arg(qHash(ApplicationUri(), 0));
}

void CDesktopNotifier::Notify(const QString& summary, const QString& body)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QLatin1String(DesktopId)},
                            {QStringLiteral("category"), QStringLiteral("transfer.complete")}};
    call << summary << m_nLastNotification << QLatin1String(DesktopId) << summary << body << QStringList()
         << hints << DefaultTimeout;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<uint> reply = *finished;
        if (reply.isValid())
            m_nLastNotification = reply.value();
        finished->deleteLater();
    });
}

void CDesktopNotifier::ShowProgress(bool visible, double fraction)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        LauncherEntryPath(), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    const QVariantMap properties{{QStringLiteral("progress"), fraction},
                                 {QStringLiteral("progress-visible"), visible}};
    signal << ApplicationUri() << properties;
    m_bus.send(signal);
}
