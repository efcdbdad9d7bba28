#pragma once

#include "ui/IDesktopNotifier.h"

#include <QObject>
#include <QString>

#include <memory>

class CQbexApp;
class QWidget;

// A run as the desktop shows it outside the window's controls: the total percent in
// the window's title and on the task bar entry while it runs, and a notification with
// its counts when it ends while the user works in another window: what it sent, how
// long it took, and what failed, with a way back to the window and to a retry.
class CRunIndicator final : public QObject
{
    Q_OBJECT

public:
    // window: whose title shows the percent, and whose being active makes a notification
    // needless. Talks to the desktop through notifier.
    CRunIndicator(QWidget& window, CQbexApp& app, std::unique_ptr<IDesktopNotifier> notifier);
    ~CRunIndicator() override;
    Q_DISABLE_COPY_MOVE(CRunIndicator)

    void SetNotifier(std::unique_ptr<IDesktopNotifier> notifier);
    // After each progress refresh of the window: percent is the total bar's position.
    void ShowProgress(bool uploading, int percent);

    // The text of a run's end: "19 files uploaded, 1 failed".
    [[nodiscard]] static QString SummaryText(int uploaded, int failed);

Q_SIGNALS:
    // The user picked the notification or its "Show" button.
    void showRequested();
    // The user picked "Retry failed" in the notification.
    void retryRequested();

private:
    void OnRunEnded(int uploaded, int failed);
    void OnAction(const QString& key);

    QWidget& m_window;
    const CQbexApp& m_app;
    QString m_strCaption;
    std::unique_ptr<IDesktopNotifier> m_pNotifier;
    bool m_bShownVisible = false;
    int m_nShownPercent = -1;
};
