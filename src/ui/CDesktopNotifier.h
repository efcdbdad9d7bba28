#pragma once

#include "ui/IDesktopNotifier.h"

#include <QDBusConnection>
#include <QObject>

// The desktop's own services over the session bus: notifications through
// org.freedesktop.Notifications, and the task bar entry's progress through the
// launcher entry signal (com.canonical.Unity.LauncherEntry) that docks and task bars of
// KDE, GNOME extensions and others follow, for the menu entry org.kolv.qbex.desktop.
// Without a session bus it does nothing, and it never waits for an answer. Buttons are
// offered only where the server says it shows them.
class CDesktopNotifier final : public QObject, public IDesktopNotifier
{
    Q_OBJECT

public:
    static constexpr const char* DesktopId = "org.kolv.qbex";

    // The session bus, when the environment names one.
    CDesktopNotifier();
    // Another bus, as tests run a private one.
    explicit CDesktopNotifier(const QDBusConnection& bus);
    Q_DISABLE_COPY_MOVE(CDesktopNotifier)

    void Notify(const QString& summary, const QString& body) override;
    void NotifyWithActions(const CNotification& note) override;
    void SetActionHandler(std::function<void(const QString& key)> handler) override;
    void ShowProgress(bool visible, double fraction) override;

    [[nodiscard]] bool IsConnected() const { return m_bus.isConnected(); }
    [[nodiscard]] static QString LauncherEntryPath();
    [[nodiscard]] static QString ApplicationUri();

private Q_SLOTS:
    void OnActionInvoked(uint id, const QString& key);

private:
    void AskCapabilities();

    QDBusConnection m_bus;
    uint m_nLastNotification = 0; // replaced by the next one, so that they do not pile up
    bool m_bActions = false;      // the notification server shows buttons
    std::function<void(const QString&)> m_onAction;
};
