#pragma once

#include "app/IMainWindow.h"
#include "ui/CHostSelector.h"
#include "ui/CMnemonics.h"
#include "ui/CSystemImageList.h"

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

class CDropListView;
class CFileDescriptor;
class CFileListModel;
class CIconAboveButton;
class CQbexApp;
class CRunIndicator;
class IDesktopNotifier;
class QAction;
class QComboBox;
class QGroupBox;
class QItemSelection;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;

// The main window: the queue as a list, the buttons that edit it, the server's host
// name, the progress of an upload and the start button. It keeps no queue data: its
// actions go to the application object and the queue, and it follows the queue's
// signals and the run's start and end. Widgets carry object names after what they
// are ("addFilesButton", "fileList", ...).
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
    void EndModal() override;
    void Activate() override;
    void ShowServer(const QString& host) override;
    void UploadNow() override;

    // Checks and normalises the typed host into host; false (after telling the user)
    // when it is no host.
    bool CheckHost(QString& host);
    void SaveHostnameList();
    void EditHostnames();
    // Where the end of a run and its progress are told to the desktop; the D-Bus
    // services unless a test puts another in.
    void SetDesktopNotifier(std::unique_ptr<IDesktopNotifier> notifier);

    static constexpr qint64 RefreshIntervalMilliseconds = 40;

public Q_SLOTS:
    // Every close request (Esc, the close button, Exit) pauses a running upload
    // instead of closing.
    void reject() override;

private:
    void CreateMenu(QMenuBar& menuBar);
    void CreateFileMenu(QMenu& menu);
    void CreateListActions();
    void CreateControls(QWidget& client);
    void CreateHostControls(QWidget& client);
    void CreateQueueControls(QWidget& client);
    void CreateProgressControls(QWidget& client);
    [[nodiscard]] QPushButton* CreateButton(QWidget& client, const char* name, int textId, const char* icon,
                                            const QRect& dlu);
    QLabel* CreateLabel(QWidget& client, int textId, const QRect& dlu, bool centred);
    [[nodiscard]] QLabel* CreateText(QWidget& client, const char* name, const QRect& dlu);
    [[nodiscard]] QProgressBar* CreateProgressBar(QWidget& client, const char* name, const QRect& dlu);
    void Place(QWidget& widget, const QRect& dlu) const;
    [[nodiscard]] QRect FromDialogUnits(const QRect& dlu) const;
    void ConnectControls();
    void DescribeForScreenReaders();
    void SetUpFileList();
    void FillHostnames();

    void OnUploadingChanged(bool uploading);
    void UpdateProgress();
    void ShowProgressThrottled();
    void ShowStartIcon(const QIcon& icon);
    void UpdateButtons();
    void UpdateStartButton();
    void UpdateActions();
    void FollowCurrentFile();
    void ApplySelectionFromQueue();

    void OnCheckAvailability();
    void OnAddFiles();
    void OnClearSelected();
    void OnClearAll();
    void OnStart();
    [[nodiscard]] bool RetryInsteadOfNothing();
    void OnRetryFailed(bool selectionOnly);
    void OnListContextMenu(const QPoint& position);
    void OnOpenContainingFolder();
    void OnManageHostnames();
    void OnHostActivated(int index);
    void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void OnRowsLeaving(const QModelIndex& parent, int first, int last);
    void MarkSelected(const QItemSelection& rows, bool selected);

    CQbexApp& m_app;
    CSystemImageList m_systemImages;
    std::unique_ptr<CFileListModel> m_pFileListModel;

    QPushButton* m_btnCheck = nullptr;
    QPushButton* m_btnAdd = nullptr;
    QPushButton* m_btnClearSelected = nullptr;
    QPushButton* m_btnClearSuccessful = nullptr;
    QPushButton* m_btnClearAll = nullptr;
    CIconAboveButton* m_btnStart = nullptr;
    QPushButton* m_btnUp = nullptr;
    QPushButton* m_btnDown = nullptr;
    QComboBox* m_ctlHostnames = nullptr;
    std::unique_ptr<CHostSelector> m_pHostSelector;
    // The host as the window last read it from the box (at each refresh and check): it
    // is what the manage entry returns to and what is kept when the window goes.
    QString m_strHost;
    CDropListView* m_ctlFileList = nullptr;
    QGroupBox* m_ctlQueueGroup = nullptr;
    QLabel* m_ctlRate = nullptr;
    QLabel* m_ctlRemaining = nullptr;
    QProgressBar* m_ctlFileProgress = nullptr;
    QProgressBar* m_ctlTotalProgress = nullptr;
    QLabel* m_ctlFileProgressText = nullptr;
    QLabel* m_ctlTotalProgressText = nullptr;
    QAction* m_pSettingsAction = nullptr;
    QAction* m_pAddFilesAction = nullptr;
    QAction* m_pUploadAction = nullptr;
    QAction* m_pRetryAction = nullptr;
    // The list's own commands, in its context menu.
    QAction* m_pRetrySelectedAction = nullptr;
    QAction* m_pRemoveAction = nullptr;
    QAction* m_pOpenFolderAction = nullptr;
    QLabel* m_ctlHostLabel = nullptr;
    QLabel* m_ctlRateLabel = nullptr;
    QLabel* m_ctlRemainingLabel = nullptr;
    CMnemonics m_mnemonics;         // Alt keys of the window
    CMnemonics m_fileMenuMnemonics; // keys inside the File menu
    QHash<QString, QString> m_uploadActionTexts; // by the start button's caption
    std::unique_ptr<CRunIndicator> m_pRunIndicator;
    // The file the list last brought into view, and whether the user still watches it.
    const CFileDescriptor* m_pFollowedFile = nullptr;
    bool m_bFollowing = true;

    QIcon m_hPauseIcon;
    QIcon m_hStartIcon;
    QTimer m_progressTimer;      // a progress refresh that waits for its turn
    QElapsedTimer m_progressClock; // since the progress was last shown
    bool m_bInitialised = false;
    bool m_bUploading = false; // as the last news of the run said
    bool m_bApplyingSelection = false;
    bool m_bRowsRemoved = false;
};
