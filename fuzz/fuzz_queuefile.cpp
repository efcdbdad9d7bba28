// Feeds arbitrary bytes to the queue loader as the queue file, saves what it read and
// loads that again. Besides "no crash, no sanitizer report" it checks:
// - the loader says "damaged", with a text, exactly when it could not read as many
//   records as the file's count announces, and "loaded" means all of them;
// - whatever was read saves, and loads back with every field of every entry as the file
//   stores it: an error state as a new one, texts as the local 8-bit encoding holds them;
// - saving that again writes the very same bytes.
#include "queue/CQueueFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

void Require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "Broken: %s\n", what);
    std::abort();
}

// Every input is written once and saved twice, each save with an fsync: on a memory file
// system that costs nothing, on a disk it would be most of the time per input.
QString WorkFolderTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString parent = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    return parent + QStringLiteral("/qbex-fuzz-queue-XXXXXX");
}

const QString& QueuePath()
{
    static QTemporaryDir folder(WorkFolderTemplate());
    static const QString path = folder.filePath(QStringLiteral("queue.dat"));
    Require(folder.isValid(), "a work folder");
    return path;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    Require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
            "the input written to the queue file");
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    Require(file.open(QIODevice::ReadOnly), "the saved queue file readable");
    return file.readAll();
}

// The record count the file announces: two bytes, or 0xFFFF and four more. Nothing when
// the file is too short to hold it.
std::optional<quint32> AnnouncedCount(const QByteArray& bytes)
{
    if (bytes.size() < 2)
        return std::nullopt;
    const auto shortCount = qFromLittleEndian<quint16>(bytes.constData());
    if (shortCount != 0xFFFF)
        return shortCount;
    if (bytes.size() < 6)
        return std::nullopt;
    return qFromLittleEndian<quint32>(bytes.constData() + 2);
}

// A text as the file must give it back: what the local 8-bit encoding holds (on Linux,
// UTF-8: everything but unpaired surrogates, which become U+FFFD), a leading U+FEFF too.
QString Stored(const QString& text)
{
    QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(text.toLocal8Bit());
}

// Whether loaded is the stored form of text.
bool SameText(const QString& loaded, const QString& text)
{
    return loaded == Stored(text);
}

void CheckLoadResult(const QByteArray& bytes, CQueueFile::LoadResult result, const CQueueFile::Queue& queue,
                     const QString& errorText)
{
    Require(result != CQueueFile::LoadResult::notFound, "a file that is there is found");
    const std::optional<quint32> count = AnnouncedCount(bytes);
    if (result == CQueueFile::LoadResult::loaded) {
        Require(errorText.isEmpty(), "no error text when loaded");
        Require(count && queue.size() == *count, "loaded: every announced record read");
    } else {
        Require(!errorText.isEmpty(), "damaged: a text says why");
        Require(!count || queue.size() < *count, "damaged: fewer records read than announced");
    }
}

void RequireAsStored(const CFileDescriptor& read, const CFileDescriptor& again)
{
    Require(again.m_nState == read.StoredState(), "state as stored");
    Require(again.m_nFileId == read.m_nFileId, "file id");
    Require(SameText(again.m_strName, read.m_strName), "name");
    Require(SameText(again.m_strPath, read.m_strPath), "path");
    Require(again.m_nSize == read.m_nSize, "size");
    Require(again.m_nUploaded == read.StoredUploaded(), "uploaded count as stored");
    Require(SameText(again.m_strInfo, read.m_strInfo), "info text");
    Require(again.m_bSelected == read.m_bSelected, "selection");
    // No companion file is written for entries whose version is unknown, so none appears.
    Require(again.m_knownVersion == read.m_knownVersion, "known version");
}

QByteArray SaveAndReadBack(const QString& path, const CQueueFile::Queue& queue)
{
    QString errorText;
    Require(CQueueFile::Save(path, queue, errorText), "what was read saves");
    return ReadFile(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString& path = QueuePath();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    WriteFile(path, bytes);

    CQueueFile::Queue first;
    QString errorText;
    const CQueueFile::LoadResult result = CQueueFile::Load(path, first, errorText);
    CheckLoadResult(bytes, result, first, errorText);

    const QByteArray saved = SaveAndReadBack(path, first);
    CQueueFile::Queue second;
    QString secondErrorText;
    const CQueueFile::LoadResult secondResult = CQueueFile::Load(path, second, secondErrorText);
    Require(secondResult == CQueueFile::LoadResult::loaded, "a saved queue loads");
    CheckLoadResult(saved, secondResult, second, secondErrorText);
    Require(second.size() == first.size(), "as many entries as were saved");
    for (auto read = first.cbegin(), again = second.cbegin(); read != first.cend(); ++read, ++again)
        RequireAsStored(**read, **again);
    Require(SaveAndReadBack(path, second) == saved, "saving what was loaded again writes the same bytes");
    return 0;
}
