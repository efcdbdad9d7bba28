/*
 * Replaces the user in tests: each call a real interface would show is recorded and answered from
 * values the test has set. CreateMainWindow hands the script and wait flag to the window, whose
 * RunModal runs the script and may then wait for EndModal.
 */
#include "common/CTestUi.h"

#include "app/CQbexApp.h"
#include "queue/CUploadQueue.h"

#include <QTest>

int CTestMainWindow::RunModal()
{
    if (m_onRun)
        m_onRun();
    // A failed check inside the script must not leave the run waiting for ever.
    if (m_waitForEnd && !m_ended && !QTest::currentTestFailed()) {
        QEventLoop loop;
        m_loop = &loop;
        loop.exec();
        // The loop lives on the stack, so EndModal must not find it later.
        m_loop = nullptr;
    }
    return 0;
}

void CTestMainWindow::EndModal()
{
    // Remembered for a script that ends the window before the loop exists.
    m_ended = true;
    if (m_loop)
        m_loop->quit();
}

std::unique_ptr<IMainWindow> CTestUi::CreateMainWindow(CQbexApp& app)
{
    auto window = std::make_unique<CTestMainWindow>();
    CTestMainWindow* raw = window.get();
    // With m_context as receiver, the connection ends with the window and raw is not used after
    // that.
    QObject::connect(&app.Queue(), &CUploadQueue::changed, &raw->m_context, [raw] { ++raw->m_refreshCount; });
    QObject::connect(&app, &CQbexApp::uploadingChanged, &raw->m_context, [raw] { ++raw->m_refreshCount; });
    window->m_onRun = m_onRun;
    window->m_waitForEnd = m_waitForEnd;
    m_window = window.get();
    return window;
}

MessageResult CTestUi::MessageBox(const QString& text, MessageIcon icon, MessageButtons buttons)
{
    // Recorded before m_onMessage runs, so the script can inspect this message and still add its
    // answer.
    m_messages.append({text, icon, buttons});
    if (m_onMessage)
        m_onMessage();
    if (buttons == MessageButtons::ok)
        return MessageResult::ok;
    return m_answers.isEmpty() ? MessageResult::yes : m_answers.takeFirst();
}

bool CTestUi::RunSettingsDialog(CSettingsFlags& flags)
{
    return m_settingsAnswer ? m_settingsAnswer(flags) : false;
}

bool CTestUi::OpenUrl(const QString& url)
{
    m_openedUrls << url;
    return m_openUrlResult;
}

bool CTestUi::AskCredentials(CCredentialsPrompt& prompt)
{
    // Copied before the answers are filled in.
    m_credentialPrompts.append(prompt);
    if (!m_giveCredentials)
        return false;
    prompt.user = m_user;
    prompt.password = m_password;
    prompt.remember = m_remember;
    return true;
}
