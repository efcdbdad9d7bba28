#pragma once

#include "app/IMainWindow.h"
#include "ui/CHostPanel.h"
#include "ui/CSystemImageList.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QTimer>

#include <memory>

class CDropListView;
class CFileDescriptor;
class CFileListModel;
class CFileSortModel;
class CIconAboveButton;
class CMainMenu;
class CProgressPanel;
class CQbexApp;
class CQueueRemover;
class CRunIndicator;
class CSelectionSync;
class CTemplateLayout;
class IDesktopNotifier;
class QGroupBox;
class QLabel;
class QVBoxLayout;
class QPushButton;

// The main window: the server's host name, the queue as a list with the buttons that
// edit it, the progress of an upload and the start button. It composes those parts and
// runs the commands of its buttons and menus. It keeps no queue data: its commands go
// to the application object and the queue, and it follows the queue's signals and the
// run's start and end. Widgets carry object names after what they are
// ("addFilesButton", "fileList", ...).
class CQbexDlg final : public QDialog, public IMainWindow
{
    Q_OBJECT

public:
    explicit CQbexDlg(CQbexApp& app, QWidget* parent = nullptr);
    ~CQbexDlg() override;
    Q_DISABLE_COPY_MOVE(CQbexDlg)

    // Icons, columns, the host names, the first refresh, the periodic save and the
    // automatic start, in that order. Runs once, before the window is first shown.
    void OnInitDialog();

    // The caption, the progress and the buttons as the queue and the run are now.
    void RefreshWindow();
    int RunModal() override;
    // Ends the modal run, and first every popup, message box and dialog above the
    // window, whose loops would keep it waiting.
    void EndModal() override;
    void Activate() override;
    void ShowServer(const QString& host) override;
    void UploadNow() override;

    // Where the end of a run and its progress are told to the desktop; the D-Bus
    // services unless a test puts another in.
    void SetDesktopNotifier(std::unique_ptr<IDesktopNotifier> notifier);

    static constexpr qint64 RefreshIntervalMilliseconds = 100;

protected:
    void showEvent(QShowEvent* event) override;

public Q_SLOTS:
    // Every close request (Esc, the close button, Exit) during an upload asks first
    // whether to pause it and quit, or to keep uploading with the window open.
    void reject() override;

private:
    void CreateControls(QWidget& client);
    void CreateStatusLine(QVBoxLayout& root);
    void DescribeButtons();
    void FollowGrowth(QWidget& client);
    void RestoreGeometry();
    void SaveGeometry() const;
    void CreateQueueControls(const CTemplateLayout& layout);
    void CreateStartButton(const CTemplateLayout& layout);
    void SetUpFileList();
    void ConnectButtons();
    void ConnectMenu();

    void OnUploadingChanged(bool uploading);
    void UpdateProgress();
    // The queue's caption and the buttons.
    void ShowQueue();
    void ShowProgressThrottled();
    void ShowStartIcon(const QIcon& icon);
    void UpdateButtons();
    void UpdateStartButton();
    void UpdateActions();
    void FollowCurrentFile();
    void ShowOrderHint();

    bool CheckHost(QString& host, CHostPanel::Keep keep = CHostPanel::Keep::now);
    void OnCheckAvailability();
    void OnAddFiles();
    void OnAddFolder();
    void OnOnlineHelp();
    void OnStart();
    [[nodiscard]] bool RetryInsteadOfNothing();
    void OnRetryFailed(bool selectionOnly);
    void OnListContextMenu(const QPoint& position);
    void OnOpenContainingFolder();
    void OnRowsDropped(int row);

    CQbexApp& m_app;
    CSystemImageList m_systemImages;
    std::unique_ptr<CMainMenu> m_menu;
    std::unique_ptr<CHostPanel> m_hostPanel;
    std::unique_ptr<CProgressPanel> m_progressPanel;
    std::unique_ptr<CFileListModel> m_fileListModel;
    std::unique_ptr<CFileSortModel> m_fileSortModel; // what the list shows; after the rows it sorts
    std::unique_ptr<CSelectionSync> m_selectionSync;
    std::unique_ptr<CQueueRemover> m_remover;
    std::unique_ptr<CRunIndicator> m_runIndicator;

    QGroupBox* m_queueGroup = nullptr;
    CDropListView* m_fileList = nullptr;
    QPushButton* m_addFilesButton = nullptr;
    QPushButton* m_moveUpButton = nullptr;
    QPushButton* m_moveDownButton = nullptr;
    QPushButton* m_clearSelectedButton = nullptr;
    QPushButton* m_clearSuccessfulButton = nullptr;
    QPushButton* m_clearAllButton = nullptr;
    CIconAboveButton* m_startButton = nullptr;
    QLabel* m_statusLine = nullptr;

    // The file the list last brought into view, and whether the user still watches it.
    const CFileDescriptor* m_followedFile = nullptr;
    bool m_following = true;

    QHash<int, QString> m_startCaptions; // by string id, with their mnemonics
    QIcon m_pauseIcon;
    QIcon m_startIcon;
    QTimer m_progressTimer;        // a progress refresh that waits for its turn
    QTimer m_retryCountdown;       // while a run waits to try again: the seconds count down
    QElapsedTimer m_progressClock; // since the progress was last shown
    bool m_bQueueShown = false;    // the caption and the buttons show the queue as it is
    bool m_initialised = false;
    bool m_wasShown = false;  // the window was on screen: its size and place are the user's
    bool m_uploading = false; // as the last news of the run said
};
