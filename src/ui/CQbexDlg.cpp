#include "ui/CQbexDlg.h"

#include "app/CQbexApp.h"
#include "app/HostAddress.h"
#include "queue/CUploadQueue.h"
#include "queue/SizeFormat.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CDesktopNotifier.h"
#include "ui/CDialogUnits.h"
#include "ui/CDropListView.h"
#include "ui/CFileListModel.h"
#include "ui/CFileSortModel.h"
#include "ui/CGrowingLayout.h"
#include "ui/CHostPanel.h"
#include "ui/CIconAboveButton.h"
#include "ui/CMainMenu.h"
#include "ui/CMnemonics.h"
#include "ui/CNestedWindows.h"
#include "ui/CProgressDisplay.h"
#include "ui/CProgressPanel.h"
#include "ui/CQueueRemover.h"
#include "ui/CReasonFirstDelegate.h"
#include "ui/CRunIndicator.h"
#include "ui/CSelectionSync.h"
#include "ui/CTemplateLayout.h"
#include "ui/MainWindowTemplate.h"
#include "ui/QbexIcons.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QComboBox> // the host box, in the order of tab stops
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <vector>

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

// The main window is the program's frame, not a dialog kept above another window:
// screen readers hear it as an application's main window. The accessibility cache owns
// what a factory makes.
QAccessibleInterface* MainWindowAccessible(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType() ||
        className != QLatin1String(CQbexDlg::staticMetaObject.className()))
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

// The window's size and place live beside its columns' widths, apart from the settings.
const QString GeometryKey = QStringLiteral("Window/geometry");

QSettings WindowStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
                     QStringLiteral("Tavrenholt File Upload Utility"));
}

} // namespace

CQbexDlg::CQbexDlg(CQbexApp& app, QWidget* parent)
    : QDialog(parent), m_app(app), m_pauseIcon(QbexIcon(QStringLiteral("pause"))),
      m_startIcon(QbexIcon(QStringLiteral("upload"))), m_progressTimer(this), m_uploading(app.IsUploading())
{
    setWindowTitle(QbexString(TemplateText(Id, 0)));
    // An ordinary top-level window with an entry of its own in the task bar, which the
    // user can resize and maximise; not a dialog that a window manager keeps above another.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    static const bool accessibleAsWindow = (QAccessible::installFactory(&MainWindowAccessible), true);
    static_cast<void>(accessibleAsWindow);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->setSizeConstraint(QLayout::SetMinimumSize);
    auto* menuBar = new QMenuBar(this);
    m_menu = std::make_unique<CMainMenu>(*menuBar);
    root->setMenuBar(menuBar);
    auto* client = new QWidget(this);
    client->resize(CDialogUnits(font()).Size(450, 210));
    root->addWidget(client, 1);
    CreateStatusLine(*root);
    CreateControls(*client);
    FollowGrowth(*client);
    SetUpFileList();
    m_runIndicator = std::make_unique<CRunIndicator>(*this, m_app, std::make_unique<CDesktopNotifier>());
    connect(m_runIndicator.get(), &CRunIndicator::showRequested, this, &CQbexDlg::Activate);
    connect(m_runIndicator.get(), &CRunIndicator::retryRequested, this, [this] {
        Activate();
        OnRetryFailed(false);
    });
    ConnectButtons();
    ConnectMenu();
}

CQbexDlg::~CQbexDlg()
{
    if (m_initialised) {
        // A server given on the command line is for that run only.
        const QString& host = m_hostPanel->Host();
        // The box that was left empty at the first start keeps the setting as it was.
        const bool untouched =
            host.isEmpty() && CHostPanel::IsUnset(m_app.Config().m_serverHostname.GetText());
        if (!untouched && (m_app.ServerForThisRun().isEmpty() || host != m_app.ServerForThisRun()))
            m_app.Config().m_serverHostname.SetText(host);
        m_fileList->SaveColumnWidths();
        SaveGeometry();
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
    // Tab walks the window as it reads: top to bottom, left to right.
    const QList<QWidget*> tabOrder{m_hostPanel->Box(),
                                   m_hostPanel->CheckButton(),
                                   m_fileList,
                                   m_addFilesButton,
                                   m_moveUpButton,
                                   m_moveDownButton,
                                   m_clearSelectedButton,
                                   m_clearSuccessfulButton,
                                   m_clearAllButton,
                                   m_startButton};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder.at(i - 1), tabOrder.at(i));
    DescribeButtons();
}

// Every button answers an Alt key of its own in this window (the menu bar's and the
// host prompt's are taken first) and says what it does when the pointer rests on it.
void CQbexDlg::DescribeButtons()
{
    CMnemonics& mnemonics = m_menu->WindowMnemonics();
    const std::array<std::pair<QAbstractButton*, int>, 7> buttons{{
        {m_hostPanel->CheckButton(), IDS_TIP_CHECK},
        {m_addFilesButton, IDS_TIP_ADD},
        {m_moveUpButton, IDS_TIP_UP},
        {m_moveDownButton, IDS_TIP_DOWN},
        {m_clearSelectedButton, IDS_TIP_CLEAR_SELECTED},
        {m_clearSuccessfulButton, IDS_TIP_CLEAR_SUCCESSFUL},
        {m_clearAllButton, IDS_TIP_CLEAR_ALL},
    }};
    for (const auto& [button, tip] : buttons) {
        button->setText(mnemonics.Add(button->text()));
        button->setToolTip(QbexString(tip));
    }
    m_startButton->setToolTip(QbexString(IDS_TIP_START));
    m_hostPanel->Box()->setToolTip(QbexString(IDS_TIP_HOST));
    m_fileList->setToolTip(QbexString(IDS_TIP_LIST));
    // The start button's captions take turns; each gets a letter the others leave.
    for (const int caption : {IDS_BUTTON_UPLOAD, IDS_BUTTON_PAUSE, IDS_BUTTON_RESUME}) {
        CMnemonics letters = mnemonics;
        m_startCaptions.insert(caption, letters.Add(QbexString(caption)));
    }
}

// Below the template's controls: how the last run went, until the next one begins. It
// keeps its height while empty, so that the window does not jump when a run ends.
void CQbexDlg::CreateStatusLine(QVBoxLayout& root)
{
    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_statusLine->setTextFormat(Qt::PlainText);
    m_statusLine->setContentsMargins(CDialogUnits(font()).X(5), 0, CDialogUnits(font()).X(5), 2);
    m_statusLine->setMinimumHeight(fontMetrics().height() + 4);
    m_statusLine->setAccessibleDescription(QbexString(IDS_STATUS_ACCESSIBLE));
    root.addWidget(m_statusLine);
}

// The template's places are the smallest size. The list takes what the window gains;
// the host box and the progress lines widen with it, and what lies below the list or
// right of it moves along.
void CQbexDlg::FollowGrowth(QWidget& client)
{
    auto* growing = new CGrowingLayout(client);
    const int listBottom = m_fileList->geometry().bottom();
    const QStringList widening{QStringLiteral("hostBox"), QStringLiteral("fileProgressText"),
                               QStringLiteral("fileProgressBar"), QStringLiteral("totalProgressText"),
                               QStringLiteral("totalProgressBar")};
    for (QWidget* widget : client.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        int anchors =
            widget->geometry().top() > listBottom ? CGrowingLayout::moveDown : CGrowingLayout::fixed;
        if (widget == m_queueGroup || widget == m_fileList)
            anchors = CGrowingLayout::growWide | CGrowingLayout::growTall;
        else if (widening.contains(widget->objectName()))
            anchors |= CGrowingLayout::growWide;
        else if (widget == m_hostPanel->CheckButton() || widget == m_startButton ||
                 widget->objectName().startsWith(QLatin1String("clear")))
            anchors |= CGrowingLayout::moveRight;
        growing->Follow(*widget, anchors);
    }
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
    m_fileSortModel = std::make_unique<CFileSortModel>(*m_fileListModel);
    m_selectionSync = std::make_unique<CSelectionSync>(*m_fileList, *m_fileSortModel, m_app.Queue());
    m_menu->AddListActions(*this, *m_fileList);
    m_remover = std::make_unique<CQueueRemover>(m_app, *m_fileList, *m_fileSortModel);
    m_fileList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Long names keep their ends: the extension tells what a file is.
    m_fileList->setTextElideMode(Qt::ElideMiddle);
    m_fileList->setItemDelegateForColumn(CFileListModel::columnInfo, new CReasonFirstDelegate(m_fileList));
    // The values that change (the list's caption) are named where they change.
    m_fileList->setAccessibleDescription(QbexString(IDS_ACCESSIBLE_LIST));
}

void CQbexDlg::ConnectButtons()
{
    connect(m_hostPanel->CheckButton(), &QPushButton::clicked, this, &CQbexDlg::OnCheckAvailability);
    connect(m_addFilesButton, &QPushButton::clicked, this, &CQbexDlg::OnAddFiles);
    connect(m_moveUpButton, &QPushButton::clicked, this, [this] { m_app.Queue().MoveSelectedUp(); });
    connect(m_moveDownButton, &QPushButton::clicked, this, [this] { m_app.Queue().MoveSelectedDown(); });
    connect(m_clearSelectedButton, &QPushButton::clicked, m_remover.get(), &CQueueRemover::RemoveSelected);
    connect(m_clearSuccessfulButton, &QPushButton::clicked, m_remover.get(),
            &CQueueRemover::RemoveSuccessful);
    connect(m_clearAllButton, &QPushButton::clicked, m_remover.get(), &CQueueRemover::RemoveAll);
    connect(m_startButton, &QPushButton::clicked, this, &CQbexDlg::OnStart);
    connect(m_fileList, &QWidget::customContextMenuRequested, this, &CQbexDlg::OnListContextMenu);
    connect(m_selectionSync.get(), &CSelectionSync::selectionChanged, this, &CQbexDlg::UpdateButtons);
    connect(m_fileList, &CDropListView::rowsDropped, this, &CQbexDlg::OnRowsDropped);
    connect(m_fileList, &CDropListView::sortChanged, this, [this] {
        ShowOrderHint();
        UpdateButtons();
    });
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, &CQbexDlg::ShowProgressThrottled);
    // The window's news: the queue after each of its changes, and the run's start and end.
    connect(&m_app.Queue(), &CUploadQueue::changed, this, &CQbexDlg::RefreshWindow);
    connect(&m_app, &CQbexApp::uploadingChanged, this, &CQbexDlg::OnUploadingChanged);
    connect(&m_app, &CQbexApp::serverAnswered, m_hostPanel.get(), &CHostPanel::Remember);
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
    on(Command::onlineHelp, [this] { OnOnlineHelp(); });
    on(Command::about, [this] { m_app.OnAppAbout(); });
    on(Command::retrySelected, [this] { OnRetryFailed(m_app.Queue().HasSelection()); });
    on(Command::remove, [this] {
        if (m_clearSelectedButton->isEnabled())
            m_remover->RemoveSelected();
    });
    on(Command::undoRemove, [this] { m_remover->Undo(); });
    on(Command::addFolder, [this] { OnAddFolder(); });
    on(Command::moveUp, [this] { m_moveUpButton->click(); });
    on(Command::moveDown, [this] { m_moveDownButton->click(); });
    on(Command::queueOrder, [this] { m_fileList->ShowQueueOrder(); });
    connect(m_remover.get(), &CQueueRemover::undoAvailable, m_menu->Action(Command::undoRemove),
            &QAction::setEnabled);
    on(Command::openFolder, [this] { OnOpenContainingFolder(); });
}

// ---- Start-up and the modal run ----

void CQbexDlg::OnInitDialog()
{
    if (std::exchange(m_initialised, true))
        return;
    setWindowIcon(ApplicationIcon());
    m_hostPanel->Box()->setFocus(); // the first tab stop: the address is what a new user types first
    m_fileList->RestoreColumnWidths();
    RestoreGeometry();
    m_hostPanel->Fill();
    RefreshWindow();
    m_app.Queue().StartPeriodicSaves();
    QString host;
    if (m_app.Config().m_bAutoStart.IsOn() && CheckHost(host))
        m_app.StartUpload(host);
}

// Runs until the window is closed, without making it an application-modal dialog: the
// window stays an ordinary one that window managers give a task bar entry.
// A size and place from another screen are taken only as far as they fit this one.
void CQbexDlg::RestoreGeometry()
{
    const QByteArray geometry = WindowStore().value(GeometryKey).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry))
        return;
    if (const QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        resize(size().boundedTo(available.size()).expandedTo(minimumSizeHint()));
    }
}

void CQbexDlg::showEvent(QShowEvent* event)
{
    m_wasShown = true;
    QDialog::showEvent(event);
}

void CQbexDlg::SaveGeometry() const
{
    if (!isVisible() && !m_wasShown)
        return;
    QSettings store = WindowStore();
    store.setValue(GeometryKey, saveGeometry());
    store.sync();
}

int CQbexDlg::RunModal()
{
    OnInitDialog();
    // A quit that came while start-up showed a message box has ended this run already.
    if (m_app.IsQuitRequested())
        return QDialog::Rejected;
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    loop.exec(QEventLoop::DialogExec);
    return result();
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

// A user who closes the window during an upload is asked whether to stop it; the quit
// signals and the automatic close end the modal run without coming here.
void CQbexDlg::reject()
{
    if (m_uploading) {
        const bool quit = m_app.AskChoice(QbexString(IDS_CONFIRM_QUIT), QbexString(IDS_QUIT_PAUSE),
                                          QbexString(IDS_QUIT_KEEP));
        if (!quit || m_app.IsQuitRequested())
            return;
        // The run may have ended by itself while the question was open.
        if (m_app.IsUploading())
            m_app.StopUpload();
    }
    QDialog::reject();
}

// ---- Refresh ----

// After every change of the queue: the caption, the progress and the buttons follow.
// The rows follow the queue by themselves, one changed row at a time, so a refresh
// costs the same for any queue length.
// The queue changed: during a run several times a block, so that its caption and the
// buttons, which look through the whole queue, follow with the progress's refresh.
void CQbexDlg::RefreshWindow()
{
    m_bQueueShown = false;
    ShowProgressThrottled();
}

void CQbexDlg::ShowQueue()
{
    m_bQueueShown = true;
    m_hostPanel->ReadHost();
    const CUploadQueue& queue = m_app.Queue();
    const QString caption =
        QbexFormatId(IDS_QUEUE_CAPTION, qint64(queue.Count()), FormatSize(queue.TotalSize(), QLocale()));
    m_queueGroup->setTitle(caption);
    if (m_fileList->accessibleName() != caption)
        m_fileList->setAccessibleName(caption);
    UpdateButtons();
}

void CQbexDlg::OnUploadingChanged(bool uploading)
{
    m_uploading = uploading;
    m_fileListModel->SetDeferChanges(uploading);
    m_menu->Action(Command::settings)->setEnabled(!uploading);
    // The buttons change with the run at once; the progress follows in its turn.
    ShowQueue();
    ShowProgressThrottled();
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
    if (!m_bQueueShown)
        ShowQueue();
}

void CQbexDlg::UpdateProgress()
{
    const CRunFigures figures = CProgressDisplay::FiguresOf(m_app);
    const CProgressDisplay progress(figures);
    m_progressPanel->Show(progress);
    m_fileListModel->MarkFilesInFlight(progress.m_filesMarked);
    if (m_statusLine->text() != progress.m_strStatus) {
        m_statusLine->setText(progress.m_strStatus);
        m_statusLine->setToolTip(progress.m_strStatus);
        m_statusLine->setAccessibleName(progress.m_strStatus);
    }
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
    const int row = m_fileSortModel->ViewRow(queue.RowOf(current));
    if (current != m_followedFile) {
        m_followedFile = current;
        if (m_following && row >= 0)
            m_fileList->scrollTo(m_fileSortModel->index(row, 0), QAbstractItemView::EnsureVisible);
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
    // Files added during a run join the end of the queue and are sent in the same run,
    // as dropped ones are.
    m_addFilesButton->setEnabled(true);
    // In a sorted view a move would show nowhere near where it happens.
    const bool queueOrder = m_fileList->IsQueueOrder();
    m_moveUpButton->setEnabled(queueOrder && selection && queue.CanMoveUp());
    m_moveDownButton->setEnabled(queueOrder && selection && queue.CanMoveDown());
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
    m_menu->Action(Command::moveUp)->setEnabled(m_moveUpButton->isEnabled());
    m_menu->Action(Command::moveDown)->setEnabled(m_moveDownButton->isEnabled());
    m_menu->Action(Command::queueOrder)->setEnabled(!m_fileList->IsQueueOrder());
    m_menu->Action(Command::upload)->setEnabled(m_startButton->isEnabled());
    m_menu->ShowUploadCaption(CMnemonics::Plain(m_startButton->text()));
}

void CQbexDlg::UpdateStartButton()
{
    if (m_uploading) {
        m_startButton->setEnabled(true);
        m_startButton->setText(m_startCaptions.value(IDS_BUTTON_PAUSE));
        ShowStartIcon(m_pauseIcon);
    } else if (m_app.Queue().HasPartialFiles()) {
        m_startButton->setEnabled(true);
        m_startButton->setText(m_startCaptions.value(IDS_BUTTON_RESUME));
        ShowStartIcon(m_startIcon);
    } else {
        m_startButton->setEnabled(!m_app.Queue().IsEmpty());
        m_startButton->setText(m_startCaptions.value(IDS_BUTTON_UPLOAD));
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

bool CQbexDlg::CheckHost(QString& host, CHostPanel::Keep keep)
{
    return m_hostPanel->Check(host, keep) && !m_app.IsQuitRequested();
}

void CQbexDlg::OnCheckAvailability()
{
    QString host;
    if (CheckHost(host, CHostPanel::Keep::whenItAnswers))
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

// Every file below the folder joins the queue, as a folder dropped on the list does.
void CQbexDlg::OnAddFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QbexString(IDS_ADD_FOLDER_TITLE));
    if (!folder.isEmpty() && !m_app.IsQuitRequested())
        m_app.AddFiles({folder});
}

// The help of the server in the box, when it names one; it is not checked, nor added
// to the known servers, and a text that names none asks nothing.
void CQbexDlg::OnOnlineHelp()
{
    QString server = m_hostPanel->Box()->currentText();
    if (!NormaliseHostAddress(server))
        server.clear();
    m_app.OnOnlineHelp(server);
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

// The failed files go back into the queue and are sent at once: the user asked for
// them to be sent, not only to be marked.
void CQbexDlg::OnRetryFailed(bool selectionOnly)
{
    if (m_uploading)
        return;
    m_app.Queue().RetryFailed(selectionOnly);
    QString host;
    if (m_app.Queue().HasFilesToSend() && CheckHost(host))
        m_app.StartUpload(host);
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
    const CFileDescriptor* file = m_fileSortModel->FileAt(current.row());
    if (!file)
        return;
    const QString folder = QFileInfo(file->m_strPath).absolutePath();
    if (!m_app.OpenUrl(QUrl::fromLocalFile(folder).toString()))
        m_app.MessageBox(QbexFormatId(IDS_OPEN_FOLDER_FAILED, folder), MessageIcon::error);
}

// The selected files go where the rows were dropped, in the queue's order (the only
// order rows can be dragged in), also during a run: the file being sent goes on, and the
// run takes its next file in the new order.
void CQbexDlg::OnRowsDropped(int row)
{
    CUploadQueue& queue = m_app.Queue();
    std::vector<const CFileDescriptor*> files;
    for (const auto& file : queue.Files()) {
        if (file->m_bSelected)
            files.push_back(file.get());
    }
    queue.MoveFiles(files, m_fileSortModel->FileAt(row));
}

// While a column sorts the list, Up and Down say why they do nothing.
void CQbexDlg::ShowOrderHint()
{
    const bool queueOrder = m_fileList->IsQueueOrder();
    m_moveUpButton->setToolTip(QbexString(queueOrder ? IDS_TIP_UP : IDS_TIP_SORTED));
    m_moveDownButton->setToolTip(QbexString(queueOrder ? IDS_TIP_DOWN : IDS_TIP_SORTED));
}

void CQbexDlg::SetDesktopNotifier(std::unique_ptr<IDesktopNotifier> notifier)
{
    m_runIndicator->SetNotifier(std::move(notifier));
}
