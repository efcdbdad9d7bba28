#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

// The desktop's icons for file types, found by file name alone: the file is never
// touched and need not exist. Every instance shares one small and one large list
// that live while at least one instance does; an index stays valid for that time
// because the lists only grow.
class CSystemImageList
{
public:
    // One list of type icons drawn at one size. Small and large lists share their
    // indexes: an index names a file type, not a picture.
    class CImageList final
    {
    public:
        explicit CImageList(int extent) : m_nExtent(extent) {}

        [[nodiscard]] QSize IconSize() const { return {m_nExtent, m_nExtent}; }
        [[nodiscard]] int Count() const;
        // Null for an index the list does not hold.
        [[nodiscard]] QIcon Icon(int index) const;
        [[nodiscard]] QPixmap Pixmap(int index, qreal devicePixelRatio = 1.0) const;

    private:
        int m_nExtent;
    };

    CSystemImageList();
    virtual ~CSystemImageList();
    CSystemImageList(const CSystemImageList&) = delete;
    CSystemImageList& operator=(const CSystemImageList&) = delete;

    [[nodiscard]] const CImageList* GetImageList(bool small) const;
    // The index of the icon for the type of path's file name. Types have no icon of
    // their own for an opened state on this desktop, so open picks the same index.
    [[nodiscard]] int GetIconIndex(const QString& path, bool open, bool small) const;

    // Whether the shared lists exist, that is whether any instance lives.
    [[nodiscard]] static bool HasSharedLists();
};
