#include "queue/CQueueFile.h"

#include <QFileInfo>

// Placeholder until the queue file format lands.
CQueueFile::LoadResult CQueueFile::Load(const QString& path, Queue&, QString&)
{
    return QFileInfo::exists(path) ? LoadResult::loaded : LoadResult::notFound;
}

bool CQueueFile::Save(const QString&, const Queue&, QString&)
{
    return true;
}
