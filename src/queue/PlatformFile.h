#pragma once

#include "queue/CFileDescriptor.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The calls on files that differ between systems, in one place. Every caller opens,
// measures, reads and writes files through these; failures raise CFileException with
// the system's error, and an interrupted call is simply made again.
//
// PlatformFile.cpp holds the POSIX implementation; a Windows one would go beside it
// (CreateFileW with FILE_SHARE_READ, GetFileInformationByHandle, ReadFile with an
// OVERLAPPED offset), selected by the build.
namespace PlatformFile {

// What a file is, as far as the queue cares.
struct CStatus
{
    bool m_bRegular = false;
    bool m_bDirectory = false;
    CFileVersion m_version; // its size, modification time and identity
};

// Opens path with the given open flags (O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, ...),
// close-on-exec; errors name reportedPath.
[[nodiscard]] int Open(const QString& path, int flags, const QString& reportedPath);
// Opens for reading without blocking, so that a named pipe put in a file's place cannot
// stall the window.
[[nodiscard]] int OpenForReading(const QString& path);
// Opens a regular file for reading and measures it. Anything else is refused as access
// denied: only a regular file has a length that an upload can reach (a device such as
// /dev/zero would be read for ever).
[[nodiscard]] int OpenRegularForReading(const QString& path, CStatus& status);
[[nodiscard]] CStatus Status(int fd, const QString& path);
// Reads up to count bytes at offset; fewer only at the end of the file.
qint64 ReadAt(int fd, char* buffer, qint64 count, quint64 offset, const QString& path);
// Reads everything the file holds when it is read (never more than it measured at first).
[[nodiscard]] QByteArray ReadAll(const QString& path);
void WriteAll(int fd, const QByteArray& data, const QString& path);
// Flushes what was written to the disk.
void Sync(int fd, const QString& path);
void Close(int fd);
// A second descriptor of the same open file, close-on-exec; -1 when there is none.
[[nodiscard]] int Duplicate(int fd);

} // namespace PlatformFile
