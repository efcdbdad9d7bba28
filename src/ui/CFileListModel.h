#pragma once

#include "app/CQbexApp.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPixmap>
#include <QSet>

#include <deque>

class CFileDescriptor;
class CSystemImageList;

// The upload queue as a table. Rows mirror the queue through the application
// object's news: entries appended, removed, reordered or changed update only the
// rows concerned, so the cost of one file's change does not grow with the queue.
class CFileListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column : int
    {
        columnFilename,
        columnSize,
        columnProgress,
        columnPath,
        columnInfo,
        columnTotal
    };
    enum Role : int
    {
        RawValueRole = Qt::UserRole + 1, // progress: the percent as int; size: the bytes as quint64
        StatePictureRole,                // filename: the icon number of the state picture
        FileTypeIconRole,                // filename: the index in the shared type icon list
    };
    static constexpr int IconExtent = 16;
    static constexpr int IconGap = 2;

    CFileListModel(CQbexApp& app, const CSystemImageList& systemImages, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CFileListModel)

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

    [[nodiscard]] CQbexApp::POSITION PositionAt(int row) const { return m_rows.at(size_t(row)); }
    [[nodiscard]] CFileDescriptor* FileAt(int row) const { return PositionAt(row)->get(); }
    // -1 when the file has no row.
    [[nodiscard]] int RowOf(const CFileDescriptor* file) const;
    // True between the announcement and the end of a change of the rows themselves,
    // while selection news from the views describe that change rather than the user.
    [[nodiscard]] bool IsRestructuring() const { return m_bRestructuring; }
    // Brings the rows in line with the queue in case a change came without its news.
    // Costs nothing when they already are.
    void Synchronise();
    // Shows the rows of the files that changed during an upload and wait for it.
    void FlushChanges();

    // Display rules, free of any state.
    [[nodiscard]] static int Percent(const CFileDescriptor& file);
    [[nodiscard]] static QString PercentText(int percent);
    [[nodiscard]] static int StatePicture(qint32 state);
    // The share of the list's width that each column takes.
    [[nodiscard]] static double ColumnShare(int column);
    [[nodiscard]] static QString ColumnTitle(int column);
    [[nodiscard]] static Qt::Alignment ColumnAlignment(int column);
    // The size of the picture in front of a name: state picture, gap, type icon.
    [[nodiscard]] static QSize DecorationSize() { return {2 * IconExtent + IconGap, IconExtent}; }

private:
    void OnQueueReset();
    void OnFilesAppended();
    void OnFileRemoving(const CFileDescriptor* file);
    void OnQueueReordered();
    void OnFileChanged(const CFileDescriptor* file);
    void ShowChange(const CFileDescriptor* file);

    void RebuildRows();
    void RebuildRowIndex() const;
    [[nodiscard]] int FindRemovedRow(const CFileDescriptor* file) const;
    [[nodiscard]] QVariant DisplayText(const CFileDescriptor& file, int column) const;
    [[nodiscard]] QVariant RawValue(const CFileDescriptor& file, int column) const;
    [[nodiscard]] QPixmap Decoration(const CFileDescriptor& file) const;

    CQbexApp& m_app;
    const CSystemImageList& m_systemImages;
    // Queue positions in queue order; a deque, so that clearing from the top stays cheap.
    std::deque<CQbexApp::POSITION> m_rows;
    // Row of each entry; stale after rows were removed or moved, and rebuilt on the
    // next look-up, so that a run of removals costs one rebuild, not one each.
    mutable QHash<const CFileDescriptor*, int> m_rowOf;
    mutable bool m_bRowIndexStale = false;
    int m_nRemovalHint = 0;
    bool m_bRestructuring = false;
    // Composed pictures by state picture and type icon; a handful per process.
    mutable QHash<QPair<int, int>, QPixmap> m_decorations;
    // Files changed during an upload whose rows have not been repainted yet.
    QSet<const CFileDescriptor*> m_changed;
};
