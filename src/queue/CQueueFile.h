#pragma once

#include "queue/CFileDescriptor.h"

#include <QString>

#include <list>
#include <memory>

// Reads and writes "queue.dat": a count, then one record per descriptor.
class CQueueFile final
{
public:
    using Queue = std::list<std::unique_ptr<CFileDescriptor>>;
    enum class LoadResult { loaded, notFound, damaged };

    // Appends every descriptor read completely to queue. On damaged, errorText is the
    // file or archive error's text.
    static LoadResult Load(const QString& path, Queue& queue, QString& errorText);
    // Replaces the file with the queue; on failure the previous file stays whole and
    // errorText is the file error's text.
    static bool Save(const QString& path, const Queue& queue, QString& errorText);

    // The lock that keeps other processes from saving over this queue file, taken for as
    // long as this process runs (or until UnlockForProcess); this process's own saves go
    // on under it. heldByAnother: another instance runs on the same queue file.
    enum class LockResult { locked, heldByAnother, failed };
    static LockResult LockForProcess(const QString& path, QString& errorText);
    static void UnlockForProcess(const QString& path);
};
