#include "ui/CQbexDlg.h"

#include "app/CQbexApp.h"
#include "queue/CUploadQueue.h"
#include "queue/SizeFormat.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CDesktopNotifier.h"
#include "ui/CDialogUnits.h"
#include "ui/CDropListView.h"
#include "ui/CFileListModel.h"
#include "ui/CHostPanel.h"
#include "ui/CIconAboveButton.h"
#include "ui/CMainMenu.h"
#include "ui/CNestedWindows.h"
#include "ui/CProgressDisplay.h"
#include "ui/CProgressPanel.h"
#include "ui/CRunIndicator.h"
#include "ui/CSelectionSync.h"
#include "ui/CTemplateLayout.h"
#include "ui/MainWindowTemplate.h"
#include "ui/QbexIcons.h"

#include <QAction>
#include <QComboBox> // the host box, in the order of tab stops
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QMenuBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

using namespace MainWindowTemplate;
using Command = CMainMenu::Command;

namespace {

constexpr QSize LargeIcon(32, 32);

QIcon ApplicationIcon()
{
    QIcon icon;
    for (const int extent : {16, 24, 32})
        icon.addPixmap(QbexIcon(QStringLiteral("application")).pixmap(extent, extent));
    for (const int extent : {48, 64, 128, 256})
        icon.addPixmap(QbexIcon(QStringLiteral("application-large")).pixmap(extent, extent));
    return icon;
}

} // namespace

CQbexDlg::CQbexDlg(CQbexApp& app, QWidget* parent)
    : QDialog(parent), m_app(app), m_pauseIcon(QbexIcon(QStringLiteral("pause"))),
      m_startIcon(QbexIcon(QStringLiteral("upload"))), m_progressTimer(this), m_uploading(app.IsUploading())
{
    setWindowTitle(QbexString(TemplateText(Id, 0)));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->setSizeConstraint(QLayout::SetFixedSize);
    auto* menuBar = new QMenuBar(this);
    m_menu = std::make_unique<CMainMenu>(*menuBar);
    root->setMenuBar(menuBar);
    auto* client = new QWidget(this);
    client->setFixedSize(CDialogUnits(font()).Size(450, 210));
    root->addWidget(client);
    CreateControls(*client);
    SetUpFileList();
    m_runIndicator = std::make_unique<CRunIndicator>(*this, m_app, std::make_unique<CDesktopNotifier>());
    ConnectButtons();
    ConnectMenu();
}

CQbexDlg::~CQbexDlg()
{
    if (m_initialised) {
        // A server given on the command line is for that run only.
        const QString& host = m_hostPanel->Host();
        if (m_app.ServerForThisRun().isEmpty() || host != m_app.ServerForThisRun())
            m_app.Config().m_serverHostname.SetText(host);
        m_fileList->SaveColumnWidths();
    }
    m_progressTimer.stop();
    // The model goes before the list does; the list must not hold on to it.
    m_selectionSync.reset();
    m_fileList->setModel(nullptr);
}

// ---- Layout ----

void CQbexDlg::CreateControls(QWidget& client)
{
    const CTemplateLayout layout(client, Id);
    m_hostPanel = std::make_unique<CHostPanel>(layout, m_menu->WindowMnemonics(), m_app);
    CreateQueueControls(layout);
    m_progressPanel = std::make_unique<CProgressPanel>(layout);
    CreateStartButton(layout);
    // The template's order of the tab stops.
    const QList<QWidget*> tabOrder{m_hostPanel->CheckButton(),
                                   m_addFilesButton,
                                   m_clearSelectedButton,
                                   m_clearSuccessfulButton,
                                   m_clearAllButton,
                                   m_startButton,
                                   m_fileList,
                                   m_moveUpButton,
                                   m_moveDownButton,
                                   m_hostPanel->Box()};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder.at(i - 1), tabOrder.at(i));
}

void CQbexDlg::CreateQueueControls(const CTemplateLayout& layout)
{
    // First, so that its frame lies beneath the list and the buttons it surrounds.
    m_queueGroup = new QGroupBox(&layout.Client());
    m_queueGroup->setObjectName(QStringLiteral("queueGroup"));
    layout.Place(*m_queueGroup, {5, 20, 440, 130});
    m_fileList = new CDropListView(m_app, &layout.Client());
    m_fileList->setObjectName(QStringLiteral("fileList"));
    layout.Place(*m_fileList, {10, 30, 430, 99});
    m_addFilesButton = layout.Button("addFilesButton", textAddFiles, "add", {10, 131, 70, 14});
    m_moveUpButton = layout.Button("moveUpButton", textUp, "move-up", {90, 131, 50, 14});
    m_moveDownButton = layout.Button("moveDownButton", textDown, "move-down", {145, 131, 50, 14});
    m_clearSelectedButton =
        layout.Button("clearSelectedButton", textClearSelected, "clear-selected", {205, 131, 75, 14});
    m_clearSuccessfulButton =
        layout.Button("clearSuccessfulButton", textClearSuccessful, "clear-successful", {286, 131, 75, 14});
    m_clearAllButton = layout.Button("clearAllButton", textClearAll, "delete", {365, 131, 75, 14});
}

void CQbexDlg::CreateStartButton(const CTemplateLayout& layout)
{
    m_startButton = new CIconAboveButton(&layout.Client());
    m_startButton->setObjectName(QStringLiteral("startButton"));
    m_startButton->setText(layout.TemplateString(textStart));
    m_startButton->setIconSize(LargeIcon);
    m_startButton->setIcon(m_startIcon);
    m_startButton->setDefault(true);
    layout.Place(*m_startButton, {390, 156, 55, 47});
}

void CQbexDlg::SetUpFileList()
{
    m_fileListModel = std::make_unique<CFileListModel>(m_app.Queue(), m_systemImages);
    m_selectionSync = std::make_unique<CSelectionSync>(*m_fileList, *m_fileListModel, m_app.Queue());
    m_menu->AddListActions(*this, *m_fileList);
    m_fileList->setContextMenuPolicy(Qt::CustomContextMenu);
    // The values that change (the list's caption) are named where they change.
    m_fileList->setAccessibleDescription(QbexString(IDS_ACCESSIBLE_LIST));
}

void CQbexDlg::ConnectButtons()
{
    connect(m_hostPanel->CheckButton(), &QPushButton::clicked, this, &CQbexDlg::OnCheckAvailability);
    connect(m_addFilesButton, &QPushButton::clicked, this, &CQbexDlg::OnAddFiles);
    connect(m_moveUpButton, &QPushButton::clicked, this, [this] { m_app.Queue().MoveSelectedUp(); });
    connect(m_moveDownButton, &QPushButton::clicked, this, [this] { m_app.Queue().MoveSelectedDown(); });
    connect(m_clearSelectedButton, &QPushButton::clicked, this, &CQbexDlg::OnClearSelected);
    connect(m_clearSuccessfulButton, &QPushButton::clicked, this,
            [this] { m_app.Queue().RemoveSuccessful(); });
    connect(m_clearAllButton, &QPushButton::clicked, this, &CQbexDlg::OnClearAll);
    connect(m_startButton, &QPushButton::clicked, this, &CQbexDlg::OnStart);
    connect(m_fileList, &QWidget::customContextMenuRequested, this, &CQbexDlg::OnListContextMenu);
    connect(m_selectionSync.get(), &CSelectionSync::selectionChanged, this, &CQbexDlg::UpdateButtons);
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, &CQbexDlg::ShowProgressThrottled);
    // The window's news: the queue after each of its changes, and the run's start and end.
    connect(&m_app.Queue(), &CUploadQueue::changed, this, &CQbexDlg::RefreshWindow);
    connect(&m_app, &CQbexApp::uploadingChanged, this, &CQbexDlg::OnUploadingChanged);
    m_retryCountdown.setInterval(1000);
    connect(&m_retryCountdown, &QTimer::timeout, this, &CQbexDlg::UpdateProgress);
    connect(&m_app.Progress(), &CRunProgress::retryChanged, this, [this] {
        const bool waiting = m_app.Progress().Snapshot().m_nRetryAttempt > 0;
        if (waiting != m_retryCountdown.isActive()) {
            if (waiting)
                m_retryCountdown.start();
            else
                m_retryCountdown.stop();
        }
        UpdateProgress();
    });
}

void CQbexDlg::ConnectMenu()
{
    const auto on = [this](Command command, const std::function<void()>& handler) {
        connect(m_menu->Action(command), &QAction::triggered, this, handler);
    };
    on(Command::addFiles, [this] { OnAddFiles(); });
    on(Command::upload, [this] {
        if (m_startButton->isEnabled())
            OnStart();
    });
    on(Command::retryFailed, [this] { OnRetryFailed(false); });
    on(Command::settings, [this] { m_app.OnSettings(); });
    on(Command::bandwidthLimit, [this] { m_app.OnBandwidthLimit(); });
    on(Command::manageHostnames, [this] { m_hostPanel->ManageHostnames(); });
    on(Command::exit, [this] { close(); });
    on(Command::onlineHelp, [this] { m_app.OnOnlineHelp(); });
    on(Command::about, [this] { m_app.OnAppAbout(); });
    on(Command::retrySelected, [this] { OnRetryFailed(m_app.Queue().HasSelection()); });
    on(Command::remove, [this] {
        if (m_clearSelectedButton->isEnabled())
            OnClearSelected();
    });
    on(Command::openFolder, [this] { OnOpenContainingFolder(); });
}

// ---- Start-up and the modal run ----

void CQbexDlg::OnInitDialog()
{
    if (std::exchange(m_initialised, true))
        return;
    setWindowIcon(ApplicationIcon());
    m_hostPanel->CheckButton()->setFocus(); // the first tab stop, where a dialog's focus starts
    m_fileList->RestoreColumnWidths();
    m_hostPanel->Fill();
    RefreshWindow();
    m_app.Queue().StartPeriodicSaves();
    QString host;
    if (m_app.Config().m_bAutoStart.IsOn() && CheckHost(host))
        m_app.StartUpload(host);
}

int CQbexDlg::RunModal()
{
    OnInitDialog();
    // A quit that came while start-up showed a message box has ended this run already.
    if (m_app.IsQuitRequested())
        return QDialog::Rejected;
    return exec();
}

void CQbexDlg::Activate()
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void CQbexDlg::ShowServer(const QString& host)
{
    m_hostPanel->Show(host);
}

void CQbexDlg::UploadNow()
{
    QString host;
    if (!m_uploading && CheckHost(host))
        m_app.StartUpload(host);
}

void CQbexDlg::EndModal()
{
    CNestedWindows::CloseAbove(this);
    done(QDialog::Rejected);
}

void CQbexDlg::reject()
{
    if (m_uploading) {
        m_app.StopUpload();
        return;
    }
    QDialog::reject();
}

// ---- Refresh ----

// After every change of the queue: the caption, the progress and the buttons follow.
// The rows follow the queue by themselves, one changed row at a time, so a refresh
// costs the same for any queue length.
void CQbexDlg::RefreshWindow()
{
    m_hostPanel->ReadHost();
    const CUploadQueue& queue = m_app.Queue();
    const QString caption =
        QbexFormatId(IDS_QUEUE_CAPTION, qint64(queue.Count()), FormatSize(queue.TotalSize()));
    m_queueGroup->setTitle(caption);
    if (m_fileList->accessibleName() != caption)
        m_fileList->setAccessibleName(caption);
    ShowProgressThrottled();
    UpdateButtons();
}

void CQbexDlg::OnUploadingChanged(bool uploading)
{
    m_uploading = uploading;
    m_fileListModel->SetDeferChanges(uploading);
    m_menu->Action(Command::settings)->setEnabled(!uploading);
    RefreshWindow();
}

// During an upload every block asks for a refresh, hundreds a second with small blocks,
// and the progress bars repaint at once on each change. The figures and the sent
// file's row are shown at most every RefreshIntervalMilliseconds then; the last ones
// always follow, and outside an upload they are shown at once.
void CQbexDlg::ShowProgressThrottled()
{
    if (m_uploading && m_progressClock.isValid()) {
        const qint64 since = m_progressClock.elapsed();
        if (since < RefreshIntervalMilliseconds) {
            if (!m_progressTimer.isActive())
                m_progressTimer.start(int(RefreshIntervalMilliseconds - since));
            return;
        }
    }
    m_progressTimer.stop();
    m_progressClock.start();
    m_fileListModel->FlushChanges();
    UpdateProgress();
}

void CQbexDlg::UpdateProgress()
{
    const CProgressDisplay progress(CProgressDisplay::FiguresOf(m_app));
    m_progressPanel->Show(progress);
    m_runIndicator->ShowProgress(m_uploading, progress.m_nTotalPosition);
    FollowCurrentFile();
}

// The list shows the file being sent as the run moves on, unless the user has scrolled
// away from it to look at other rows: then the view stays where the user put it. A new
// run starts by showing its first file.
void CQbexDlg::FollowCurrentFile()
{
    const CUploadQueue& queue = m_app.Queue();
    const CFileDescriptor* current = queue.CurrentFile();
    if (!current) {
        m_followedFile = nullptr;
        m_following = true;
        return;
    }
    const int row = queue.RowOf(current);
    if (current != m_followedFile) {
        m_followedFile = current;
        if (m_following && row >= 0)
            m_fileList->scrollTo(m_fileListModel->index(row, 0), QAbstractItemView::EnsureVisible);
    }
    m_following = m_fileList->IsRowVisible(row);
}

// The cheap conditions come first: the queue's checks walk it, and during an upload,
// with nothing selected, a refresh then walks nothing at all. The list's selection
// always equals the queue's selected flags.
void CQbexDlg::UpdateButtons()
{
    const CUploadQueue& queue = m_app.Queue();
    const bool uploading = m_uploading;
    const bool selection = m_fileList->selectionModel()->hasSelection();
    m_hostPanel->SetEnabled(!uploading);
    m_addFilesButton->setEnabled(!uploading);
    m_moveUpButton->setEnabled(selection && queue.CanMoveUp());
    m_moveDownButton->setEnabled(selection && queue.CanMoveDown());
    m_clearSelectedButton->setEnabled(!uploading && selection);
    m_clearSuccessfulButton->setEnabled(!uploading && queue.HasCompletedFiles());
    m_clearAllButton->setEnabled(!uploading && !queue.IsEmpty());
    UpdateStartButton();
    UpdateActions();
}

// The menu's commands and keys follow the buttons they stand for.
void CQbexDlg::UpdateActions()
{
    m_menu->Action(Command::addFiles)->setEnabled(m_addFilesButton->isEnabled());
    m_menu->Action(Command::remove)->setEnabled(m_clearSelectedButton->isEnabled());
    m_menu->Action(Command::retryFailed)->setEnabled(!m_uploading && m_app.Queue().FailedCount() > 0);
    m_menu->Action(Command::upload)->setEnabled(m_startButton->isEnabled());
    m_menu->ShowUploadCaption(m_startButton->text());
}

void CQbexDlg::UpdateStartButton()
{
    if (m_uploading) {
        m_startButton->setEnabled(true);
        m_startButton->setText(QbexString(IDS_BUTTON_PAUSE));
        ShowStartIcon(m_pauseIcon);
    } else if (m_app.Queue().HasPartialFiles()) {
        m_startButton->setEnabled(true);
        m_startButton->setText(QbexString(IDS_BUTTON_RESUME));
        ShowStartIcon(m_startIcon);
    } else {
        m_startButton->setEnabled(!m_app.Queue().IsEmpty());
        m_startButton->setText(QbexString(IDS_BUTTON_UPLOAD));
        ShowStartIcon(m_startIcon);
    }
}

// Setting an icon repaints the button and resets its size hint even when the icon is
// the same, and the buttons are updated after every block of an upload.
void CQbexDlg::ShowStartIcon(const QIcon& icon)
{
    if (m_startButton->icon().cacheKey() != icon.cacheKey())
        m_startButton->setIcon(icon);
}

// ---- Commands ----

// A message box, the Add Files dialog and the list's menu each run a loop of their own.
// A quit request (the close signals, the automatic close) closes them, and once it was
// asked nothing that follows them goes on.

bool CQbexDlg::CheckHost(QString& host)
{
    return m_hostPanel->Check(host) && !m_app.IsQuitRequested();
}

void CQbexDlg::OnCheckAvailability()
{
    QString host;
    if (CheckHost(host))
        m_app.CheckAvailability(host);
}

void CQbexDlg::OnAddFiles()
{
    // As addresses: a dialog of the desktop gives a name that is not text with its bytes.
    const QStringList files =
        CDropListView::LocalPaths(QFileDialog::getOpenFileUrls(this, QbexString(IDS_ADD_FILES_TITLE)));
    if (!files.isEmpty() && !m_app.IsQuitRequested())
        m_app.AddFiles(files);
}

void CQbexDlg::OnClearSelected()
{
    // From the selection's ranges rather than row by row: a scattered selection of
    // many rows would otherwise be searched once per row.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : m_fileList->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<CUploadQueue::POSITION> positions;
    positions.reserve(rows.size());
    for (const int row : rows)
        positions.push_back(m_app.Queue().PositionAt(row));
    m_app.Queue().RemoveFiles(positions);
}

void CQbexDlg::OnClearAll()
{
    CUploadQueue& queue = m_app.Queue();
    std::vector<CUploadQueue::POSITION> positions;
    positions.reserve(size_t(queue.Count()));
    for (int row = 0; row < queue.Count(); ++row)
        positions.push_back(queue.PositionAt(row));
    queue.RemoveFiles(positions);
}

void CQbexDlg::OnStart()
{
    QString host;
    if (!CheckHost(host))
        return;
    if (m_uploading)
        m_app.StopUpload();
    else if (RetryInsteadOfNothing())
        m_app.StartUpload(host);
}

// Upload with nothing left to send but failed files would do nothing at all: the user
// is asked whether to try those again. False when the run should not start.
bool CQbexDlg::RetryInsteadOfNothing()
{
    CUploadQueue& queue = m_app.Queue();
    const int failed = queue.FailedCount();
    if (failed == 0 || queue.HasFilesToSend())
        return true;
    const QString question =
        failed == 1 ? QbexString(IDS_CONFIRM_RETRY_ONE) : QbexFormatId(IDS_CONFIRM_RETRY, failed);
    if (m_app.MessageBox(question, MessageIcon::question, MessageButtons::yesNo) != MessageResult::yes ||
        m_app.IsQuitRequested())
        return false;
    queue.RetryFailed(false);
    return true;
}

void CQbexDlg::OnRetryFailed(bool selectionOnly)
{
    if (!m_uploading)
        m_app.Queue().RetryFailed(selectionOnly);
}

// Right on a row: its commands, for the selection (Retry, Remove) and for the row under
// the pointer (its folder).
void CQbexDlg::OnListContextMenu(const QPoint& position)
{
    const QModelIndex clicked = m_fileList->indexAt(position);
    if (clicked.isValid())
        m_fileList->selectionModel()->setCurrentIndex(clicked, QItemSelectionModel::NoUpdate);
    const CUploadQueue& queue = m_app.Queue();
    const bool selection = queue.HasSelection();
    m_menu->Action(Command::retrySelected)
        ->setEnabled(!m_uploading && (selection ? queue.HasSelectedFailedFiles() : queue.FailedCount() > 0));
    m_menu->Action(Command::openFolder)->setEnabled(m_fileList->currentIndex().isValid());
    m_menu->ExecListMenu(*this, m_fileList->viewport()->mapToGlobal(position));
}

void CQbexDlg::OnOpenContainingFolder()
{
    const QModelIndex current = m_fileList->currentIndex();
    if (!current.isValid())
        return;
    const QString folder = QFileInfo(m_fileListModel->FileAt(current.row())->m_strPath).absolutePath();
    if (!m_app.OpenUrl(QUrl::fromLocalFile(folder).toString()))
        m_app.MessageBox(QbexFormatId(IDS_OPEN_FOLDER_FAILED, folder), MessageIcon::error);
}

void CQbexDlg::SetDesktopNotifier(std::unique_ptr<IDesktopNotifier> notifier)
{
    m_runIndicator->SetNotifier(std::move(notifier));
}
