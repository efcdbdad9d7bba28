#pragma once

#include <QHash>
#include <QIdentityProxyModel>
#include <QPersistentModelIndex>
#include <QPixmap>

#include <vector>

class CFileDescriptor;
class CSystemImageList;
class CUploadQueue;

// The upload queue as a table of five columns, for the list view: a proxy over the
// queue's list of files that keeps no rows of its own. Row n is the queue's row n, and
// the queue's insertions, removals and resets reach the views as the queue makes them.
// A file's change repaints its one row, whatever the length of the queue; during an
// upload the sent file's row waits for the window's next progress refresh (FlushChanges).
class CFileListModel final : public QIdentityProxyModel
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
        StatePictureRole,                // filename: the name of the state picture
        FileTypeIconRole,                // filename: the index in the shared type icon list
        VerifiedRole,                    // any column: the server proved its copy identical (bool)
        InFlightRole,                    // any column: one of several files being sent at once (bool)
    };
    static constexpr int IconExtent = 16;
    static constexpr int IconGap = 2;

    CFileListModel(CUploadQueue& queue, const CSystemImageList& systemImages, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CFileListModel)

    [[nodiscard]] QModelIndex index(int row, int column,
                                    const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    [[nodiscard]] QModelIndex buddy(const QModelIndex& index) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    [[nodiscard]] QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    [[nodiscard]] QModelIndexList
    match(const QModelIndex& start, int role, const QVariant& value, int hits = 1,
          Qt::MatchFlags flags = Qt::MatchFlags(Qt::MatchStartsWith | Qt::MatchWrap)) const override;

    [[nodiscard]] CFileDescriptor* FileAt(int row) const;
    // True between the announcement and the end of a change of the rows themselves,
    // while selection news from the views describe that change rather than the user.
    [[nodiscard]] bool IsRestructuring() const { return m_restructuring; }
    // While deferred (during an upload), changed rows wait for FlushChanges.
    void SetDeferChanges(bool defer);
    // Shows the rows of the files that changed meanwhile.
    void FlushChanges();
    // The files sent at the same time, each row in bold; none while one file moves at a time.
    void MarkFilesInFlight(const std::vector<const CFileDescriptor*>& files);

    // Display rules, free of any state.
    [[nodiscard]] static int Percent(const CFileDescriptor& file);
    [[nodiscard]] static QString PercentText(int percent);
    [[nodiscard]] static QString StatePicture(qint32 state);
    // The share of the list's width that each column takes.
    [[nodiscard]] static double ColumnShare(int column);
    [[nodiscard]] static QString ColumnTitle(int column);
    [[nodiscard]] static Qt::Alignment ColumnAlignment(int column);
    // The size of the picture in front of a name: state picture, gap, type icon.
    [[nodiscard]] static QSize DecorationSize() { return {2 * IconExtent + IconGap, IconExtent}; }

private:
    void FollowQueue(CUploadQueue& queue);
    void OnQueueLayoutAboutToBeChanged();
    void OnQueueLayoutChanged();
    void OnQueueDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void ShowChange(int row);

    [[nodiscard]] QVariant DisplayText(const CFileDescriptor& file, int column) const;
    [[nodiscard]] QVariant ToolTip(const CFileDescriptor& file, int column) const;
    [[nodiscard]] QVariant RawValue(const CFileDescriptor& file, int column) const;
    [[nodiscard]] QVariant InFlightFont(const CFileDescriptor& file) const;
    [[nodiscard]] QPixmap Decoration(const CFileDescriptor& file) const;

    const CUploadQueue& m_queue;
    const CSystemImageList& m_systemImages;
    bool m_restructuring = false;
    bool m_deferChanges = false;
    // While the queue reorders: the indexes the views hold, and the queue's rows they stand on.
    QModelIndexList m_movingIndexes;
    QList<QPersistentModelIndex> m_movingRows;
    // Composed pictures by state picture and type icon; a handful per process.
    mutable QHash<QPair<QString, int>, QPixmap> m_decorations;
    // The queue's rows changed during an upload and not repainted yet. The queue keeps
    // them pointing at their files as rows come and go, and lets go of a removed one.
    std::vector<QPersistentModelIndex> m_changed;
    std::vector<const CFileDescriptor*> m_inFlight;
};
