#pragma once

#include <QStringList>
#include <QTreeView>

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

    // Column widths as shares of the width left beside a vertical scroll bar.
    void ApplyColumnShares();
    // The local paths a drag carries, in its order; empty when it carries none.
    [[nodiscard]] static QStringList LocalPaths(const QMimeData* data);

protected:
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CQbexApp& m_app;
};
