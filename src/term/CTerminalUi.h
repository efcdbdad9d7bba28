#pragma once

#include "app/CCommandLine.h"
#include "app/IAppUi.h"
#include "term/IRunReport.h"

#include <memory>

class CQbexApp;
class CRunProgress;

// The user interface of a run without a window (qbex --no-window): nobody answers
// questions, what the window would show in a message box goes to the report, and the
// "main window" is a run of the queue (CTerminalRun) that ends when the queue is done.
// At the end it turns how the run came out into the process's exit status.
class CTerminalUi final : public IAppUi
{
public:
    explicit CTerminalUi(std::unique_ptr<IRunReport> report);

    // The report the command line asks for: JSON events, errors only, or words.
    [[nodiscard]] static std::unique_ptr<IRunReport> ReportFor(const CCommandLine::Options& options);

    [[nodiscard]] std::unique_ptr<IMainWindow> CreateMainWindow(CQbexApp& app) override;
    MessageResult MessageBox(const QString& text, MessageIcon icon, MessageButtons buttons) override;
    bool RunSettingsDialog(CSettingsFlags&) override { return false; }
    void RunAboutDialog() override {}
    bool OpenUrl(const QString&) override { return false; }
    // No one to ask: a server that wants a password refuses the run.
    bool AskCredentials(CCredentialsPrompt&) override { return false; }
    void EndModalDialogs() override {}
    [[nodiscard]] bool HasUser() const override { return false; }

    [[nodiscard]] IRunReport& Report() { return *m_report; }
    // The run could not begin: no usable server was named.
    void NoteNoServer() { m_bNoServer = true; }
    // A run began; its summary is told at the end.
    void NoteRunBegun() { m_bRunBegun = true; }

    // The exit status of the process once the application has shut down, with the
    // signal that ended it (0 for none); tells the run's summary when there was a run.
    [[nodiscard]] int Finish(const CQbexApp& app, int signal);
    // The last run's summary as the terminal tells it: the run's own count of files sent
    // and failed, the one the window and the log tell too.
    [[nodiscard]] static CRunSummary Summary(const CRunProgress& progress, int signal);

private:
    [[nodiscard]] int ExitStatus(const CQbexApp& app, int signal) const;

    std::unique_ptr<IRunReport> m_report;
    bool m_bNoServer = false;
    bool m_bRunBegun = false;
};
