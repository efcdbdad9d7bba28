#include "app/CQbexApp.h"

#include "app/CRateLimit.h"
#include "app/ExitStatus.h"
#include "app/HostCredentials.h"
#include "app/IMainWindow.h"
#include "log/CLogger.h"
#include "protocol/CResponse.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "system/CAlwaysOnline.h"
#include "system/CNoSleepGuard.h"
#include "system/CSystemServices.h"
#include "transport/CCurlBrowser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <functional>
#include <utility>

CQbexApp* theApp = nullptr;

namespace {

const QString HelpSuffix = QStringLiteral(".html");

std::unique_ptr<IWebBrowser> RealBrowserIfNone(std::unique_ptr<IWebBrowser> browser,
                                               CCredentialsKeeper& credentials)
{
    if (browser)
        return browser;
    return std::make_unique<CCurlBrowser>(credentials.Source());
}

// The settings' list of known servers ("a;b;"), each without a user name and password.
bool TakeCredentialsOutOfList(QString& list, const std::function<bool(QString&)>& take)
{
    QStringList hosts = list.split(QLatin1Char(';'));
    bool taken = false;
    for (QString& host : hosts)
        taken = take(host) || taken;
    if (taken)
        list = hosts.join(QLatin1Char(';'));
    return taken;
}

} // namespace

CQbexApp::CQbexApp(IAppUi& ui, std::unique_ptr<IWebBrowser> browser, const QString& dataFolder)
    : m_strDataFolder(dataFolder.isEmpty() ? ResolveDataFolder() : dataFolder),
      m_strQueueFile(m_strDataFolder + QLatin1String("/queue.dat")), m_ui(ui), m_queue(m_strQueueFile),
      m_progress(m_queue),
      m_credentials(m_services, [this](CCredentialsPrompt& prompt) { return AskCredentials(prompt); }),
      m_transport(RealBrowserIfNone(std::move(browser), m_credentials)),
      m_transfers(*this, m_queue, m_transport,
                  [this]() -> std::unique_ptr<IWebBrowser> {
                      return std::make_unique<CCurlBrowser>(m_credentials.Source());
                  }),
      m_adder(m_queue,
              [this](const QString& text, MessageIcon icon, MessageButtons buttons) {
                  // Its one question is whether to add a large folder: one named to a run
                  // without a user is meant whole.
                  if (buttons == MessageButtons::yesNo && !m_ui.HasUser())
                      return MessageResult::yes;
                  return MessageBox(text, icon, buttons);
              }),
      m_instance(m_strDataFolder, m_strQueueFile)
{
    m_queue.SetRunning([this] { return IsUploading(); });
    m_queue.SetRemoveCompleted([this] { return m_config.m_bRemoveSuccessful.IsOn(); });
    // The controller never touches a descriptor again once it leaves the queue.
    connect(&m_queue, &CUploadQueue::fileAboutToBeRemoved, this,
            [this](const CFileDescriptor* file) { m_transfers.ForgetFile(file); });
    connect(&m_queue, &QAbstractItemModel::modelReset, this, [this] { m_transfers.LetGoOfFiles(); });
    // Once the queue's operation is over, files added during a run find a free transfer.
    connect(&m_queue, &QAbstractItemModel::rowsInserted, this, [this] { m_transfers.TakeNewFiles(); },
            Qt::QueuedConnection);
    connect(&m_queue.Saver(), &CQueueSaver::saveFailed, this, &CQbexApp::ReportSaveFailure);
    connect(&m_queue.Saver(), &CQueueSaver::saved, this, [this] {
        m_reportedSaveErrors.clear();
        m_bLastSaveFailed = false;
    });
    SetSystemServices(std::make_unique<CAlwaysOnline>(), std::make_unique<CNoSleepGuard>());
    m_bSystemGiven = false;
    // The block in flight counts as sent only as far as it has gone out.
    m_progress.SetUnsentCounter([this] { return m_transfers.UnsentBytes(); });
    m_progress.SetFilesInFlight([this] { return m_transfers.FilesInFlight(); });
    theApp = this;
}

CQbexApp::~CQbexApp()
{
    m_transport.SetSink(nullptr);
    m_pMainWnd.reset();
    // The log reads "Enable logging" from m_config for every line; it must not
    // outlive the setting it points to.
    theLogger.Close();
    if (theApp == this)
        theApp = nullptr;
}

QString CQbexApp::ResolveDataFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!base.isEmpty() && QDir().mkpath(base)) {
        const QString folder = base + QLatin1String("/Qbex");
        if (QDir().mkpath(folder))
            return folder;
    }
    // Beside the executable; with no executable path either, the root.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

bool CQbexApp::InitInstance()
{
    try {
        if (!ClaimInstance())
            return false;
        LoadSettingsAndQueue();
        RunMainWindow();
        m_transfers.Shutdown();
        SaveQueueAtExit();
        SaveSettingsAtExit();
        theLogger.Log(levelInfo, IDS_LOG_CLOSED);
    } catch (...) {
        m_pMainWnd.reset();
        theLogger.Log(levelCrash, IDS_LOG_UNHANDLED);
        MessageBox(QbexString(IDS_UNHANDLED_EXCEPTION), MessageIcon::error);
    }
    return false;
}

void CQbexApp::LoadSettingsAndQueue()
{
    const bool settingsRead = m_config.Load();
    if (!m_bSystemGiven)
        SetSystemServices(CSystemServices::Network(), CSystemServices::Sleep());
    theLogger.Open(m_strDataFolder + QLatin1String("/applog.txt"),
                   [this] { return m_config.m_bEnableLogging.IsOn(); });
    theLogger.Log(levelInfo, IDS_LOG_STARTED);
    if (!settingsRead) {
        m_bStorageFailed = true;
        TellWithoutUser(QbexString(IDS_TERM_SETTINGS_NOT_READ), MessageIcon::error);
    }
    TakeCredentialsOutOfSettings();
    // A setting that is no rate (edited by hand) means no limit, as an empty one does.
    ApplySendRateLimit(
        m_commandLine.limitRate.value_or(CRateLimit::Parse(m_config.m_bandwidthLimit.GetText()).value_or(0)));
    QString error;
    if (!m_queue.LoadQueue(&error)) {
        m_bStorageFailed = true;
        TellWithoutUser(QbexFormatId(IDS_TERM_QUEUE_NOT_READ, error), MessageIcon::error);
    }
}

// The window shows what goes wrong as it happens; a run without a user says it on its way
// out too, where a message box would have waited.
void CQbexApp::TellWithoutUser(const QString& text, MessageIcon icon)
{
    if (!m_ui.HasUser())
        m_ui.MessageBox(text, icon, MessageButtons::ok);
}

// Before anything is read or written: a second start on the same data folder hands its
// command line to the instance that runs and ends without touching the queue.
bool CQbexApp::ClaimInstance()
{
    QString error;
    m_commandLine = CCommandLine::StartupOptions();
    m_nRetryMinutes = m_commandLine.retryMinutes;
    m_nParallel = m_commandLine.parallel;
    for (;;) {
        switch (m_instance.Claim(CCommandLine::HandOverArguments(m_commandLine), error)) {
        case CSingleInstance::Role::first:
            TakeCredentials(m_commandLine.server); // handed over whole to an instance that runs
            connect(&m_instance, &CSingleInstance::commandLineReceived, this, &CQbexApp::OnCommandLine,
                    Qt::UniqueConnection);
            return true;
        case CSingleInstance::Role::handedOver:
            m_bHandedOver = true;
            TellWithoutUser(QbexFormatId(IDS_TERM_HANDED_OVER, m_strDataFolder), MessageIcon::information);
            if (!m_commandLine.wait || WaitForTheRunningInstance())
                return false;
            continue; // that instance is gone: this one runs the queue
        case CSingleInstance::Role::refused:
            break;
        }
        break;
    }
    m_nExitCode = 1;
    m_bStorageFailed = true;
    MessageBox(error.isEmpty() ? QbexFormatId(IDS_INSTANCE_NOT_ANSWERING, m_strDataFolder)
                               : QbexFormatId(IDS_QUEUE_NOT_LOCKED, m_strDataFolder, error),
               MessageIcon::error);
    return false;
}

// True when the wait is over: the running instance answered, or a quit was asked. False
// when that instance ended before its run did, leaving the queue to this start.
bool CQbexApp::WaitForTheRunningInstance()
{
    TellWithoutUser(QbexString(IDS_TERM_WAITING), MessageIcon::information);
    const std::optional<int> answer = m_instance.WaitForAnswer([this] { return !m_bQuitRequested; });
    if (answer || m_bQuitRequested) {
        m_nInstanceAnswer = answer.value_or(-1);
        return true;
    }
    m_bHandedOver = false;
    TellWithoutUser(QbexString(IDS_TERM_TAKING_OVER), MessageIcon::information);
    return false;
}

int CQbexApp::OutcomeStatus() const
{
    if (m_bStorageFailed || m_bLastSaveFailed)
        return exitStorage;
    if (!m_progress.StopReason().isEmpty())
        return exitServer;
    // Paused with files left: to whoever waited, as if the user had pressed Ctrl-C.
    if (m_queue.HasFilesToSend())
        return exitSignalBase + SIGINT;
    return m_queue.FailedCount() > 0 ? exitFilesFailed : exitComplete;
}

// Later starts waiting for this instance hear how its run came out.
void CQbexApp::AnswerWaitingStarts()
{
    if (m_instance.HasWaiting())
        m_instance.AnswerWaiting(OutcomeStatus());
}

// A later start's command line: its files join the queue as a drop on the list does,
// and --server and --upload act as the host box and the start button would.
// A start that waits hears the end of the run its files joined; one that arrives while
// this instance is on its way out is not answered and, seeing it go, runs the queue itself.
void CQbexApp::OnCommandLine(const QStringList& arguments)
{
    const CCommandLine::Options options = CCommandLine::Parse(arguments);
    if (!m_pMainWnd)
        return;
    if (!options.errorText.isEmpty()) {
        m_instance.AnswerWaiting(exitUsage);
        return;
    }
    m_pMainWnd->Activate();
    QString server = options.server;
    TakeCredentials(server);
    if (!server.isEmpty())
        m_pMainWnd->ShowServer(server);
    if (options.limitRate)
        ApplySendRateLimit(*options.limitRate);
    ApplyCommandLine(options);
    if (!IsUploading())
        AnswerWaitingStarts();
}

void CQbexApp::ApplyCommandLine(const CCommandLine::Options& options)
{
    if (options.retryMinutes >= 0)
        m_nRetryMinutes = options.retryMinutes;
    if (options.parallel > 0)
        m_nParallel = options.parallel;
    if (!options.files.isEmpty())
        AddFiles(options.files);
    if (options.upload)
        UploadNowIfRunning();
}

void CQbexApp::UploadNowIfRunning()
{
    if (m_pMainWnd && !m_bQuitRequested)
        m_pMainWnd->UploadNow();
}

void CQbexApp::RunMainWindow()
{
    // This start's files join the queue before the window's automatic start looks for
    // work (a file opened with the program from a file manager is sent at once); --upload
    // follows once the window runs.
    if (!m_commandLine.files.isEmpty())
        AddFiles(m_commandLine.files);
    if (m_commandLine.upload)
        QMetaObject::invokeMethod(this, &CQbexApp::UploadNowIfRunning, Qt::QueuedConnection);
    if (m_bQuitRequested)
        return; // asked while a box about the files was open
    m_pMainWnd = m_ui.CreateMainWindow(*this);
    m_pMainWnd->RunModal();
    m_pMainWnd.reset();
    if (m_pendingException)
        std::rethrow_exception(std::exchange(m_pendingException, nullptr));
}

void CQbexApp::OnUnhandledException(std::exception_ptr error)
{
    if (!m_pendingException)
        m_pendingException = error;
    if (m_pMainWnd)
        m_pMainWnd->EndModal();
}

void CQbexApp::PostQuit()
{
    m_bQuitRequested = true;
    if (IsUploading())
        StopUpload();
    if (m_pMainWnd)
        m_pMainWnd->EndModal();
    else
        m_ui.EndModalDialogs(); // a box of start-up or shutdown
}

void CQbexApp::QuitIfAutoClose()
{
    if (m_config.m_bAutoClose.IsOn())
        QMetaObject::invokeMethod(this, &CQbexApp::PostQuit, Qt::QueuedConnection);
}

MessageResult CQbexApp::MessageBox(const QString& text, MessageIcon icon, MessageButtons buttons)
{
    // After a quit request nobody is waited for: the program is on its way out.
    if (m_bQuitRequested)
        return buttons == MessageButtons::yesNo ? MessageResult::no : MessageResult::ok;
    return m_ui.MessageBox(text, icon, buttons);
}

bool CQbexApp::AskChoice(const QString& text, const QString& first, const QString& second)
{
    return !m_bQuitRequested && m_ui.AskChoice(text, first, second);
}

// ---- Credentials ----

bool CQbexApp::TakeCredentials(QString& address)
{
    CHostCredentials credentials = TakeHostCredentials(address);
    if (credentials.IsEmpty())
        return false;
    m_credentials.Give(address, std::move(credentials));
    return true;
}

void CQbexApp::TakeCredentialsOutOfSettings()
{
    const auto take = [this](QString& host) {
        const bool taken = TakeCredentials(host);
        if (taken)
            theLogger.Log(levelWarning, IDS_LOG_PASSWORD_LEFT_SETTINGS, host);
        return taken;
    };
    QString current = m_config.m_serverHostname.GetText();
    QString known = m_config.m_hostnameList.GetText();
    const bool fromCurrent = take(current);
    const bool fromKnown = TakeCredentialsOutOfList(known, take);
    if (fromCurrent)
        m_config.m_serverHostname.SetText(current);
    if (fromKnown)
        m_config.m_hostnameList.SetText(known);
    if (fromCurrent || fromKnown)
        m_config.Save();
}

// After a quit request nobody is asked, as with message boxes.
bool CQbexApp::AskCredentials(CCredentialsPrompt& prompt)
{
    return !m_bQuitRequested && m_ui.AskCredentials(prompt);
}

// ---- Upload control ----

// Whichever face passes an address, a user name and password in it go to the credentials
// and never travel on in the address, where the log and the messages would show them.
void CQbexApp::StartUpload(const QString& host)
{
    QString base = host;
    TakeCredentials(base);
    CRetryPolicy retry = m_transfers.RetryPolicy();
    retry.SetLimit(qint64(RetryMinutes()) * 60 * 1000);
    if (!IsUploading())
        m_transfers.SetTransferCount(FilesAtOnce());
    m_transfers.SetRetryPolicy(retry);
    m_progress.BeginRun();
    m_transfers.StartUpload(base, QString::fromLatin1(ScriptPath));
}

// The run's wait is over: when it goes on, files added while it waited find the free
// transfers (once the transfer whose state changed has done so).
void CQbexApp::OnRetryOver()
{
    m_progress.EndRetryWait();
    QMetaObject::invokeMethod(this, [this] { m_transfers.TakeNewFiles(); }, Qt::QueuedConnection);
}

void CQbexApp::CheckAvailability(const QString& host)
{
    QString base = host;
    TakeCredentials(base);
    // The known servers' list keeps the address without a user name and password.
    m_strCheckedHost = base;
    m_transfers.RequestServerInfo(base, QString::fromLatin1(ScriptPath));
}

void CQbexApp::StopUpload()
{
    m_transfers.Stop();
}

int CQbexApp::RetryMinutes() const
{
    return m_nRetryMinutes >= 0 ? m_nRetryMinutes : m_config.KeepTryingMinutes();
}

int CQbexApp::FilesAtOnce() const
{
    return m_nParallel > 0 ? m_nParallel : m_config.FilesAtOnce();
}

// ---- What the system tells ----

void CQbexApp::SetSystemServices(std::unique_ptr<INetworkState> network, std::unique_ptr<ISleepGuard> sleep)
{
    if (m_sleep)
        m_sleep->Release();
    m_network = std::move(network);
    m_sleep = std::move(sleep);
    m_bSystemGiven = true;
    m_network->SetListener([this](bool online) { OnNetworkChanged(online); });
    m_sleep->SetListener([this](bool sleeping) { OnSleepChanged(sleeping); });
    m_transfers.SetOnline(m_network->IsOnline());
    if (IsUploading())
        TakeSleepLock();
}

void CQbexApp::OnNetworkChanged(bool online)
{
    theLogger.Log(levelInfo, online ? IDS_LOG_NETWORK_BACK : IDS_LOG_NETWORK_GONE);
    m_transfers.SetOnline(online);
}

// Before a suspend the run lets go of the link, its queue is on disk, and only then may
// the computer sleep; after it, the run goes on by itself, by the way a retry takes.
void CQbexApp::OnSleepChanged(bool sleeping)
{
    if (sleeping) {
        theLogger.Log(levelInfo, IDS_LOG_SLEEP_COMING);
        m_transfers.HoldForSleep();
        m_queue.Saver().SaveIfPending();
        m_queue.Saver().WaitUntilWritten();
        m_sleep->Release();
        return;
    }
    theLogger.Log(levelInfo, IDS_LOG_SLEEP_OVER);
    if (IsUploading())
        TakeSleepLock();
    m_transfers.ResumeAfterSleep();
}

void CQbexApp::TakeSleepLock()
{
    m_sleep->Take(m_config.m_bKeepAwake.IsOn() ? ISleepGuard::Mode::block : ISleepGuard::Mode::delay);
}

void CQbexApp::SetUploading(bool uploading)
{
    if (uploading)
        TakeSleepLock();
    else
        m_sleep->Release();
    // A run that ends has its last counts written at once.
    if (!uploading)
        m_queue.Saver().SaveIfPending();
    // A run that stopped on an error was shown as ended before its message box.
    if (std::exchange(m_bRunEndShown, false) && !uploading)
        return;
    m_progress.SetUploading(uploading);
    Q_EMIT uploadingChanged(uploading);
    if (!uploading)
        AnswerWaitingStarts();
}

// The controller reports an error before the run ends. Every face shows the run as
// stopped before the message box appears and waits, not "Pause" and a rate over the
// box that says it failed.
void CQbexApp::ShowRunStopped()
{
    if (!IsUploading() || m_bRunEndShown)
        return;
    m_bRunEndShown = true;
    m_progress.NoteStoppedByError();
    m_progress.SetUploading(false);
    Q_EMIT uploadingChanged(false);
}

void CQbexApp::OnServerInfo(const CResponse& response)
{
    const CAssociativeArray& fields = response.m_fields;
    Q_EMIT serverAnswered(m_strCheckedHost);
    MessageBox(QbexFormatId(IDS_SERVER_INFO, fields.Get(QStringLiteral("server_name")),
                            fields.Get(QStringLiteral("protocol_version"))),
               MessageIcon::information);
}

void CQbexApp::OnServerError(const CResponse& response)
{
    const CAssociativeArray& fields = response.m_fields;
    QString message;
    if (fields.IsEmpty()) {
        NoteWhereTheRunStopped(QbexString(IDS_SERVER_NO_FIELDS));
        ShowRunStopped();
        MessageBox(QbexString(IDS_SERVER_NO_FIELDS), MessageIcon::error);
    } else if (fields.Lookup(QStringLiteral("message"), message)) {
        theLogger.Log(levelError, IDS_LOG_NAVIGATE_REASON, message);
        NoteWhereTheRunStopped(QbexFormatId(IDS_NOTE_SERVER_ERROR, message));
        ShowRunStopped();
        MessageBox(QbexFormatId(IDS_SERVER_ERROR, message), MessageIcon::error);
    } else {
        QStringList lines;
        for (const auto& [name, value] : fields.Items())
            lines << name + QLatin1String(": ") + value;
        // The message's first line; the fields themselves are too long for a column.
        NoteWhereTheRunStopped(QbexString(IDS_SERVER_UNRECOGNIZED).section(QLatin1Char('\n'), 0, 0));
        ShowRunStopped();
        MessageBox(QbexFormatId(IDS_SERVER_UNRECOGNIZED, lines.join(QLatin1Char('\n'))), MessageIcon::error);
    }
}

// The design's message names a code; the line below it says in words what happened.
void CQbexApp::OnNavigationError(const QString& address, qint32 statusCode, const QString& reason)
{
    // A redirect may have led to an address with a password in it.
    const QString url = WithoutCredentials(address);
    QString text = QbexFormatId(IDS_NAVIGATION_ERROR, statusCode, url);
    if (!reason.isEmpty())
        text += QLatin1String("\n\n") + QbexFormatId(IDS_NAVIGATION_REASON, reason);
    NoteWhereTheRunStopped(
        QbexFormatId(IDS_NOTE_NAVIGATION_ERROR, statusCode, reason.isEmpty() ? url : reason));
    ShowRunStopped();
    MessageBox(text, MessageIcon::error);
}

// The file a run stopped at tells why in the list, where the user looks for it, until
// it is sent again; the message box tells once. The run's figures keep it as the run's
// failure.
void CQbexApp::NoteWhereTheRunStopped(const QString& note)
{
    m_progress.NoteRunStopped(note);
    if (const CFileDescriptor* file = m_transfers.FileOfTheFailure(); file && IsUploading())
        m_queue.SetFileNote(file, note);
}

// ---- Menu commands ----

void CQbexApp::OnSettings()
{
    if (IsUploading())
        return; // the flags never change in the middle of an upload
    CSettingsFlags flags;
    flags.m_checkRemoveSuccessful = m_config.m_bRemoveSuccessful.m_number;
    flags.m_checkAutoStart = m_config.m_bAutoStart.m_number;
    flags.m_checkAutoAdjust = m_config.m_bAutoAdjustBlockSize.m_number;
    flags.m_checkAutoClose = m_config.m_bAutoClose.m_number;
    flags.m_checkKeepTrying = m_config.m_bKeepTrying.m_number;
    flags.m_nKeepTryingMinutes = m_config.m_nKeepTryingMinutes.m_number;
    flags.m_checkKeepAwake = m_config.m_bKeepAwake.m_number;
    flags.m_bandwidthLimit = m_config.m_bandwidthLimit.GetText();
    flags.m_nFilesAtOnce = m_config.FilesAtOnce();
    if (!m_ui.RunSettingsDialog(flags))
        return;
    m_config.m_bKeepTrying.SetNumber(flags.m_checkKeepTrying);
    m_config.m_nKeepTryingMinutes.SetNumber(flags.m_nKeepTryingMinutes);
    m_config.m_bKeepAwake.SetNumber(flags.m_checkKeepAwake);
    m_config.m_bRemoveSuccessful.SetNumber(flags.m_checkRemoveSuccessful);
    m_config.m_bAutoStart.SetNumber(flags.m_checkAutoStart);
    m_config.m_bAutoAdjustBlockSize.SetNumber(flags.m_checkAutoAdjust);
    m_config.m_bAutoClose.SetNumber(flags.m_checkAutoClose);
    // Left as it was unless changed, so that a value the dialog cannot show stays put.
    if (flags.m_nFilesAtOnce != m_config.FilesAtOnce())
        m_config.m_nFilesAtOnce.SetNumber(flags.m_nFilesAtOnce);
    if (flags.m_bandwidthLimit != m_config.m_bandwidthLimit.GetText()) {
        m_config.m_bandwidthLimit.SetText(flags.m_bandwidthLimit);
        ApplySendRateLimit(CRateLimit::Parse(flags.m_bandwidthLimit).value_or(0));
    }
    m_config.Save();
}

// ---- The send rate limit ----

void CQbexApp::OnBandwidthLimit()
{
    QString text = CRateLimit::Text(m_nSendRateLimit);
    if (!m_ui.AskSendRateLimit(text))
        return;
    if (const std::optional<quint64> rate = CRateLimit::Parse(text))
        SetSendRateLimit(*rate);
}

void CQbexApp::SetSendRateLimit(quint64 bytesPerSecond)
{
    ApplySendRateLimit(bytesPerSecond);
    m_config.m_bandwidthLimit.SetText(CRateLimit::Text(bytesPerSecond));
    m_config.Save();
}

// A lower limit also reaches the block under way, which may have been sized for a far
// faster rate.
void CQbexApp::ApplySendRateLimit(quint64 bytesPerSecond)
{
    const quint64 previous = std::exchange(m_nSendRateLimit, bytesPerSecond);
    m_transfers.ApplySendRateLimit();
    // Only a change is news: a run without a limit logs what it always did.
    if (bytesPerSecond != previous)
        theLogger.Log(levelInfo, IDS_LOG_RATE_LIMIT, bytesPerSecond);
    if (bytesPerSecond != 0 && (previous == 0 || bytesPerSecond < previous))
        m_transfers.SendRateLimitLowered();
}

void CQbexApp::OnAppAbout()
{
    m_ui.RunAboutDialog();
}

void CQbexApp::OnOnlineHelp(const QString& server)
{
    // The path the servers serve their help at, from the string table's address.
    const QString path = QUrl(QbexString(IDS_HELP_URL)).path();
    QString address = server.isEmpty() ? QString() : server + path;
    if (address.isEmpty()) {
        const QString file = InstalledHelpFile();
        if (file.isEmpty()) {
            MessageBox(
                QbexString(IDS_HELP_FAILED) + QLatin1String("\n\n") +
                    QbexFormatId(IDS_HELP_FILE_MISSING, QFileInfo(path).completeBaseName() + HelpSuffix),
                MessageIcon::error);
            return;
        }
        address = QUrl::fromLocalFile(file).toString();
    }
    if (!m_ui.OpenUrl(address))
        MessageBox(QbexString(IDS_HELP_FAILED), MessageIcon::error);
}

// Where an installation puts it (share/qbex), and beside the program in a build.
QString CQbexApp::InstalledHelpFile()
{
    const QString name = QLatin1String("qbex_help") + HelpSuffix;
    QString found =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QLatin1String("qbex/") + name);
    if (!found.isEmpty() || !QCoreApplication::instance())
        return found;
    const QString programFolder = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {programFolder + QLatin1String("/../share/qbex/") + name,
                                     programFolder + QLatin1String("/help/") + name}) {
        if (QFileInfo::exists(candidate))
            return QFileInfo(candidate).canonicalFilePath();
    }
    return QString();
}

// ---- Saving the queue ----

// A save that fails leaves the previous queue file whole, but the progress since then
// is not on disk: a restart would send those files again. The user hears of each kind of
// failure once; every later save moment tries again.
void CQbexApp::ReportSaveFailure(const QString& error)
{
    m_strLastSaveError = error;
    m_bLastSaveFailed = true;
    if (m_bClosing || m_reportedSaveErrors.contains(error))
        return;
    m_reportedSaveErrors.insert(error);
    // Never from inside the change that caused the save: a message box runs events, and
    // the controller or an add of files may be half-way through their work.
    QMetaObject::invokeMethod(
        this, [this, error] { MessageBox(QbexFormatId(IDS_SAVE_FAILED, error), MessageIcon::error); },
        Qt::QueuedConnection);
}

// Closing with changes that cannot be saved: the user may free space and try again, or
// close anyway. Nobody is asked when the quit came from a signal or the automatic close;
// the exit status tells.
void CQbexApp::SaveQueueAtExit()
{
    m_bClosing = true;
    while (!m_queue.SaveQueue()) {
        if (!m_ui.HasUser() ||
            MessageBox(QbexFormatId(IDS_SAVE_FAILED_AT_EXIT, m_strLastSaveError), MessageIcon::question,
                       MessageButtons::yesNo) != MessageResult::yes) {
            m_nExitCode = 1;
            m_bStorageFailed = true;
            TellWithoutUser(QbexFormatId(IDS_TERM_SAVE_FAILED, m_strLastSaveError), MessageIcon::error);
            return;
        }
    }
}

void CQbexApp::SaveSettingsAtExit()
{
    if (m_config.Save())
        return;
    m_bStorageFailed = true;
    TellWithoutUser(QbexString(IDS_TERM_SETTINGS_NOT_SAVED), MessageIcon::error);
}
