#pragma once

#include "queue/CFileDescriptor.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

class QUrl;

// The calls on files that differ between systems, in one place. Every caller opens,
// measures, reads and writes files through these; failures raise CFileException with
// the system's error, and an interrupted call is simply made again. File names cross
// between the system's bytes and the program's text here too, and nowhere else.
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

// Names. On Linux a file name is bytes, and the program's paths are text, turned into
// bytes as QFile::encodeName does (UTF-8). A name that is not valid UTF-8 has no text
// of its own: decoding replaces its bad bytes, and the text then names another file or
// none. Every way a name comes in (an argument, a drop, a folder's entries) therefore
// keeps its bytes and asks CanCarry before it trusts the text.

[[nodiscard]] QString DecodeName(const QByteArray& name);
[[nodiscard]] QByteArray EncodeName(const QString& name);
// Whether the text of this name names it again (EncodeName(DecodeName(name)) == name)
// and it holds no NUL byte, where the system would end it.
[[nodiscard]] bool CanCarry(const QByteArray& name);
// The name for a message or the log: its text, with every byte that has none written
// as \xE9.
[[nodiscard]] QString ReadableName(const QByteArray& name);

// Lists of paths are text: a path's own text, or, for an absolute path whose name
// cannot be carried, its file URL (file:///caf%E9.txt), which keeps every byte, so that
// whoever takes the list can tell the user about it; no file is opened by that text.
[[nodiscard]] QString PathText(const QByteArray& path);
// The bytes of a path that PathText wrote as a file URL; none for any other text.
[[nodiscard]] std::optional<QByteArray> UncarriedPath(const QString& text);
// The bytes a local file URL names: its path percent-decoded byte for byte (where
// QUrl::toLocalFile replaces what is not UTF-8), after //host when it has a host.
[[nodiscard]] QByteArray LocalFilePath(const QUrl& url);
// The path without "." and ".." parts and without doubled or trailing slashes, as
// QDir::cleanPath has it.
[[nodiscard]] QByteArray CleanPath(const QByteArray& path);
// The program's current folder.
[[nodiscard]] QByteArray CurrentFolder();

// One entry of a folder.
struct CFolderEntry
{
    QByteArray m_name;         // as the system gives it
    bool m_bDirectory = false; // also when it is a link to a folder
};
// The entries of folder in the system's order, without "." and ".."; none when it
// cannot be read. The names are read as bytes, so that none turns into another one.
[[nodiscard]] std::vector<CFolderEntry> ListFolder(const QByteArray& folder);
// The bytes of the file behind a text that shows its name decoded, with U+FFFD for the
// bytes that have no text (as a file dialog shows such a name): the entry of the text's
// folder whose name cannot be carried and decodes to the text's last part. None when
// the text holds no U+FFFD or no such entry is there.
[[nodiscard]] std::optional<QByteArray> UncarriedNameBehind(const QString& text);
// What path names, following links; false when it names nothing.
[[nodiscard]] bool StatusOfPath(const QByteArray& path, CStatus& status);

} // namespace PlatformFile
