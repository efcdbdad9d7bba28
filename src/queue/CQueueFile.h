#pragma once

#include "queue/CFileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <list>
#include <memory>

// Reads and writes "queue.dat": a count, then one record per descriptor.
//
// A save is two steps: the snapshot is taken from the queue where the queue lives (the
// window's thread), and written from any thread, so that a slow disk stalls only the
// thread that writes. Writes are one at a time in the process.
class CQueueFile final
{
public:
    using Queue = std::list<std::unique_ptr<CFileDescriptor>>;
    enum class LoadResult { loaded, notFound, damaged };

    // Everything a save writes, as bytes: the queue file and its companion.
    struct Snapshot
    {
        QByteArray m_queue;
        QByteArray m_versions;
    };

    // Appends every descriptor read completely to queue. On damaged, errorText is the
    // file or archive error's text.
    static LoadResult Load(const QString& path, Queue& queue, QString& errorText);
    // Replaces the file with the queue; on failure the previous file stays whole and
    // errorText is the file error's text.
    static bool Save(const QString& path, const Queue& queue, QString& errorText);
    // The two steps of Save. Both raise CException on failure; Write leaves the previous
    // file whole then, as Save does.
    [[nodiscard]] static Snapshot TakeSnapshot(const QString& path, const Queue& queue);
    static void Write(const QString& path, const Snapshot& snapshot);

    // The lock that keeps other processes from saving over this queue file, taken for as
    // long as this process runs (or until UnlockForProcess); this process's own saves go
    // on under it. heldByAnother: another instance runs on the same queue file.
    enum class LockResult { locked, heldByAnother, failed };
    static LockResult LockForProcess(const QString& path, QString& errorText);
    static void UnlockForProcess(const QString& path);
};
