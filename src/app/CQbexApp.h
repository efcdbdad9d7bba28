#pragma once

#include "app/CCommandLine.h"
#include "app/CCredentialsKeeper.h"
#include "app/CFileAdder.h"
#include "app/CRunProgress.h"
#include "app/CSingleInstance.h"
#include "app/CTransferScheduler.h"
#include "app/IAppUi.h"
#include "config/CConfigData.h"
#include "protocol/CControllerLayer.h"
#include "protocol/IUploadHost.h"
#include "queue/CUploadQueue.h"
#include "system/CSystemServices.h"
#include "system/INetworkState.h"
#include "system/ISleepGuard.h"
#include "transport/CInternetLayer.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <exception>
#include <memory>

class IMainWindow;
class IWebBrowser;

// The application object: builds the parts and wires them together (the queue, the
// request channel and the upload controller), runs start-up and shutdown, carries out
// the commands of the window and its menu, and turns the controller's reports into
// message boxes. It keeps no queue data of its own: the queue model does.
class CQbexApp final : public QObject, public IUploadHost
{
    Q_OBJECT

public:
    static constexpr const char* ScriptPath = "/intranet/documents/zem_handle.php";

    // browser: the component requests go through; null builds the real HTTP one.
    // dataFolder: where queue.dat and applog.txt live; empty resolves the usual place.
    CQbexApp(IAppUi& ui, std::unique_ptr<IWebBrowser> browser = {}, const QString& dataFolder = QString());
    ~CQbexApp() override;
    Q_DISABLE_COPY_MOVE(CQbexApp)

    // Start-up, the modal run of the main window and shutdown. Always false.
    bool InitInstance();
    // What the process returns: 0, or 1 when the queue could not be saved at the end or
    // the program could not run on its data folder.
    [[nodiscard]] int ExitCode() const { return m_nExitCode; }
    // How the queue's upload came out, as a run without a window ends with it (an
    // ExitStatus, signals aside): whether the queue or the settings could not be read or
    // written, the run was stopped by its server or left files unsent, or files failed.
    [[nodiscard]] int OutcomeStatus() const;
    // This start handed its command line to the instance running on the data folder.
    [[nodiscard]] bool WasHandedOver() const { return m_bHandedOver; }
    // The running instance's answer when this start waited for it (--wait); -1 when none came.
    [[nodiscard]] int AnswerOfTheRunningInstance() const { return m_nInstanceAnswer; }
    [[nodiscard]] bool IsQuitRequested() const { return m_bQuitRequested; }

    // The settings; the window's dialogs and the host box edit them.
    [[nodiscard]] CConfigData& Config() { return m_config; }
    [[nodiscard]] const CConfigData& Config() const { return m_config; }
    // Where queue.dat and applog.txt live.
    [[nodiscard]] const QString& DataFolder() const { return m_strDataFolder; }
    [[nodiscard]] const QString& QueueFile() const { return m_strQueueFile; }
    [[nodiscard]] CUploadQueue& Queue() { return m_queue; }
    [[nodiscard]] const CUploadQueue& Queue() const { return m_queue; }
    // A run is on: sending, or waiting to try again.
    [[nodiscard]] bool IsUploading() const { return m_transfers.IsInRun(); }
    [[nodiscard]] IMainWindow* MainWindow() const { return m_pMainWnd.get(); }
    // What the system tells the program: start-up takes the system's own unless these
    // were given first (tests give their own).
    void SetSystemServices(std::unique_ptr<INetworkState> network, std::unique_ptr<ISleepGuard> sleep);
    // How long a run keeps trying after a failure, in minutes: --retry, else the settings.
    [[nodiscard]] int RetryMinutes() const;
    // How many files a run sends at once: --parallel, else the settings.
    [[nodiscard]] int FilesAtOnce() const;
    // The server given on the command line for this run, normalised, without a user name
    // and password; empty when none.
    [[nodiscard]] QString ServerForThisRun() const { return m_commandLine.server; }
    // Takes a user name and password typed with an address out of it: they answer the
    // server's demand for credentials and go to the keyring, never to the settings or the
    // screen. True when the address held some.
    bool TakeCredentials(QString& address);

    // ---- Commands of the window
    // Queues files and whole folders in list order, leaving out paths already queued;
    // reports duplicates and unreadable files, then saves the queue.
    void AddFiles(const QStringList& paths) { m_adder.AddFiles(paths); }
    void StartUpload(const QString& host);
    // Pauses the run: the request on its way is answered first.
    void StopUpload();
    void CheckAvailability(const QString& host);
    // The figures of the run, for every face that shows its progress.
    [[nodiscard]] const CRunProgress& Progress() const { return m_progress; }
    [[nodiscard]] CRunProgress& Progress() { return m_progress; }
    void OnSettings();
    // The menu's Bandwidth Limit: a new limit, also during a run.
    void OnBandwidthLimit();
    void OnAppAbout();
    // The help page of server (a normalised address), which serves it; with no usable
    // server, the copy installed with the program.
    void OnOnlineHelp(const QString& server = QString());
    // The installed copy of the help page; empty when there is none.
    [[nodiscard]] static QString InstalledHelpFile();
    // Opens an address with the desktop (a folder in the file manager); false when that
    // cannot be started.
    bool OpenUrl(const QString& url) { return m_ui.OpenUrl(url); }

    // The one way to show a message box.
    MessageResult MessageBox(const QString& text, MessageIcon icon,
                             MessageButtons buttons = MessageButtons::ok);

    // The one way to ask a question with named answers; false after a quit request.
    bool AskChoice(const QString& text, const QString& first, const QString& second);

    // Ends the modal run in order, as the quit message does (also on SIGTERM, SIGINT
    // and SIGHUP): a running upload is paused first.
    void PostQuit();

    // An exception escaped an event handler: end the modal run and let the start-up
    // guard deal with it.
    void OnUnhandledException(std::exception_ptr error);

    // ---- IUploadHost
    void SetUploading(bool uploading) override;
    void QuitIfAutoClose() override;
    void OnServerInfo(const CResponse& response) override;
    void OnServerError(const CResponse& response) override;
    void OnNavigationError(const QString& url, qint32 statusCode, const QString& reason) override;
    void OnRetryWaiting(const CRetryWait& wait) override { m_progress.SetRetryWait(wait); }
    void OnRetryOver() override;
    [[nodiscard]] bool IsAutoAdjustBlockSize() const override { return m_config.IsAutoAdjustBlockSize(); }
    // The most bytes a second the upload sends, 0 for no limit: --limit-rate, or else the
    // setting "Bandwidth limit".
    [[nodiscard]] quint64 SendRateLimit() const override { return m_nSendRateLimit; }
    // A new limit from the window: at once, also for the block under way, and kept in the
    // settings.
    void SetSendRateLimit(quint64 bytesPerSecond);

    // The first transfer's controller and connection: a run of one file at a time is theirs.
    [[nodiscard]] CControllerLayer& Controller() { return m_transfers.First(); }
    [[nodiscard]] CInternetLayer& Transport() { return m_transport; }
    [[nodiscard]] CTransferScheduler& Transfers() { return m_transfers; }
    [[nodiscard]] const CTransferScheduler& Transfers() const { return m_transfers; }

Q_SIGNALS:
    // A run began or ended.
    void uploadingChanged(bool uploading);
    // The server asked for its availability answered; host as it was asked.
    void serverAnswered(const QString& host);

private:
    bool ClaimInstance();
    // An address in the settings that holds a password loses it (to the credentials), and
    // the settings file is written again at once.
    void TakeCredentialsOutOfSettings();
    [[nodiscard]] bool AskCredentials(CCredentialsPrompt& prompt);
    [[nodiscard]] bool WaitForTheRunningInstance();
    void TellWithoutUser(const QString& text, MessageIcon icon);
    void LoadSettingsAndQueue();
    void SaveSettingsAtExit();
    void ApplySendRateLimit(quint64 bytesPerSecond);
    void AnswerWaitingStarts();
    void OnCommandLine(const QStringList& arguments);
    void ApplyCommandLine(const CCommandLine::Options& options);
    // As the start button does, once the window runs.
    void UploadNowIfRunning();
    void ReportSaveFailure(const QString& error);
    void NoteWhereTheRunStopped(const QString& note);
    void ShowRunStopped();
    void SaveQueueAtExit();
    void RunMainWindow();
    void OnNetworkChanged(bool online);
    void OnSleepChanged(bool sleeping);
    void TakeSleepLock();
    [[nodiscard]] static QString ResolveDataFolder();

    CConfigData m_config;
    QString m_strDataFolder;
    QString m_strQueueFile;
    IAppUi& m_ui;
    CUploadQueue m_queue;
    CRunProgress m_progress;
    CSystemServices m_services;
    CCredentialsKeeper m_credentials; // before the browser, which asks it
    CInternetLayer m_transport;
    CTransferScheduler m_transfers;
    CFileAdder m_adder;
    std::unique_ptr<INetworkState> m_network;
    std::unique_ptr<ISleepGuard> m_sleep;
    bool m_bSystemGiven = false;
    int m_nRetryMinutes = -1; // --retry of this or a later start; -1: the settings'
    int m_nParallel = 0;      // --parallel of this or a later start; 0: the settings'

    CSingleInstance m_instance;
    std::unique_ptr<IMainWindow> m_pMainWnd;
    std::exception_ptr m_pendingException;
    CCommandLine::Options m_commandLine; // of this process's start
    bool m_bQuitRequested = false;
    bool m_bClosing = false;
    bool m_bRunEndShown = false; // the run's end was told before the controller's news
    int m_nExitCode = 0;
    quint64 m_nSendRateLimit = 0;
    bool m_bStorageFailed = false; // the queue or the settings could not be read or written
    bool m_bHandedOver = false;
    int m_nInstanceAnswer = -1;
    QString m_strLastSaveError;
    QString m_strCheckedHost;           // the server last asked for its availability
    bool m_bLastSaveFailed = false;     // until a save works again
    QSet<QString> m_reportedSaveErrors; // told to the user since the last save that worked
};

// The one application object of the process, set while it exists.
extern CQbexApp* theApp;
