#pragma once

#include <QByteArray>
#include <QList>

// Files and folders whose names are bytes, made in a folder as another program would
// make them (open(2), mkdir(2), symlink(2)), and removed again when this goes. Qt reads
// a folder's names as text: QTemporaryDir could not remove a name that is not UTF-8.
class CRawNames final
{
public:
    explicit CRawNames(QByteArray folder);
    ~CRawNames();
    CRawNames(const CRawNames&) = delete;
    CRawNames& operator=(const CRawNames&) = delete;

    [[nodiscard]] QByteArray Path(const QByteArray& relative) const;
    // A file whose content is its relative path, unless content is given.
    bool MakeFile(const QByteArray& relative, const QByteArray& content = QByteArray());
    bool MakeFolder(const QByteArray& relative);
    bool MakeLink(const QByteArray& relative, const QByteArray& target);

private:
    QByteArray m_folder;
    QList<QByteArray> m_made; // in the order made; removed the other way round
};
