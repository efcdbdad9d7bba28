#include "ui/CSystemImageList.h"

#include <QApplication>
#include <QHash>
#include <QMimeDatabase>
#include <QMutex>
#include <QMutexLocker>
#include <QStyle>

#include <memory>

namespace {

constexpr int SmallExtent = 16;
constexpr int LargeExtent = 32;

// What every instance shares. The mutex guards all of it: instances may come and go
// on any thread, and a lookup adds the icon of a type seen for the first time.
struct CSharedLists
{
    QMutex m_mutex;
    int m_nInstances = 0;
    std::unique_ptr<CSystemImageList::CImageList> m_pSmall;
    std::unique_ptr<CSystemImageList::CImageList> m_pLarge;
    QHash<QString, int> m_indexByType;
    // The answer for a file name: the type database is far too slow to ask for every
    // row painted. Bounded: emptied when it grows past NameCacheLimit names.
    QHash<QString, int> m_indexByName;
    QList<QIcon> m_icons;
};

constexpr qsizetype NameCacheLimit = 4096;

CSharedLists& Shared()
{
    static CSharedLists shared;
    return shared;
}

void CreateList(std::unique_ptr<CSystemImageList::CImageList>& list, int extent)
{
    if (!list)
        list = std::make_unique<CSystemImageList::CImageList>(extent);
}

// The theme's icon for the type, else its generic group's, else a plain document.
QIcon TypeIcon(const QMimeType& type)
{
    for (const QString& name : {type.iconName(), type.genericIconName()}) {
        if (!name.isEmpty() && QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    if (QIcon::hasThemeIcon(QStringLiteral("text-x-generic")))
        return QIcon::fromTheme(QStringLiteral("text-x-generic"));
    return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

} // namespace

int CSystemImageList::CImageList::Count() const
{
    QMutexLocker lock(&Shared().m_mutex);
    return int(Shared().m_icons.size());
}

QIcon CSystemImageList::CImageList::Icon(int index) const
{
    QMutexLocker lock(&Shared().m_mutex);
    const QList<QIcon>& icons = Shared().m_icons;
    return index >= 0 && index < icons.size() ? icons.at(index) : QIcon();
}

QPixmap CSystemImageList::CImageList::Pixmap(int index, qreal devicePixelRatio) const
{
    const QIcon icon = Icon(index);
    return icon.isNull() ? QPixmap() : icon.pixmap(IconSize(), devicePixelRatio);
}

CSystemImageList::CSystemImageList()
{
    CSharedLists& shared = Shared();
    QMutexLocker lock(&shared.m_mutex);
    if (shared.m_nInstances == 0) {
        CreateList(shared.m_pSmall, SmallExtent);
        CreateList(shared.m_pLarge, LargeExtent);
    }
    ++shared.m_nInstances;
}

CSystemImageList::~CSystemImageList()
{
    CSharedLists& shared = Shared();
    QMutexLocker lock(&shared.m_mutex);
    if (--shared.m_nInstances == 0) {
        shared.m_pLarge.reset();
        shared.m_pSmall.reset();
        shared.m_indexByType.clear();
        shared.m_indexByName.clear();
        shared.m_icons.clear();
    }
}

const CSystemImageList::CImageList* CSystemImageList::GetImageList(bool small) const
{
    CSharedLists& shared = Shared();
    QMutexLocker lock(&shared.m_mutex);
    return small ? shared.m_pSmall.get() : shared.m_pLarge.get();
}

int CSystemImageList::GetIconIndex(const QString& path, bool open, bool small) const
{
    Q_UNUSED(open);
    Q_UNUSED(small);
    // By the name alone: MatchExtension never opens or stats the file, and only the
    // name without its folder takes part in matching.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    CSharedLists& shared = Shared();
    {
        QMutexLocker lock(&shared.m_mutex);
        const auto known = shared.m_indexByName.constFind(name);
        if (known != shared.m_indexByName.constEnd())
            return known.value();
    }
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QMutexLocker lock(&shared.m_mutex);
    int index;
    const auto found = shared.m_indexByType.constFind(type.name());
    if (found != shared.m_indexByType.constEnd()) {
        index = found.value();
    } else {
        index = int(shared.m_icons.size());
        shared.m_icons.append(TypeIcon(type));
        shared.m_indexByType.insert(type.name(), index);
    }
    if (shared.m_indexByName.size() >= NameCacheLimit)
        shared.m_indexByName.clear();
    shared.m_indexByName.insert(name, index);
    return index;
}

bool CSystemImageList::HasSharedLists()
{
    CSharedLists& shared = Shared();
    QMutexLocker lock(&shared.m_mutex);
    return shared.m_pSmall != nullptr;
}
