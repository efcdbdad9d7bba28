#include "term/CTerminalUi.h"

#include "app/CQbexApp.h"
#include "app/ExitStatus.h"
#include "term/CJsonReport.h"
#include "term/CTerminalRun.h"
#include "term/CTextReport.h"

#include <utility>

CTerminalUi::CTerminalUi(std::unique_ptr<IRunReport> report) : m_report(std::move(report)) {}

std::unique_ptr<IRunReport> CTerminalUi::ReportFor(const CCommandLine::Options& options)
{
    if (options.json)
        return std::make_unique<CJsonReport>();
    return std::make_unique<CTextReport>(CTextReport::StandardStreams(), options.quiet);
}

std::unique_ptr<IMainWindow> CTerminalUi::CreateMainWindow(CQbexApp& app)
{
    return std::make_unique<CTerminalRun>(app, *this);
}

// Questions get the answer that risks nothing; the one question with another answer for
// a run without a user (whether to add a large folder) is answered before it gets here.
MessageResult CTerminalUi::MessageBox(const QString& text, MessageIcon icon, MessageButtons buttons)
{
    m_report->Message(text, icon);
    return buttons == MessageButtons::yesNo ? MessageResult::no : MessageResult::ok;
}

int CTerminalUi::Finish(const CQbexApp& app, int signal)
{
    const int status = ExitStatus(app, signal);
    if (m_bRunBegun) {
        CRunSummary summary = Summary(app.Progress(), signal);
        summary.m_nExitStatus = status;
        m_report->RunEnded(summary);
    }
    return status;
}

// A handed-over start ends as the instance it waited for did, or at once with 0. Else,
// most serious first: nothing could start, the queue is not safe on disk, a signal ended
// the run, then how the run itself came out.
int CTerminalUi::ExitStatus(const CQbexApp& app, int signal) const
{
    if (app.WasHandedOver()) {
        if (app.AnswerOfTheRunningInstance() >= 0)
            return app.AnswerOfTheRunningInstance();
        return signal != 0 ? exitSignalBase + signal : exitComplete;
    }
    if (m_bNoServer)
        return exitUsage;
    const int outcome = app.OutcomeStatus();
    if (outcome == exitStorage || signal == 0)
        return outcome;
    return exitSignalBase + signal;
}

CRunSummary CTerminalUi::Summary(const CRunProgress& progress, int signal)
{
    const CRunFigures figures = progress.Snapshot();
    const CLastRun outcome = progress.Outcome();
    CRunSummary summary;
    summary.m_nUploaded = outcome.m_nUploaded;
    summary.m_nFailed = outcome.m_nFailed;
    summary.m_nBytes = figures.RunSent();
    summary.m_nElapsedMilliseconds = progress.RunMilliseconds();
    summary.m_failures = progress.Failures();
    summary.m_strStopReason = progress.StopReason();
    summary.m_nSignal = signal;
    return summary;
}
