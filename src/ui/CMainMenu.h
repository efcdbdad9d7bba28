#pragma once

#include "ui/CMnemonics.h"

#include <QHash>
#include <QString>

#include <array>

class QAction;
class QKeySequence;
class QMenu;
class QMenuBar;
class QPoint;
class QWidget;

// The main window's commands as actions: the menu bar's File and Help menus, which hold
// the commands of the window's buttons that users look for there, with the keys desktop
// programs use for them; and the list's own commands, in its context menu, with Delete
// while the list has the focus. The window connects each action to what it does and
// enables it as the button it stands for is.
class CMainMenu final
{
public:
    enum class Command : int
    {
        addFiles,
        addFolder,
        upload,
        retryFailed,
        settings,
        bandwidthLimit, // also during a run: it applies at once
        manageHostnames,
        exit,
        onlineHelp,
        about,
        // The list's own
        retrySelected,
        remove,
        openFolder,
        undoRemove,
        moveUp,     // Ctrl+Up in the list, as the Up button
        moveDown,   // Ctrl+Down in the list, as the Down button
        queueOrder, // the list back in the queue's order, unsorted
        count
    };

    explicit CMainMenu(QMenuBar& menuBar);

    [[nodiscard]] QAction* Action(Command command) const { return m_actions.at(size_t(command)); }
    // The window's Alt keys, the menu bar's taken.
    [[nodiscard]] CMnemonics& WindowMnemonics() { return m_windowMnemonics; }
    // The list's commands, owned by the window; Delete, Ctrl+Up and Ctrl+Down work while
    // the list has the focus (elsewhere the keys belong to the text being typed).
    void AddListActions(QWidget& owner, QWidget& list);
    // The upload command's caption follows the start button's; each caption gets its
    // letter among the menu's others, not among its own siblings.
    void ShowUploadCaption(const QString& caption);
    // The list's context menu at a point of the screen; returns once it is closed.
    void ExecListMenu(QWidget& parent, const QPoint& position) const;

private:
    void CreateFileMenu(QMenu& menu);
    void CreateHelpMenu(QMenu& menu);
    QAction* AddToFileMenu(QMenu& menu, Command command, const QString& text, const char* name);
    QAction* Create(Command command, QAction* action, const char* name);
    void AddListKey(Command command, QWidget& list, const QKeySequence& key);

    std::array<QAction*, size_t(Command::count)> m_actions{};
    CMnemonics m_windowMnemonics;
    CMnemonics m_fileMenuMnemonics;           // keys inside the File menu
    QHash<QString, QString> m_uploadCaptions; // by the start button's caption
};
