#pragma once

#include "queue/CFileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <list>
#include <memory>

// The companion of the queue file: for every entry the server already knows, the
// version of the file being sent (size, modification time, device and inode), so that
// a file rewritten between two runs is started over instead of being continued; and the
// digest of its confirmed bytes, so that a file rewritten in place with its size and time
// put back is noticed too, and a file the server proved identical still shows it.
//
// The queue file's layout is fixed, byte for byte, and cannot carry this, hence
// a file of its own: one text line per entry, "fileid size mtime-ns device inode path"
// separated by tabs, the path percent-encoded, then, when a digest was recorded,
// "algorithm count digest proof" (proof: "server" when the server's own digest of those
// bytes matched, "own" when only the client recorded it). It is a hint, never the truth:
// a missing file, a damaged line or an entry without a line means "unknown", and an
// unknown version is trusted as the queue says.
class CVersionFile final
{
public:
    using Queue = std::list<std::unique_ptr<CFileDescriptor>>;

    // The companion's path for a queue file's path ("queue.dat" -> "queue.versions").
    [[nodiscard]] static QString PathFor(const QString& queuePath);
    // The lines for every entry with a server id and a known version that is not complete,
    // or complete and verified by the server.
    [[nodiscard]] static QByteArray Encode(const Queue& queue);
    // Gives each entry with a server id the version and digest recorded for its path and id.
    static void Apply(const QByteArray& data, const Queue& queue);
};
