/*
 * Runs the queue once inside a local event loop: picks a server, starts the upload, and leaves the
 * loop when uploading stops or EndModal() is called. Progress signals go straight to the report,
 * while a timer offers it snapshots of the figures. RunModal() returns 0 on every path; how the
 * run came out reaches the exit status through the notes left in CTerminalUi and through the
 * application.
 */
#include "term/CTerminalRun.h"

#include "app/CQbexApp.h"
#include "app/HostAddress.h"
#include "log/CLogger.h"
#include "queue/CFileDescriptor.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "term/CTerminalUi.h"

CTerminalRun::CTerminalRun(CQbexApp& app, CTerminalUi& ui) : m_app(app), m_ui(ui)
{
    m_progressTimer.setInterval(ProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &CTerminalRun::OfferProgress);
    connect(&m_app, &CQbexApp::uploadingChanged, this, &CTerminalRun::OnUploadingChanged);
}

CTerminalRun::~CTerminalRun() = default;

int CTerminalRun::RunModal()
{
    theLogger.Log(levelInfo, IDS_LOG_NO_WINDOW);
    m_app.Queue().StartPeriodicSaves();
    // EndModal() may have come before this call; its flag stays set, so the run does not begin.
    if (m_bEnded || m_app.IsQuitRequested() || !ChooseServer())
        return 0;
    // Must come before the check below, or a queue holding nothing but failed entries would count
    // as nothing to upload.
    m_app.Queue().RetryFailed(false);
    if (!m_app.Queue().HasFilesToSend()) {
        m_ui.Report().Message(QbexString(IDS_TERM_NOTHING_TO_UPLOAD), MessageIcon::information);
        return 0;
    }
    ConnectProgress();
    Start();
    // The upload can end inside Start(). Its quit() would then have come before exec() and be
    // lost, and the loop would wait for an end already past.
    if (m_app.IsUploading() && !m_bEnded)
        m_loop.exec();
    m_progressTimer.stop();
    return 0;
}

// The server of the command line, else the one the window used last.
bool CTerminalRun::ChooseServer()
{
    QString host = m_app.ServerForThisRun();
    if (host.isEmpty())
        host = m_app.Config().m_serverHostname.GetText();
    if (NormaliseHostAddress(host)) {
        m_strHost = host;
        return true;
    }
    m_ui.NoteNoServer();
    const QString text = m_app.ServerForThisRun().isEmpty() && host == QLatin1String("http://")
                             ? QbexString(IDS_TERM_NO_SERVER)
                             : QbexFormatId(IDS_TERM_INVALID_SERVER, host);
    m_ui.Report().Message(text, MessageIcon::error);
    return false;
}

void CTerminalRun::ConnectProgress()
{
    const CRunProgress& progress = m_app.Progress();
    IRunReport& report = m_ui.Report();
    connect(&progress, &CRunProgress::fileStarted, this,
            [&report](const CFileDescriptor* file) { report.FileStarted(*file); });
    connect(&progress, &CRunProgress::fileUploaded, this,
            [&report](const CFileDescriptor* file) { report.FileUploaded(*file); });
    connect(
        &progress, &CRunProgress::fileFailed, this,
        [&report](const CFileDescriptor* file, const QString& reason) { report.FileFailed(*file, reason); });
}

void CTerminalRun::Start()
{
    // Without this note CTerminalUi::Finish() tells no summary.
    m_ui.NoteRunBegun();
    // Told before the first file's news, which may come from inside the start.
    m_app.Progress().BeginRun();
    m_ui.Report().RunStarted(m_app.Progress().Snapshot(), m_strHost);
    m_app.StartUpload(m_strHost);
    m_progressTimer.start();
}

void CTerminalRun::UploadNow()
{
    // Starts again only while RunModal() waits in its loop, so a call before the loop or after the
    // end does nothing.
    if (!m_app.IsUploading() && !m_bEnded && m_loop.isRunning())
        Start();
}

void CTerminalRun::EndModal()
{
    m_bEnded = true;
    m_loop.quit();
}

// The queue's run ended: done, or stopped by its server. Either way this run is over.
void CTerminalRun::OnUploadingChanged(bool uploading)
{
    if (!uploading)
        EndModal();
}

void CTerminalRun::OfferProgress()
{
    if (m_app.IsUploading())
        m_ui.Report().Progress(m_app.Progress().Snapshot());
}
