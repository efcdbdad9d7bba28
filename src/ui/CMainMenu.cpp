/*
 * Builds the window's commands as QAction objects and keeps a pointer to each in m_actions,
 * indexed by Command. The constructor makes the menu bar's commands and AddListActions() the
 * list's; ExecListMenu() then shows actions of both kinds, so it needs AddListActions() to have
 * run. Two sets of mnemonics are kept apart, one for the window's Alt keys and one for the letters
 * inside the File menu.
 */
#include "ui/CMainMenu.h"

#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/MainWindowTemplate.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

using namespace MainWindowTemplate;

namespace {

QString MenuString(int id)
{
    return QbexString(TemplateText(MenuId, id));
}

} // namespace

CMainMenu::CMainMenu(QMenuBar& menuBar)
{
    // The help caption brings its letter; the file caption gets one here.
    m_windowMnemonics.Take(MenuString(textHelpMenu));
    // Add() avoids only letters already reserved, so the help caption has to be taken first. Were
    // F reserved, "File" would become "F&ile".
    CreateFileMenu(*menuBar.addMenu(m_windowMnemonics.Add(MenuString(textFileMenu))));
    CreateHelpMenu(*menuBar.addMenu(MenuString(textHelpMenu)));
}

// Records the action without owning it: its parent, a menu or the window, deletes it.
// Command::count is no valid argument, since at() throws for an index past the end.
QAction* CMainMenu::Create(Command command, QAction* action, const char* name)
{
    action->setObjectName(QLatin1String(name));
    m_actions.at(size_t(command)) = action;
    return action;
}

QAction* CMainMenu::AddToFileMenu(QMenu& menu, Command command, const QString& text, const char* name)
{
    // Reserves the letter the text brings, so that Add Folder and the upload caption, which get
    // theirs later, avoid it. An empty text reserves nothing.
    m_fileMenuMnemonics.Take(text);
    return Create(command, menu.addAction(text), name);
}

void CMainMenu::CreateFileMenu(QMenu& menu)
{
    AddToFileMenu(menu, Command::addFiles, QbexString(IDS_MENU_ADD_FILES), "addFilesAction")
        ->setShortcut(QKeySequence::Open);
    // Its text follows the start button (ShowUploadCaption).
    AddToFileMenu(menu, Command::upload, QString(), "uploadAction")
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_U), QKeySequence(Qt::Key_F5)});
    AddToFileMenu(menu, Command::retryFailed, QbexString(IDS_MENU_RETRY_FAILED), "retryFailedAction");
    menu.addSeparator();
    AddToFileMenu(menu, Command::settings, MenuString(textSettings), "settingsAction");
    AddToFileMenu(menu, Command::bandwidthLimit, QbexString(IDS_MENU_LIMIT), "bandwidthLimitAction");
    AddToFileMenu(menu, Command::manageHostnames, MenuString(textManageHostnames), "manageHostnamesAction");
    menu.addSeparator();
    // Exit is a close request like any other: it pauses a running upload first.
    AddToFileMenu(menu, Command::exit, MenuString(textExit), "exitAction")
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Beside Add Files, with the letter that the others leave.
    QAction* folder =
        Create(Command::addFolder, new QAction(m_fileMenuMnemonics.Add(QbexString(IDS_ADD_FOLDER)), &menu),
               "addFolderAction");
    // The folder action is made last, when the letters of the fixed entries are all reserved, and
    // then moved up to stand before the upload action, which must exist by now.
    menu.insertAction(Action(Command::upload), folder);
}

void CMainMenu::CreateHelpMenu(QMenu& menu)
{
    Create(Command::onlineHelp, menu.addAction(MenuString(textOnlineHelp)), "onlineHelpAction")
        ->setShortcut(QKeySequence::HelpContents);
    menu.addSeparator();
    Create(Command::about, menu.addAction(MenuString(textAbout)), "aboutAction");
}

// Every action here belongs to owner, but a shortcut works only through a widget the action was
// added to. Remove and the two moves are added to the list and limited to it and its children;
// undo is added to owner and keeps the default context, the whole window. The others have no key
// and are reached through the context menu.
void CMainMenu::AddListActions(QWidget& owner, QWidget& list)
{
    Create(Command::retrySelected, new QAction(QbexString(IDS_MENU_RETRY_FAILED), &owner),
           "retrySelectedAction");
    QAction* remove =
        Create(Command::remove, new QAction(QbexString(IDS_MENU_REMOVE), &owner), "removeAction");
    remove->setShortcut(QKeySequence::Delete);
    remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    list.addAction(remove);
    Create(Command::moveUp, new QAction(QbexString(IDS_MENU_MOVE_UP), &owner), "moveUpAction");
    AddListKey(Command::moveUp, list, QKeySequence(Qt::CTRL | Qt::Key_Up));
    Create(Command::moveDown, new QAction(QbexString(IDS_MENU_MOVE_DOWN), &owner), "moveDownAction");
    AddListKey(Command::moveDown, list, QKeySequence(Qt::CTRL | Qt::Key_Down));
    Create(Command::queueOrder, new QAction(QbexString(IDS_MENU_QUEUE_ORDER), &owner), "queueOrderAction");
    Create(Command::openFolder, new QAction(QbexString(IDS_MENU_OPEN_FOLDER), &owner), "openFolderAction");
    // Anywhere in the window but in the host box, whose text has its own undo.
    QAction* undo = Create(Command::undoRemove, new QAction(QbexString(IDS_MENU_UNDO_REMOVE), &owner),
                           "undoRemoveAction");
    undo->setShortcut(QKeySequence::Undo);
    undo->setEnabled(false);
    owner.addAction(undo);
}

// Keys of the list alone: elsewhere Ctrl+Up and Ctrl+Down move a text cursor.
void CMainMenu::AddListKey(Command command, QWidget& list, const QKeySequence& key)
{
    QAction* action = Action(command);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    list.addAction(action);
}

void CMainMenu::ShowUploadCaption(const QString& caption)
{
    auto found = m_uploadCaptions.constFind(caption);
    if (found == m_uploadCaptions.constEnd()) {
        // The letter is added to a copy, so one caption's letter is not reserved against the next.
        // With S taken by another entry, "Start" becomes "S&tart", and the stored result is used
        // whenever that caption returns.
        CMnemonics letters = m_fileMenuMnemonics;
        found = m_uploadCaptions.insert(caption, letters.Add(caption));
    }
    QAction* upload = Action(Command::upload);
    if (upload->text() != found.value())
        upload->setText(found.value());
}

void CMainMenu::ExecListMenu(QWidget& parent, const QPoint& position) const
{
    // The menu lives only for this call, while the actions belong to other parents and outlast it.
    // They are the same objects the menu bar and shortcuts use, so their enabled state needs no
    // copying.
    QMenu menu(&parent);
    menu.setObjectName(QStringLiteral("fileListMenu"));
    menu.addAction(Action(Command::retrySelected));
    menu.addAction(Action(Command::remove));
    menu.addAction(Action(Command::undoRemove));
    menu.addSeparator();
    menu.addAction(Action(Command::moveUp));
    menu.addAction(Action(Command::moveDown));
    menu.addAction(Action(Command::queueOrder));
    menu.addSeparator();
    menu.addAction(Action(Command::openFolder));
    // Adding is what a right click on an empty list is for.
    menu.addSeparator();
    menu.addAction(Action(Command::addFiles));
    menu.addAction(Action(Command::addFolder));
    menu.exec(position);
}
