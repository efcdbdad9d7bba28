#include "ui/CQbexDlg.h"

#include "app/CQbexApp.h"
#include "queue/CUploadQueue.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "queue/SizeFormat.h"
#include "ui/CDesktopNotifier.h"
#include "ui/CDropListView.h"
#include "ui/CFileListModel.h"
#include "ui/CHostnamesDlg.h"
#include "ui/CIconAboveButton.h"
#include "ui/CProgressDisplay.h"
#include "ui/CRunIndicator.h"
#include "ui/QbexIcons.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

constexpr int MainTemplate = 102;
constexpr int MainMenu = 130;

// Labels without a control id: their texts follow the template's text numbers.
enum LabelText : int
{
    textHostPrompt = 1,
    textCurrentFile,
    textTotalProgress,
    textRate,
    textRemaining,
};

// Texts of the template's controls, by control id.
enum ControlText : int
{
    textAddFiles = 1006,
    textClearSelected = 1007,
    textClearAll = 1008,
    textClearSuccessful = 1009,
    textCheckAvailability = 1023,
    textStart = 1024,
    textUp = 1030,
    textDown = 1031,
};

// Menu texts: popup captions count from 1, items by command number.
enum MenuText : int
{
    textSettings = 32772,
    textOnlineHelp = 32776,
    textManageHostnames = 32777,
    textAbout = 57664,
    textExit = 57665,
    textFileMenu = 1,
    textHelpMenu = 2,
};

constexpr QSize SmallIcon(16, 16);
constexpr QSize LargeIcon(32, 32);
constexpr int HostListHeight = 100; // dialog units, the open list included
const QString Alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");

// The template's boxes were measured for a narrower face than most desktops use: a
// caption that would be cut is drawn a little smaller instead.
void FitCaption(QLabel& label)
{
    QFont font = label.font();
    const qreal original = font.pointSizeF();
    if (original <= 0)
        return;
    while (QFontMetrics(font).horizontalAdvance(label.text()) > label.width() &&
           font.pointSizeF() > original * 0.8)
        font.setPointSizeF(font.pointSizeF() - 0.25);
    label.setFont(font);
}

// What a screen reader calls a control that a label names: the label's text without its
// mnemonic mark and colon.
QString NameFromLabel(const QLabel& label)
{
    QString name = CMnemonics::Plain(label.text()).trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name;
}

void SetAccessibleNameIfNew(QWidget& widget, const QString& name)
{
    if (widget.accessibleName() != name)
        widget.setAccessibleName(name);
}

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
    : QDialog(parent), m_app(app), m_hPauseIcon(QbexIcon(QStringLiteral("pause"))),
      m_hStartIcon(QbexIcon(QStringLiteral("upload"))), m_progressTimer(this), m_bUploading(app.IsUploading())
{
    setWindowTitle(QbexString(TemplateText(MainTemplate, 0)));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->setSizeConstraint(QLayout::SetFixedSize);
    auto* menuBar = new QMenuBar(this);
    CreateMenu(*menuBar);
    root->setMenuBar(menuBar);
    auto* client = new QWidget(this);
    client->setFixedSize(FromDialogUnits(QRect(0, 0, 450, 210)).size());
    root->addWidget(client);
    CreateControls(*client);
    SetUpFileList();
    CreateListActions();
    DescribeForScreenReaders();
    m_pRunIndicator = std::make_unique<CRunIndicator>(*this, m_app, std::make_unique<CDesktopNotifier>());
    ConnectControls();
}

CQbexDlg::~CQbexDlg()
{
    if (m_bInitialised) {
        // A server given on the command line is for that run only.
        if (m_app.ServerForThisRun().isEmpty() || m_strHost != m_app.ServerForThisRun())
            m_app.m_config.m_serverHostname.SetText(m_strHost);
        m_ctlFileList->SaveColumnWidths();
    }
    m_progressTimer.stop();
    // The model goes before the list does; the list must not hold on to it.
    m_ctlFileList->selectionModel()->disconnect(this);
    m_ctlFileList->setModel(nullptr);
}

// ---- Layout ----

QRect CQbexDlg::FromDialogUnits(const QRect& dlu) const
{
    // A horizontal unit is a quarter of the average character width, a vertical unit
    // an eighth of the character height, so the layout follows the font. The average
    // is taken over the letters, as dialog units always were: the font's own average
    // weighs in narrow characters, and the captions would not fit.
    const QFontMetrics metrics(font());
    const double unitX = metrics.horizontalAdvance(Alphabet) / double(Alphabet.size()) / 4.0;
    const double unitY = metrics.height() / 8.0;
    return QRect(qRound(dlu.x() * unitX), qRound(dlu.y() * unitY), qRound(dlu.width() * unitX),
                 qRound(dlu.height() * unitY));
}

void CQbexDlg::Place(QWidget& widget, const QRect& dlu) const
{
    widget.setGeometry(FromDialogUnits(dlu));
}

QPushButton* CQbexDlg::CreateButton(QWidget& client, const char* name, int textId, const char* icon,
                                    const QRect& dlu)
{
    auto* button = new QPushButton(QbexString(TemplateText(MainTemplate, textId)), &client);
    button->setObjectName(QLatin1String(name));
    button->setIcon(QbexIcon(QLatin1String(icon)));
    button->setIconSize(SmallIcon);
    Place(*button, dlu);
    return button;
}

// A fixed caption of the template, centred in its box from top to bottom.
QLabel* CQbexDlg::CreateLabel(QWidget& client, int textId, const QRect& dlu, bool centred)
{
    auto* label = new QLabel(QbexString(TemplateText(MainTemplate, textId)), &client);
    label->setAlignment(Qt::AlignLeft | (centred ? Qt::AlignVCenter : Qt::AlignTop));
    Place(*label, dlu);
    FitCaption(*label);
    return label;
}

// A text the window writes at run time.
QLabel* CQbexDlg::CreateText(QWidget& client, const char* name, const QRect& dlu)
{
    auto* text = new QLabel(&client);
    text->setObjectName(QLatin1String(name));
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(*text, dlu);
    return text;
}

QProgressBar* CQbexDlg::CreateProgressBar(QWidget& client, const char* name, const QRect& dlu)
{
    auto* bar = new QProgressBar(&client);
    bar->setObjectName(QLatin1String(name));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false); // the line above the bar says it
    Place(*bar, dlu);
    return bar;
}

void CQbexDlg::CreateControls(QWidget& client)
{
    CreateHostControls(client);
    CreateQueueControls(client);
    CreateProgressControls(client);
    // The template's order of the tab stops.
    const QList<QWidget*> tabOrder{m_btnCheck,    m_btnAdd,      m_btnClearSelected, m_btnClearSuccessful,
                                   m_btnClearAll, m_btnStart,    m_ctlFileList,      m_btnUp,
                                   m_btnDown,     m_ctlHostnames};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder.at(i - 1), tabOrder.at(i));
}

void CQbexDlg::CreateHostControls(QWidget& client)
{
    m_ctlHostLabel = CreateLabel(client, textHostPrompt, {5, 0, 105, 14}, true);
    m_ctlHostnames = new QComboBox(&client);
    m_ctlHostnames->setObjectName(QStringLiteral("hostBox"));
    m_ctlHostnames->setEditable(true);
    m_ctlHostnames->setInsertPolicy(QComboBox::NoInsert); // entries join only after a check
    m_ctlHostnames->setCompleter(nullptr);                // typing changes nothing but the text
    Place(*m_ctlHostnames, {114, 0, 251, 14});
    const int listHeight = FromDialogUnits(QRect(0, 0, 0, HostListHeight - 14)).height();
    m_ctlHostnames->setMaxVisibleItems(std::max(1, listHeight / (fontMetrics().height() + 4)));
    m_pHostSelector = std::make_unique<CHostSelector>(*m_ctlHostnames);
    // The menu bar's captions have their letters already (CreateMenu runs first).
    m_ctlHostLabel->setText(m_mnemonics.Add(m_ctlHostLabel->text()));
    m_ctlHostLabel->setBuddy(m_ctlHostnames);
    m_btnCheck = CreateButton(client, "checkAvailabilityButton", textCheckAvailability, "check-availability",
                              {370, 0, 75, 14});
}

void CQbexDlg::CreateQueueControls(QWidget& client)
{
    // First, so that its frame lies beneath the list and the buttons it surrounds.
    m_ctlQueueGroup = new QGroupBox(&client);
    m_ctlQueueGroup->setObjectName(QStringLiteral("queueGroup"));
    Place(*m_ctlQueueGroup, {5, 20, 440, 130});
    m_ctlFileList = new CDropListView(m_app, &client);
    m_ctlFileList->setObjectName(QStringLiteral("fileList"));
    Place(*m_ctlFileList, {10, 30, 430, 99});
    m_btnAdd = CreateButton(client, "addFilesButton", textAddFiles, "add", {10, 131, 70, 14});
    m_btnUp = CreateButton(client, "moveUpButton", textUp, "move-up", {90, 131, 50, 14});
    m_btnDown = CreateButton(client, "moveDownButton", textDown, "move-down", {145, 131, 50, 14});
    m_btnClearSelected =
        CreateButton(client, "clearSelectedButton", textClearSelected, "clear-selected", {205, 131, 75, 14});
    m_btnClearSuccessful =
        CreateButton(client, "clearSuccessfulButton", textClearSuccessful, "clear-successful", {286, 131, 75, 14});
    m_btnClearAll = CreateButton(client, "clearAllButton", textClearAll, "delete", {365, 131, 75, 14});
}

void CQbexDlg::CreateProgressControls(QWidget& client)
{
    // The labels name their values for screen readers (buddies); their controls take no
    // focus, so they get no mnemonic that would lead nowhere.
    m_ctlRateLabel = CreateLabel(client, textRate, {5, 155, 53, 14}, true);
    m_ctlRate = CreateText(client, "rateText", {59, 158, 60, 8});
    m_ctlRateLabel->setBuddy(m_ctlRate);
    m_ctlRemainingLabel = CreateLabel(client, textRemaining, {139, 158, 80, 8}, true);
    m_ctlRemaining = CreateText(client, "remainingTimeText", {221, 158, 35, 8});
    m_ctlRemainingLabel->setBuddy(m_ctlRemaining);
    QLabel* fileLabel = CreateLabel(client, textCurrentFile, {5, 171, 53, 14}, true);
    m_ctlFileProgressText = CreateText(client, "fileProgressText", {60, 171, 320, 8});
    m_ctlFileProgress = CreateProgressBar(client, "fileProgressBar", {60, 179, 325, 6});
    fileLabel->setBuddy(m_ctlFileProgress);
    m_ctlFileProgress->setAccessibleName(NameFromLabel(*fileLabel));
    QLabel* totalLabel = CreateLabel(client, textTotalProgress, {5, 187, 53, 14}, true);
    m_ctlTotalProgressText = CreateText(client, "totalProgressText", {60, 187, 320, 8});
    m_ctlTotalProgress = CreateProgressBar(client, "totalProgressBar", {60, 195, 325, 6});
    totalLabel->setBuddy(m_ctlTotalProgress);
    m_ctlTotalProgress->setAccessibleName(NameFromLabel(*totalLabel));

    m_btnStart = new CIconAboveButton(&client);
    m_btnStart->setObjectName(QStringLiteral("startButton"));
    m_btnStart->setText(QbexString(TemplateText(MainTemplate, textStart)));
    m_btnStart->setIconSize(LargeIcon);
    m_btnStart->setIcon(m_hStartIcon);
    m_btnStart->setDefault(true);
    Place(*m_btnStart, {390, 156, 55, 47});
}

// The design's menu, with the commands of the window's buttons that users look for in
// a File menu, and the keys desktop programs use for them.
void CQbexDlg::CreateMenu(QMenuBar& menuBar)
{
    const auto text = [](int id) { return QbexString(TemplateText(MainMenu, id)); };
    // The help caption brings its letter; the file caption gets one here.
    m_mnemonics.Take(text(textHelpMenu));
    QMenu* file = menuBar.addMenu(m_mnemonics.Add(text(textFileMenu)));
    CreateFileMenu(*file);
    QMenu* help = menuBar.addMenu(text(textHelpMenu));
    QAction* onlineHelp = help->addAction(text(textOnlineHelp));
    onlineHelp->setObjectName(QStringLiteral("onlineHelpAction"));
    onlineHelp->setShortcut(QKeySequence::HelpContents);
    connect(onlineHelp, &QAction::triggered, this, [this] { m_app.OnOnlineHelp(); });
    help->addSeparator();
    QAction* about = help->addAction(text(textAbout));
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, [this] { m_app.OnAppAbout(); });
}

void CQbexDlg::CreateFileMenu(QMenu& menu)
{
    const auto add = [&](const QString& text, const char* name) {
        QAction* action = menu.addAction(text);
        action->setObjectName(QLatin1String(name));
        m_fileMenuMnemonics.Take(text);
        return action;
    };
    m_pAddFilesAction = add(QbexString(IDS_MENU_ADD_FILES), "addFilesAction");
    m_pAddFilesAction->setShortcut(QKeySequence::Open);
    connect(m_pAddFilesAction, &QAction::triggered, this, &CQbexDlg::OnAddFiles);
    // Its text follows the start button (UpdateActions).
    m_pUploadAction = add(QString(), "uploadAction");
    m_pUploadAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_U), QKeySequence(Qt::Key_F5)});
    connect(m_pUploadAction, &QAction::triggered, this, [this] {
        if (m_btnStart->isEnabled())
            OnStart();
    });
    m_pRetryAction = add(QbexString(IDS_MENU_RETRY_FAILED), "retryFailedAction");
    connect(m_pRetryAction, &QAction::triggered, this, [this] { OnRetryFailed(false); });
    menu.addSeparator();
    m_pSettingsAction = add(QbexString(TemplateText(MainMenu, textSettings)), "settingsAction");
    connect(m_pSettingsAction, &QAction::triggered, this, [this] { m_app.OnSettings(); });
    connect(add(QbexString(TemplateText(MainMenu, textManageHostnames)), "manageHostnamesAction"),
            &QAction::triggered, this, &CQbexDlg::OnManageHostnames);
    menu.addSeparator();
    // Exit is a close request like any other: it pauses a running upload first.
    QAction* exit = add(QbexString(TemplateText(MainMenu, textExit)), "exitAction");
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(exit, &QAction::triggered, this, &QWidget::close);
}

// Commands on the list's rows: in its context menu, and Delete while it has the focus
// (elsewhere Delete belongs to the text being typed).
void CQbexDlg::CreateListActions()
{
    m_pRetrySelectedAction = new QAction(QbexString(IDS_MENU_RETRY_FAILED), this);
    m_pRetrySelectedAction->setObjectName(QStringLiteral("retrySelectedAction"));
    connect(m_pRetrySelectedAction, &QAction::triggered, this,
            [this] { OnRetryFailed(m_app.Queue().HasSelection()); });
    m_pRemoveAction = new QAction(QbexString(IDS_MENU_REMOVE), this);
    m_pRemoveAction->setObjectName(QStringLiteral("removeAction"));
    m_pRemoveAction->setShortcut(QKeySequence::Delete);
    m_pRemoveAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_pRemoveAction, &QAction::triggered, this, [this] {
        if (m_btnClearSelected->isEnabled())
            OnClearSelected();
    });
    m_ctlFileList->addAction(m_pRemoveAction);
    m_pOpenFolderAction = new QAction(QbexString(IDS_MENU_OPEN_FOLDER), this);
    m_pOpenFolderAction->setObjectName(QStringLiteral("openFolderAction"));
    connect(m_pOpenFolderAction, &QAction::triggered, this, &CQbexDlg::OnOpenContainingFolder);
    m_ctlFileList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ctlFileList, &QWidget::customContextMenuRequested, this, &CQbexDlg::OnListContextMenu);
}

// Names and descriptions for the controls that have no text of their own. The values
// that change (the list's caption, the rate, the time left) are named where they change.
void CQbexDlg::DescribeForScreenReaders()
{
    // Its label shows only "http://", which says little when read aloud. Screen readers on
    // Linux name an editable box by the label that is its buddy, elsewhere by its own name.
    m_ctlHostLabel->setAccessibleName(QbexString(IDS_ACCESSIBLE_HOST_NAME));
    m_ctlHostnames->setAccessibleName(QbexString(IDS_ACCESSIBLE_HOST_NAME));
    m_ctlHostnames->setAccessibleDescription(QbexString(IDS_ACCESSIBLE_HOST));
    m_ctlFileList->setAccessibleDescription(QbexString(IDS_ACCESSIBLE_LIST));
    m_ctlFileProgress->setAccessibleDescription(QbexString(IDS_ACCESSIBLE_FILE_BAR));
    m_ctlTotalProgress->setAccessibleDescription(QbexString(IDS_ACCESSIBLE_TOTAL_BAR));
    m_ctlRate->setAccessibleDescription(QbexString(IDS_ACCESSIBLE_RATE));
    m_ctlRemaining->setAccessibleDescription(QbexString(IDS_ACCESSIBLE_REMAINING));
}

void CQbexDlg::SetUpFileList()
{
    m_pFileListModel = std::make_unique<CFileListModel>(m_app.Queue(), m_systemImages);
    // Before the list connects to the model, so that a leaving row is seen while it
    // still has its selection.
    connect(m_pFileListModel.get(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &CQbexDlg::OnRowsLeaving);
    m_ctlFileList->setModel(m_pFileListModel.get());
    ApplySelectionFromQueue();
}

void CQbexDlg::ConnectControls()
{
    connect(m_btnCheck, &QPushButton::clicked, this, &CQbexDlg::OnCheckAvailability);
    connect(m_btnAdd, &QPushButton::clicked, this, &CQbexDlg::OnAddFiles);
    connect(m_btnUp, &QPushButton::clicked, this, [this] { m_app.Queue().MoveSelectedUp(); });
    connect(m_btnDown, &QPushButton::clicked, this, [this] { m_app.Queue().MoveSelectedDown(); });
    connect(m_btnClearSelected, &QPushButton::clicked, this, &CQbexDlg::OnClearSelected);
    connect(m_btnClearSuccessful, &QPushButton::clicked, this, [this] { m_app.Queue().RemoveSuccessful(); });
    connect(m_btnClearAll, &QPushButton::clicked, this, &CQbexDlg::OnClearAll);
    connect(m_btnStart, &QPushButton::clicked, this, &CQbexDlg::OnStart);
    connect(m_ctlHostnames, qOverload<int>(&QComboBox::activated), this, &CQbexDlg::OnHostActivated);
    connect(m_ctlFileList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CQbexDlg::OnSelectionChanged);
    // Rows that were replaced or moved take their selection from the queue's flags.
    connect(m_pFileListModel.get(), &QAbstractItemModel::modelReset, this,
            &CQbexDlg::ApplySelectionFromQueue);
    connect(m_pFileListModel.get(), &QAbstractItemModel::layoutChanged, this,
            &CQbexDlg::ApplySelectionFromQueue);
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, &CQbexDlg::ShowProgressThrottled);
    // The window's news: the queue after each of its changes, and the run's start and end.
    connect(&m_app.Queue(), &CUploadQueue::changed, this, &CQbexDlg::RefreshWindow);
    connect(&m_app, &CQbexApp::uploadingChanged, this, &CQbexDlg::OnUploadingChanged);
}

// ---- Start-up and the modal run ----

void CQbexDlg::OnInitDialog()
{
    if (std::exchange(m_bInitialised, true))
        return;
    setWindowIcon(ApplicationIcon());
    m_btnCheck->setFocus(); // the first tab stop, where a dialog's focus starts
    m_ctlFileList->RestoreColumnWidths();
    FillHostnames();
    RefreshWindow();
    m_app.Queue().StartPeriodicSaves();
    QString host;
    if (m_app.m_config.m_bAutoStart.IsOn() && CheckHost(host))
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
    m_ctlHostnames->setEditText(host);
    m_strHost = host;
}

void CQbexDlg::UploadNow()
{
    QString host;
    if (!m_bUploading && CheckHost(host))
        m_app.StartUpload(host);
}

void CQbexDlg::EndModal()
{
    // Like the quit message, this also ends nested message boxes and dialogs.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal == this)
            break;
        modal->close();
    }
    done(QDialog::Rejected);
}

void CQbexDlg::reject()
{
    if (m_bUploading) {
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
    if (std::exchange(m_bRowsRemoved, false))
        ApplySelectionFromQueue();
    m_strHost = m_ctlHostnames->currentText();
    const CUploadQueue& queue = m_app.Queue();
    const QString caption = QbexFormatId(IDS_QUEUE_CAPTION, qint64(queue.Count()), FormatSize(queue.TotalSize()));
    m_ctlQueueGroup->setTitle(caption);
    SetAccessibleNameIfNew(*m_ctlFileList, caption);
    ShowProgressThrottled();
    UpdateButtons();
}

void CQbexDlg::OnUploadingChanged(bool uploading)
{
    m_bUploading = uploading;
    m_pFileListModel->SetDeferChanges(uploading);
    m_pSettingsAction->setEnabled(!uploading);
    RefreshWindow();
}

// During an upload every block asks for a refresh, hundreds a second with small blocks,
// and the progress bars repaint at once on each change. The figures and the sent
// file's row are shown at most every RefreshIntervalMilliseconds then; the last ones
// always follow, and outside an upload they are shown at once.
void CQbexDlg::ShowProgressThrottled()
{
    if (m_bUploading && m_progressClock.isValid()) {
        const qint64 since = m_progressClock.elapsed();
        if (since < RefreshIntervalMilliseconds) {
            if (!m_progressTimer.isActive())
                m_progressTimer.start(int(RefreshIntervalMilliseconds - since));
            return;
        }
    }
    m_progressTimer.stop();
    m_progressClock.start();
    m_pFileListModel->FlushChanges();
    UpdateProgress();
}

void CQbexDlg::UpdateProgress()
{
    const CProgressDisplay progress(CProgressDisplay::FiguresOf(m_app));
    m_ctlFileProgressText->setText(progress.m_strFileProgress);
    m_ctlFileProgress->setValue(progress.m_nFilePosition);
    m_ctlTotalProgressText->setText(progress.m_strTotalProgress);
    m_ctlTotalProgress->setValue(progress.m_nTotalPosition);
    m_ctlRate->setText(progress.m_strRate);
    m_ctlRemaining->setText(progress.m_strRemaining);
    SetAccessibleNameIfNew(*m_ctlRate, NameFromLabel(*m_ctlRateLabel) + QLatin1String(": ") + progress.m_strRate);
    SetAccessibleNameIfNew(*m_ctlRemaining,
                           NameFromLabel(*m_ctlRemainingLabel) + QLatin1String(": ") + progress.m_strRemaining);
    m_pRunIndicator->ShowProgress(m_bUploading, progress.m_nTotalPosition);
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
        m_pFollowedFile = nullptr;
        m_bFollowing = true;
        return;
    }
    const int row = queue.RowOf(current);
    if (current != m_pFollowedFile) {
        m_pFollowedFile = current;
        if (m_bFollowing && row >= 0)
            m_ctlFileList->scrollTo(m_pFileListModel->index(row, 0), QAbstractItemView::EnsureVisible);
    }
    m_bFollowing = m_ctlFileList->IsRowVisible(row);
}

// The cheap conditions come first: the queue's checks walk it, and during an upload,
// with nothing selected, a refresh then walks nothing at all. The list's selection
// always equals the queue's selected flags.
void CQbexDlg::UpdateButtons()
{
    const CUploadQueue& queue = m_app.Queue();
    const bool uploading = m_bUploading;
    const bool selection = m_ctlFileList->selectionModel()->hasSelection();
    m_ctlHostnames->setEnabled(!uploading);
    m_btnCheck->setEnabled(!uploading);
    m_btnAdd->setEnabled(!uploading);
    m_btnUp->setEnabled(selection && queue.CanMoveUp());
    m_btnDown->setEnabled(selection && queue.CanMoveDown());
    m_btnClearSelected->setEnabled(!uploading && selection);
    m_btnClearSuccessful->setEnabled(!uploading && queue.HasCompletedFiles());
    m_btnClearAll->setEnabled(!uploading && !queue.IsEmpty());
    UpdateStartButton();
    UpdateActions();
}

// The menu's commands and keys follow the buttons they stand for.
void CQbexDlg::UpdateActions()
{
    m_pAddFilesAction->setEnabled(m_btnAdd->isEnabled());
    m_pRemoveAction->setEnabled(m_btnClearSelected->isEnabled());
    m_pRetryAction->setEnabled(!m_bUploading && m_app.Queue().FailedCount() > 0);
    m_pUploadAction->setEnabled(m_btnStart->isEnabled());
    // Each caption gets its letter among the menu's others, not among its own siblings.
    const QString caption = m_btnStart->text();
    auto found = m_uploadActionTexts.constFind(caption);
    if (found == m_uploadActionTexts.constEnd()) {
        CMnemonics letters = m_fileMenuMnemonics;
        found = m_uploadActionTexts.insert(caption, letters.Add(caption));
    }
    if (m_pUploadAction->text() != found.value())
        m_pUploadAction->setText(found.value());
}

void CQbexDlg::UpdateStartButton()
{
    if (m_bUploading) {
        m_btnStart->setEnabled(true);
        m_btnStart->setText(QbexString(IDS_BUTTON_PAUSE));
        ShowStartIcon(m_hPauseIcon);
    } else if (m_app.Queue().HasPartialFiles()) {
        m_btnStart->setEnabled(true);
        m_btnStart->setText(QbexString(IDS_BUTTON_RESUME));
        ShowStartIcon(m_hStartIcon);
    } else {
        m_btnStart->setEnabled(!m_app.Queue().IsEmpty());
        m_btnStart->setText(QbexString(IDS_BUTTON_UPLOAD));
        ShowStartIcon(m_hStartIcon);
    }
}

// Setting an icon repaints the button and resets its size hint even when the icon is
// the same, and the buttons are updated after every block of an upload.
void CQbexDlg::ShowStartIcon(const QIcon& icon)
{
    if (m_btnStart->icon().cacheKey() != icon.cacheKey())
        m_btnStart->setIcon(icon);
}

// ---- The host ----

// Checks the typed host and turns it into the base address the upload goes to; it is
// remembered in the list. False, after message 521, when it is no host at all.
bool CQbexDlg::CheckHost(QString& host)
{
    const QString entered = m_ctlHostnames->currentText();
    host = entered;
    m_strHost = entered;
    if (!CHostSelector::Normalise(host)) {
        m_app.MessageBox(QbexString(IDS_INVALID_HOSTNAME), MessageIcon::error);
        return false;
    }
    m_strHost = host;
    // Only a text that differs is written, so the caret of a text being typed stays.
    if (host != entered)
        m_ctlHostnames->setEditText(host);
    if (m_pHostSelector->FindExact(host) < 0) {
        const int added = m_pHostSelector->AddHost(host);
        m_ctlHostnames->setCurrentIndex(added);
        // The raw form gives way to the normalised one; the entry just added is never
        // taken for it, even where the two differ only in letter case.
        const int raw = entered == host ? -1 : m_pHostSelector->FindExact(entered, added);
        if (raw >= 0)
            m_pHostSelector->RemoveEntry(raw);
    }
    SaveHostnameList();
    return true;
}

// ---- Host names ----

void CQbexDlg::FillHostnames()
{
    m_pHostSelector->Fill(m_app.m_config.m_hostnameList.GetText());
    m_strHost = m_app.ServerForThisRun().isEmpty() ? m_app.m_config.m_serverHostname.GetText()
                                                   : m_app.ServerForThisRun();
    m_ctlHostnames->setCurrentIndex(m_pHostSelector->FindExact(m_strHost));
    if (m_ctlHostnames->currentText() != m_strHost)
        m_ctlHostnames->setEditText(m_strHost);
}

void CQbexDlg::SaveHostnameList()
{
    m_app.m_config.m_hostnameList.SetText(m_pHostSelector->StoredList());
}

void CQbexDlg::EditHostnames()
{
    CHostnamesDlg dialog(this);
    dialog.m_hostnames = m_pHostSelector->HostEntries();
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_pHostSelector->ReplaceHosts(dialog.m_hostnames);
    SaveHostnameList();
}

void CQbexDlg::OnManageHostnames()
{
    const QString previous = m_strHost;
    EditHostnames();
    const int found = m_pHostSelector->FindPrefix(previous);
    m_ctlHostnames->setCurrentIndex(found);
    // Selecting shows the entry's text even where the index did not change; no entry
    // leaves the box empty.
    m_ctlHostnames->setEditText(found >= 0 ? m_ctlHostnames->itemText(found) : QString());
}

void CQbexDlg::OnHostActivated(int index)
{
    if (m_pHostSelector->IsManageEntry(index))
        OnManageHostnames();
}

// ---- Commands ----

void CQbexDlg::OnCheckAvailability()
{
    QString host;
    if (CheckHost(host))
        m_app.CheckAvailability(host);
}

void CQbexDlg::OnAddFiles()
{
    const QStringList files = QFileDialog::getOpenFileNames(this, QbexString(IDS_ADD_FILES_TITLE));
    if (!files.isEmpty())
        m_app.AddFiles(files);
}

void CQbexDlg::OnClearSelected()
{
    // From the selection's ranges rather than row by row: a scattered selection of
    // many rows would otherwise be searched once per row.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : m_ctlFileList->selectionModel()->selection()) {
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
    if (m_bUploading)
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
    if (m_app.MessageBox((failed == 1 ? QbexString(IDS_CONFIRM_RETRY_ONE) : QbexFormatId(IDS_CONFIRM_RETRY, failed)), MessageIcon::question, MessageButtons::yesNo) !=
        MessageResult::yes)
        return false;
    queue.RetryFailed(false);
    return true;
}

void CQbexDlg::OnRetryFailed(bool selectionOnly)
{
    if (!m_bUploading)
        m_app.Queue().RetryFailed(selectionOnly);
}

// Right on a row: its commands, for the selection (Retry, Remove) and for the row under
// the pointer (its folder).
void CQbexDlg::OnListContextMenu(const QPoint& position)
{
    const QModelIndex clicked = m_ctlFileList->indexAt(position);
    if (clicked.isValid())
        m_ctlFileList->selectionModel()->setCurrentIndex(clicked, QItemSelectionModel::NoUpdate);
    const CUploadQueue& queue = m_app.Queue();
    const bool selection = queue.HasSelection();
    m_pRetrySelectedAction->setEnabled(!m_bUploading &&
                                       (selection ? queue.HasSelectedFailedFiles() : queue.FailedCount() > 0));
    m_pOpenFolderAction->setEnabled(m_ctlFileList->currentIndex().isValid());
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("fileListMenu"));
    menu.addAction(m_pRetrySelectedAction);
    menu.addAction(m_pRemoveAction);
    menu.addSeparator();
    menu.addAction(m_pOpenFolderAction);
    menu.exec(m_ctlFileList->viewport()->mapToGlobal(position));
}

void CQbexDlg::OnOpenContainingFolder()
{
    const QModelIndex current = m_ctlFileList->currentIndex();
    if (!current.isValid())
        return;
    const QString folder = QFileInfo(m_pFileListModel->FileAt(current.row())->m_strPath).absolutePath();
    if (!m_app.OpenUrl(QUrl::fromLocalFile(folder).toString()))
        m_app.MessageBox(QbexFormatId(IDS_OPEN_FOLDER_FAILED, folder), MessageIcon::error);
}

void CQbexDlg::SetDesktopNotifier(std::unique_ptr<IDesktopNotifier> notifier)
{
    m_pRunIndicator->SetNotifier(std::move(notifier));
}

// ---- Selection ----

void CQbexDlg::OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    // While rows come and go the selection news describe that, not the user; the
    // refresh that follows every such change brings the buttons up to date.
    if (m_bApplyingSelection || m_pFileListModel->IsRestructuring())
        return;
    MarkSelected(deselected, false);
    MarkSelected(selected, true);
    UpdateButtons();
}

void CQbexDlg::MarkSelected(const QItemSelection& rows, bool selected)
{
    for (const QItemSelectionRange& range : rows) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            m_app.Queue().SetFileSelected(m_pFileListModel->FileAt(row), selected);
    }
}

// Rows leave one at a time, and the list's selection and current row would follow
// each of them at the cost of the whole list: a selected row that leaves splits the
// selection, and a current row that leaves passes to its neighbour, which is laid
// out again for every row of a long run. So the current row goes with its entry, as
// the focus does in the desktop's lists, and the selection is let go of until the
// refresh that follows every change gives it back from the queue's flags, in one piece.
void CQbexDlg::OnRowsLeaving(const QModelIndex& parent, int first, int last)
{
    m_bRowsRemoved = true;
    QItemSelectionModel* selection = m_ctlFileList->selectionModel();
    const int current = selection->currentIndex().row();
    if (current >= first && current <= last)
        selection->clearCurrentIndex();
    for (int row = first; row <= last; ++row) {
        if (selection->isRowSelected(row, parent)) {
            m_bApplyingSelection = true;
            selection->clearSelection();
            m_bApplyingSelection = false;
            return;
        }
    }
}

// One selection for the whole list, built from runs of selected entries.
void CQbexDlg::ApplySelectionFromQueue()
{
    QItemSelection selection;
    const int rows = m_pFileListModel->rowCount();
    const int lastColumn = m_pFileListModel->columnCount() - 1;
    int runStart = -1;
    for (int row = 0; row <= rows; ++row) {
        const bool selected = row < rows && m_pFileListModel->FileAt(row)->m_bSelected;
        if (selected && runStart < 0) {
            runStart = row;
        } else if (!selected && runStart >= 0) {
            selection.select(m_pFileListModel->index(runStart, 0),
                             m_pFileListModel->index(row - 1, lastColumn));
            runStart = -1;
        }
    }
    m_bApplyingSelection = true;
    m_ctlFileList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_bApplyingSelection = false;
}
