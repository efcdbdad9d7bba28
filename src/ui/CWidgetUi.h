/*
 * Declares the Qt Widgets answer to IAppUi, whose calls block until the user has answered a
 * dialog; settings flags, credentials and rate text passed by reference change only when the user
 * accepts.
 */
#pragma once

#include "app/IAppUi.h"

// The user interface on Qt Widgets.
class CWidgetUi final : public IAppUi
{
public:
    [[nodiscard]] std::unique_ptr<IMainWindow> CreateMainWindow(CQbexApp& app) override;
    MessageResult MessageBox(const QString& text, MessageIcon icon, MessageButtons buttons) override;
    bool AskChoice(const QString& text, const QString& first, const QString& second) override;
    bool RunSettingsDialog(CSettingsFlags& flags) override;
    void RunAboutDialog() override;
    bool OpenUrl(const QString& url) override;
    bool AskCredentials(CCredentialsPrompt& prompt) override;
    bool AskSendRateLimit(QString& text) override;
    void EndModalDialogs() override;
};
