#pragma once

#include <QString>

#include <memory>

class CQbexApp;
class IMainWindow;

enum class MessageIcon
{
    information,
    question,
    error
};
enum class MessageButtons
{
    ok,
    yesNo
};
enum class MessageResult
{
    ok,
    yes,
    no
};

// What the Settings dialog edits: the design's four flags, how runs left alone meet a
// failing connection and sleep, and the bandwidth limit.
struct CSettingsFlags
{
    int m_checkRemoveSuccessful = 0;
    int m_checkAutoStart = 0;
    int m_checkAutoAdjust = 0;
    int m_checkAutoClose = 0;
    int m_checkKeepTrying = 0; // 0: stop at a failure, 1: keep trying
    int m_nKeepTryingMinutes = 30;
    int m_checkKeepAwake = 0;
    QString m_bandwidthLimit; // as CRateLimit reads it; empty for none
    int m_nFilesAtOnce = 1;   // 1..8
};

// A question for a user name and password, and the user's answer in the same record.
struct CCredentialsPrompt
{
    QString host;  // the server or proxy that asks
    QString realm; // what it protects, as it names it
    QString user;  // offered first (the one used last), then the answer
    QString password;
    // A keyring can keep the answer; without one the password is asked again at the next start.
    bool canRemember = false;
    bool remember = false; // offered first (whether the keyring holds them), then the answer
};

// Everything the application object asks of the user interface. The widget library
// provides the real one; tests provide a substitute that records and answers.
class IAppUi
{
public:
    virtual ~IAppUi() = default;
    // The main window over app, the application it shows and commands.
    [[nodiscard]] virtual std::unique_ptr<IMainWindow> CreateMainWindow(CQbexApp& app) = 0;
    // A modal message box titled with the program's name.
    virtual MessageResult MessageBox(const QString& text, MessageIcon icon, MessageButtons buttons) = 0;
    // A question whose two answers are named by their buttons (first, second); true for
    // the first. A user interface without named buttons asks it as a yes/no question.
    virtual bool AskChoice(const QString& text, const QString& first, const QString& second)
    {
        static_cast<void>(first);
        static_cast<void>(second);
        return MessageBox(text, MessageIcon::question, MessageButtons::yesNo) == MessageResult::yes;
    }
    // Runs the Settings dialog on a copy of the flags; true when it ended with OK.
    virtual bool RunSettingsDialog(CSettingsFlags& flags) = 0;
    virtual void RunAboutDialog() = 0;
    // Opens an address in the user's browser; false when that cannot be started.
    virtual bool OpenUrl(const QString& url) = 0;
    // Asks for a user name and password for a server or proxy, and whether to keep them;
    // false when the user refuses.
    virtual bool AskCredentials(CCredentialsPrompt& prompt) = 0;
    // Asks for a new bandwidth limit, shown as text (empty for none); true with a text
    // CRateLimit reads when the user gave one.
    virtual bool AskSendRateLimit(QString& /*text*/) { return false; }
    // Closes every message box and dialog that is open, as a quit request does.
    virtual void EndModalDialogs() = 0;
    // Whether someone is there to answer a question. Without (a run on the terminal, from
    // a script), nothing waits for an answer: a folder named is added whole, and what
    // would be asked is decided as an unattended run must.
    [[nodiscard]] virtual bool HasUser() const { return true; }
};
