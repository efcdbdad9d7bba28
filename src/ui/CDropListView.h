#pragma once

#include <QList>
#include <QStringList>
#include <QTreeView>
#include <QUrl>

class CQbexApp;
class QMimeData;

// The file list of the main window: a flat, read-only table with row selection that
// takes local files and folders dropped from the desktop into the queue, in every
// state of the window, also while an upload runs.
class CDropListView final : public QTreeView
{
    Q_OBJECT

public:
    explicit CDropListView(CQbexApp& app, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CDropListView)

    // Column widths as shares of the width left beside a vertical scroll bar; the last
    // column takes whatever room is left, so that long texts there have the most.
    void ApplyColumnShares();
    // The widths the user gave the columns before, if they still fit; else the shares.
    void RestoreColumnWidths();
    // Keeps the widths for the next start, once the user has changed any of them.
    void SaveColumnWidths() const;
    // Whether any part of the row lies in the visible part of the list.
    [[nodiscard]] bool IsRowVisible(int row) const;
    // The local paths a drag carries, in its order; empty when it carries none. A path
    // whose name cannot be carried as text comes as PlatformFile::PathText has it.
    [[nodiscard]] static QStringList LocalPaths(const QMimeData* data);
    // The same for addresses, as a file dialog gives them.
    [[nodiscard]] static QStringList LocalPaths(const QList<QUrl>& urls);

protected:
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    [[nodiscard]] bool ApplyStoredWidths(const QStringList& stored);

    CQbexApp& m_app;
    bool m_bPlacingColumns = false;
    bool m_bWidthsChanged = false; // by the user, since the start
};
