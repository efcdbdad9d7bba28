/*
 * Passes the progress of a run to the window's title and to the notifier, and its end to the
 * notifier alone. The last state and percent sent are remembered, so that repeated refreshes reach
 * the desktop once. What the user picks in a notification comes back through OnAction() as a
 * signal. Without a notifier the title still follows the run.
 */
#include "ui/CRunIndicator.h"

#include "app/CQbexApp.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CProgressDisplay.h"

#include <QWidget>

namespace {

constexpr int MainTemplate = 102;

} // namespace

CRunIndicator::CRunIndicator(QWidget& window, CQbexApp& app, std::unique_ptr<IDesktopNotifier> notifier)
    : m_window(window), m_app(app), m_strCaption(QbexString(TemplateText(MainTemplate, 0)))
{
    SetNotifier(std::move(notifier));
    connect(&app.Progress(), &CRunProgress::runEnded, this, &CRunIndicator::OnRunEnded);
}

CRunIndicator::~CRunIndicator()
{
    // A task bar entry must not keep showing a run that the closed window can no longer end.
    if (m_bShownVisible && m_pNotifier)
        m_pNotifier->ShowProgress(false, 0.0);
}

void CRunIndicator::SetNotifier(std::unique_ptr<IDesktopNotifier> notifier)
{
    m_pNotifier = std::move(notifier);
    if (m_pNotifier)
        m_pNotifier->SetActionHandler([this](const QString& key) { OnAction(key); });
    // A new notifier has been shown nothing yet; -1 equals no percent of a run, so the next
    // progress is sent.
    m_bShownVisible = false;
    m_nShownPercent = -1;
}

QString CRunIndicator::SummaryText(int uploaded, int failed)
{
    if (failed > 0)
        return QbexFormatId(uploaded == 1 ? IDS_RUN_SUMMARY_ONE : IDS_RUN_SUMMARY, uploaded, failed);
    return QbexFormatId(uploaded == 1 ? IDS_RUN_SUMMARY_ONE_NONE_FAILED : IDS_RUN_SUMMARY_NONE_FAILED,
                        uploaded);
}

// Called many times a second during a run; the desktop hears only of a new percent.
void CRunIndicator::ShowProgress(bool uploading, int percent)
{
    const QString title = uploading ? QbexFormatId(IDS_TITLE_PROGRESS, percent, m_strCaption) : m_strCaption;
    if (m_window.windowTitle() != title)
        m_window.setWindowTitle(title);
    // Percents 41, 41, 42 reach the notifier twice; outside a run the percent does not count.
    if (!m_pNotifier || (uploading == m_bShownVisible && (!uploading || percent == m_nShownPercent)))
        return;
    m_bShownVisible = uploading;
    m_nShownPercent = percent;
    m_pNotifier->ShowProgress(uploading, uploading ? percent / 100.0 : 0.0);
}

void CRunIndicator::OnRunEnded(int uploaded, int failed)
{
    if (!m_pNotifier || m_window.isActiveWindow())
        return;
    CNotification note;
    note.summary = m_strCaption;
    // The run's own summary is preferred; the bare counts stand in when it is empty.
    note.body = CProgressDisplay::SummaryText(m_app.Progress().LastRun());
    if (note.body.isEmpty())
        note.body = SummaryText(uploaded, failed);
    // A stopped run is marked as a failure even when no file failed.
    note.failure = failed > 0 || m_app.Progress().LastRun().m_end == RunEnd::stopped;
    // Keys and labels alternate; "default" is the key for a click on the notification itself.
    note.actions = QStringList{QStringLiteral("default"), QbexString(IDS_NOTIFY_SHOW), QStringLiteral("show"),
                               QbexString(IDS_NOTIFY_SHOW)};
    if (failed > 0)
        note.actions << QStringLiteral("retry") << QbexString(IDS_NOTIFY_RETRY);
    m_pNotifier->NotifyWithActions(note);
}

void CRunIndicator::OnAction(const QString& key)
{
    // Both "default" and "show" lead to the window.
    if (key == QLatin1String("retry"))
        Q_EMIT retryRequested();
    else
        Q_EMIT showRequested();
}
