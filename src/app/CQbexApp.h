#pragma once

#include "app/CSingleInstance.h"
#include "app/IAppUi.h"
#include "config/CConfigData.h"
#include "protocol/CControllerLayer.h"
#include "protocol/IUploadHost.h"
#include "transport/CInternetLayer.h"
#include "queue/CFileDescriptor.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <exception>
#include <list>
#include <memory>
#include <vector>

class IMainWindow;
class IWebBrowser;

// The application object: owns the queue, the settings and the upload controller,
// runs start-up and shutdown, and turns the controller's reports into queue changes
// and message boxes. The main window reaches everything through it.
class CQbexApp final : public QObject, public IUploadHost
{
    Q_OBJECT

public:
    using Queue = std::list<std::unique_ptr<CFileDescriptor>>;
    using POSITION = Queue::const_iterator;

    static constexpr const char* ScriptPath = "/intranet/documents/zem_handle.php";
    // During a run the queue file is written at most this often: every block changes the
    // counts, and rewriting a long queue for each would cost more than the upload.
    static constexpr int CoalescedSaveMs = 250;
    // Folders with this many files or more are added only after the user agrees.
    static constexpr int FolderQuestionThreshold = 16;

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
    [[nodiscard]] bool IsQuitRequested() const { return m_bQuitRequested; }

    // The queue
    [[nodiscard]] const Queue& GetQueue() const { return m_queue; }
    [[nodiscard]] POSITION PositionOf(const CFileDescriptor* file) const;
    [[nodiscard]] bool IsInQueue(const CFileDescriptor* file) const { return m_index.contains(file); }
    // Queues files and whole folders in list order, leaving out paths already queued;
    // reports duplicates and unreadable files, then saves and shows the queue.
    void AddFiles(const QStringList& paths);
    // Appends every file below folder, at any depth, depth first.
    void CollectFolderFiles(const QString& folder, QStringList& out);
    [[nodiscard]] CFileDescriptor* FindFileByPath(const QString& path) const;
    void RemoveFiles(const std::vector<POSITION>& positions);
    void RemoveSuccessful();
    bool SetFileSelected(CFileDescriptor* file, bool selected);
    [[nodiscard]] bool CanMoveUp() const;
    [[nodiscard]] bool CanMoveDown() const;
    void MoveSelectedUp();
    void MoveSelectedDown();
    [[nodiscard]] bool HasPartialFiles() const;
    [[nodiscard]] bool HasCompletedFiles() const;
    void RecalculateTotals();
    void LoadQueue();
    // Writes the queue file; on failure logs it and tells the user, once per kind of
    // failure until a save works again. False when it failed.
    bool SaveQueue();

    // IUploadHost
    CFileDescriptor* NextFileToUpload() override;
    void UpdateFileState(CFileDescriptor* file) override;
    void OnFileError(CFileDescriptor* file, const QString& text) override;
    void SetUploading(bool uploading) override;
    void StopUpload() override;
    void QuitIfAutoClose() override;
    void OnServerInfo(const CResponse& response) override;
    void OnServerError(const CResponse& response) override;
    void OnNavigationError(const QString& url, qint32 statusCode, const QString& reason) override;
    [[nodiscard]] bool IsAutoAdjustBlockSize() const override { return m_config.IsAutoAdjustBlockSize(); }

    // Upload commands of the main window
    void StartUpload(const QString& host);
    void CheckAvailability(const QString& host);
    [[nodiscard]] quint64 ElapsedMilliseconds() const;

    // Menu commands routed to the application object
    void OnSettings();
    void OnAppAbout();
    void OnOnlineHelp();

    // The one way to show a message box.
    MessageResult MessageBox(const QString& text, MessageIcon icon, MessageButtons buttons = MessageButtons::ok);

    // Ends the modal run in order, as the quit message does (also on SIGTERM, SIGINT
    // and SIGHUP): a running upload is paused first.
    void PostQuit();

    // An exception escaped an event handler: end the modal run and let the start-up
    // guard deal with it.
    void OnUnhandledException(std::exception_ptr error);

    [[nodiscard]] IAppUi& Ui() const { return m_ui; }
    [[nodiscard]] IMainWindow* MainWindow() const { return m_pMainWnd.get(); }

    bool m_bUploading = false;
    quint64 m_nTotalUploaded = 0;
    quint64 m_nTotalSize = 0;
    CFileDescriptor* m_pCurrentFile = nullptr;
    QString m_strDataFolder;
    QString m_strQueueFile;
    CConfigData m_config;
    quint64 m_nRunStartUploaded = 0;
    qint64 m_tRunStart = 0;
    quint64 m_nRunStartSize = 0;
    quint64 m_nRunUploaded = 0;

Q_SIGNALS:
    // Fine-grained news for views; RefreshWindow still follows every change.
    void queueReset();                           // the whole queue was replaced
    void filesAppended();                        // entries were added at the tail
    void fileRemoving(const CFileDescriptor* file); // still in the queue, deleted right after
    void queueReordered();                       // same entries, new order
    void fileChanged(const CFileDescriptor* file);  // counts, state or info of one entry

private:
    bool ClaimInstance();
    void OnCommandLine(const QStringList& arguments);
    void ReportSaveFailure(const QString& error);
    void SaveQueueAtExit();
    void Refresh();
    void RunMainWindow();
    void DeleteEntry(Queue::const_iterator position);
    void AccountFile(CFileDescriptor* file);
    void SaveQueueSoon();
    class CAddSession;
    void AddPaths(const QStringList& paths);
    bool AddPath(const QString& path, QStringList& errors);
    [[nodiscard]] bool IsQueued(const QString& path) const;
    void AddFile(const QString& path);
    void AddFolder(const QString& folder);
    void ReportDuplicates(int duplicates, qsizetype pathCount);
    void ReportFileErrors(const QStringList& errors);
    void ShowAppended();
    void KeepResponsive();
    [[nodiscard]] static QString ResolveDataFolder();

    IAppUi& m_ui;
    Queue m_queue;
    QHash<const CFileDescriptor*, Queue::const_iterator> m_index;
    std::unique_ptr<IMainWindow> m_pMainWnd;
    CInternetLayer m_transport;
    CControllerLayer m_controller;
    std::exception_ptr m_pendingException;
    QTimer m_saveTimer;
    CAddSession* m_pAddSession = nullptr; // the outermost AddFiles still running, if any
    CSingleInstance m_instance;
    bool m_bQuitRequested = false;
    bool m_bClosing = false;
    int m_nExitCode = 0;
    QString m_strLastSaveError;
    QSet<QString> m_reportedSaveErrors; // told to the user since the last save that worked

public:
    [[nodiscard]] CControllerLayer& Controller() { return m_controller; }
    [[nodiscard]] CInternetLayer& Transport() { return m_transport; }
};

// The one application object of the process, set while it exists.
extern CQbexApp* theApp;
