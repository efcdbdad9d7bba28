#pragma once

#include "app/IAppUi.h"
#include "app/IMainWindow.h"

#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// A main window that draws nothing: it counts the news a window refreshes on (each
// change of the queue, each start and end of a run) and runs a test script instead of
// waiting for a user.
class CTestMainWindow final : public IMainWindow
{
public:
    int RunModal() override;
    void EndModal() override;
    void Activate() override { ++m_activations; }
    void ShowServer(const QString& host) override { m_servers << host; }
    void UploadNow() override { ++m_uploadRequests; }

    std::function<void()> m_onRun; // runs inside the modal run
    bool m_waitForEnd = false;     // keep running an event loop until EndModal
    int m_refreshCount = 0;
    int m_activations = 0;
    QStringList m_servers;
    int m_uploadRequests = 0;
    bool m_ended = false;

    QObject m_context; // ends the window's connections with it

private:
    QEventLoop* m_loop = nullptr;
};

// Stands in for the widget user interface: records message boxes and answers them,
// and hands out a CTestMainWindow.
class CTestUi final : public IAppUi
{
public:
    struct Message
    {
        QString text;
        MessageIcon icon;
        MessageButtons buttons;
    };

    [[nodiscard]] std::unique_ptr<IMainWindow> CreateMainWindow(CQbexApp& app) override;
    MessageResult MessageBox(const QString& text, MessageIcon icon, MessageButtons buttons) override;
    bool RunSettingsDialog(CSettingsFlags& flags) override;
    void RunAboutDialog() override { ++m_aboutRuns; }
    bool OpenUrl(const QString& url) override;
    bool AskCredentials(CCredentialsPrompt& prompt) override;
    void EndModalDialogs() override { ++m_modalEnds; }

    QList<Message> m_messages;
    QList<MessageResult> m_answers; // answers to questions, in order; yes when none left
    std::function<void()> m_onMessage; // runs inside each message box (a nested loop)

    std::function<void()> m_onRun;
    bool m_waitForEnd = false;
    CTestMainWindow* m_window = nullptr; // the window of the current modal run

    std::function<bool(CSettingsFlags&)> m_settingsAnswer;
    int m_aboutRuns = 0;
    QStringList m_openedUrls;
    bool m_openUrlResult = true;
    bool m_giveCredentials = false;
    QString m_user;
    QString m_password;
    bool m_remember = false;
    QList<CCredentialsPrompt> m_credentialPrompts; // as asked, without an answer
    int m_modalEnds = 0;
};
