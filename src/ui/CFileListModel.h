#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QPixmap>
#include <QSet>

#include <vector>

class CFileDescriptor;
class CSystemImageList;
class CUploadQueue;

// The upload queue as a table of five columns, for the list view: a thin adapter that
// keeps no rows of its own. Row n is the queue's row n; the queue's row signals pass
// through as they come, so one file's change repaints one row, whatever the length of
// the queue. During an upload the sent file's row waits for the window's next progress
// refresh (FlushChanges).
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
        StatePictureRole,                // filename: the name of the state picture
        FileTypeIconRole,                // filename: the index in the shared type icon list
    };
    static constexpr int IconExtent = 16;
    static constexpr int IconGap = 2;

    CFileListModel(const CUploadQueue& queue, const CSystemImageList& systemImages, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CFileListModel)

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

    [[nodiscard]] CFileDescriptor* FileAt(int row) const;
    // True between the announcement and the end of a change of the rows themselves,
    // while selection news from the views describe that change rather than the user.
    [[nodiscard]] bool IsRestructuring() const { return m_bRestructuring; }
    // While deferred (during an upload), changed rows wait for FlushChanges.
    void SetDeferChanges(bool defer);
    // Shows the rows of the files that changed meanwhile.
    void FlushChanges();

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
    void FollowQueue();
    void OnLayoutAboutToBeChanged();
    void OnLayoutChanged();
    void OnFileChanged(const CFileDescriptor* file);
    void ShowChange(const CFileDescriptor* file);

    [[nodiscard]] QVariant DisplayText(const CFileDescriptor& file, int column) const;
    [[nodiscard]] QVariant RawValue(const CFileDescriptor& file, int column) const;
    [[nodiscard]] QPixmap Decoration(const CFileDescriptor& file) const;

    const CUploadQueue& m_queue;
    const CSystemImageList& m_systemImages;
    bool m_bRestructuring = false;
    bool m_bDeferChanges = false;
    // The files behind this model's persistent indexes while the queue reorders.
    QModelIndexList m_movingIndexes;
    std::vector<const CFileDescriptor*> m_movingFiles;
    // Composed pictures by state picture and type icon; a handful per process.
    mutable QHash<QPair<QString, int>, QPixmap> m_decorations;
    // Files changed during an upload whose rows have not been repainted yet.
    QSet<const CFileDescriptor*> m_changed;
};
