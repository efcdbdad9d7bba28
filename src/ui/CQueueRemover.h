#pragma once

#include <QObject>

#include <memory>
#include <utility>
#include <vector>

class CFileDescriptor;
class CFileSortModel;
class CQbexApp;
class QAbstractItemView;

// Removes rows from the queue for the window's commands, and keeps the last removal so
// that Ctrl+Z can put the files back where they were, with their state and server id:
// a click on Clear All must not cost a half-sent upload. Removing files that are not
// completely sent asks first. The list may show the rows sorted: what it selects after a
// removal or an undo is a row of the view, what goes and comes back are the queue's rows.
class CQueueRemover final : public QObject
{
    Q_OBJECT

public:
    // list shows shown.
    CQueueRemover(CQbexApp& app, QAbstractItemView& list, const CFileSortModel& shown);
    ~CQueueRemover() override;
    Q_DISABLE_COPY_MOVE(CQueueRemover)

    // The selected rows; afterwards the row that follows them in the view is selected.
    void RemoveSelected();
    void RemoveAll();
    void RemoveSuccessful();
    // Puts the files of the last removal back; nothing when there is none.
    void Undo();
    [[nodiscard]] bool CanUndo() const { return !m_removed.empty(); }

Q_SIGNALS:
    void undoAvailable(bool available);

private:
    // False when the user would rather keep the files.
    [[nodiscard]] bool ConfirmRemoval(const std::vector<int>& rows) const;
    void Remove(const std::vector<int>& rows);
    // Of the view, top to bottom.
    [[nodiscard]] std::vector<int> SelectedRows() const;
    // Of the view; the last one when row lies below it.
    void SelectRow(int row);

    CQbexApp& m_app;
    QAbstractItemView& m_list;
    const CFileSortModel& m_shown;
    std::vector<std::pair<int, std::unique_ptr<CFileDescriptor>>> m_removed;
};
