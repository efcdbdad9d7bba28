#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

class CFileDescriptor;
class CUploadQueue;

// The notation the queue tests write queues in, such as "A,B*,C": files of FileSize bytes
// named A, B and C, those marked * selected. A ":state" suffix sets counts and state:
// new, partial (4 bytes sent), read (every byte read, still partial), complete, error
// (nothing sent, with an info text), error-partial (4 bytes sent), error-read (all).
// Shared by the queue's own tests and the application's, so that a queue reads the
// same in both.
class CQueueNotation final
{
public:
    static constexpr quint64 FileSize = 10;

    // Writes a real file of FileSize bytes into folder for each entry; returns their paths.
    [[nodiscard]] static QStringList WriteFiles(const QString& folder, const QString& spec);
    // Once the files are queued: their selection and counts as spec says, then the totals.
    static void Apply(CUploadQueue& queue, const QString& spec);

    [[nodiscard]] static CFileDescriptor* File(const CUploadQueue& queue, const QString& name);
    // Each entry's state as the letter N, P, C or E.
    [[nodiscard]] static QString States(const CUploadQueue& queue);
    // The queue written as Apply takes it, states left out.
    [[nodiscard]] static QString Order(const CUploadQueue& queue);
    // Every entry can still be found at the position the queue gave out for it.
    [[nodiscard]] static bool PositionsValid(const CUploadQueue& queue);
    [[nodiscard]] static quint64 SumOfSizes(const CUploadQueue& queue);
    [[nodiscard]] static quint64 SumOfUploaded(const CUploadQueue& queue);

    // The rows of NextFileToUpload's table (columns queue, removeSuccessful, next,
    // remaining), for the queue's own test and for the setting as the application hands it on.
    static void AddNextFileRows();

private:
    [[nodiscard]] static QString Name(const QString& token);
    static void SetState(CFileDescriptor* file, const QString& state);
};
