/*
 * Turns the short text form of a queue into files on disk and entry states, and reads a queue back
 * as text, letters or sums that a test can compare. A test calls WriteFiles, puts the returned
 * paths into a queue itself, then calls Apply with the same spec. Apply looks entries up by name,
 * so the order of the spec need not match the order of the queue. The reading functions take the
 * queue as const and leave it unchanged.
 */
#include "common/CQueueNotation.h"

#include "queue/CUploadQueue.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <numeric>

QStringList CQueueNotation::WriteFiles(const QString& folder, const QString& spec)
{
    QDir().mkpath(folder);
    QStringList paths;
    const QStringList tokens = spec.split(u',', Qt::SkipEmptyParts);
    for (const QString& token : tokens) {
        const QString path = folder + QLatin1Char('/') + Name(token);
        QFile file(path);
        // A file that cannot be opened is not reported here; its path is returned all the same.
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(FileSize, 'x'));
        paths << path;
    }
    return paths;
}

// Each name in spec must already be queued: SetState writes through the pointer File returns,
// which is null for an unknown name.
void CQueueNotation::Apply(CUploadQueue& queue, const QString& spec)
{
    const QStringList tokens = spec.split(u',', Qt::SkipEmptyParts);
    for (const QString& token : tokens) {
        CFileDescriptor* file = File(queue, Name(token));
        // The star belongs before the colon: "B*:partial" selects B and hands "partial" to
        // SetState, while "B:partial*" would hand over "partial*", which matches no state. An
        // entry without a star is passed as not selected.
        queue.SetFileSelected(file, token.contains(u'*'));
        SetState(file, token.section(u':', 1));
    }
    // SetState writes the entries' fields directly, behind the queue's back, so the totals must be
    // worked out again once all entries are set.
    queue.RecalculateTotals();
}

QString CQueueNotation::Name(const QString& token)
{
    return token.section(u':', 0, 0).remove(u'*');
}

CFileDescriptor* CQueueNotation::File(const CUploadQueue& queue, const QString& name)
{
    for (const auto& file : queue.Files()) {
        if (file->m_strName == name)
            return file.get();
    }
    return nullptr;
}

QString CQueueNotation::States(const CUploadQueue& queue)
{
    QString states;
    for (const auto& file : queue.Files())
        states += QLatin1Char("NPCE"[std::clamp(file->m_nState, 0, 3)]);
    return states;
}

QString CQueueNotation::Order(const CUploadQueue& queue)
{
    QStringList names;
    for (const auto& file : queue.Files())
        names << file->m_strName + (file->m_bSelected ? QLatin1String("*") : QLatin1String(""));
    return names.join(u',');
}

bool CQueueNotation::PositionsValid(const CUploadQueue& queue)
{
    for (const auto& file : queue.Files()) {
        // Compares addresses, not names, so a position that leads to another entry of the same
        // name still counts as wrong.
        if (queue.PositionOf(file.get())->get() != file.get())
            return false;
    }
    return true;
}

quint64 CQueueNotation::SumOfSizes(const CUploadQueue& queue)
{
    // The type of the start value is the type of the sum: a plain 0 would add up in int.
    return std::accumulate(queue.Files().cbegin(), queue.Files().cend(), quint64(0),
                           [](quint64 sum, const auto& file) { return sum + file->m_nSize; });
}

quint64 CQueueNotation::SumOfUploaded(const CUploadQueue& queue)
{
    return std::accumulate(queue.Files().cbegin(), queue.Files().cend(), quint64(0),
                           [](quint64 sum, const auto& file) { return sum + file->m_nUploaded; });
}

// "new", an empty state and an unknown word change nothing, so they give a new entry only if it
// was fresh before.
void CQueueNotation::SetState(CFileDescriptor* file, const QString& state)
{
    if (state == QLatin1String("partial")) {
        file->m_nState = statePartial;
        file->m_nUploaded = 4;
    } else if (state == QLatin1String("read")) {
        // Differs from "partial" only in the count: 10 of 10 bytes are read here, against 4 of 10
        // there, which leaves 6.
        file->m_nState = statePartial;
        file->m_nUploaded = FileSize;
    } else if (state == QLatin1String("complete")) {
        file->m_nState = stateComplete;
        file->m_nUploaded = FileSize;
    } else if (state == QLatin1String("error")) {
        file->m_nState = stateError;
        file->m_strInfo = QStringLiteral("Access denied.");
    } else if (state == QLatin1String("error-partial")) {
        file->m_nState = stateError;
        file->m_nUploaded = 4;
    } else if (state == QLatin1String("error-read")) {
        file->m_nState = stateError;
        file->m_nUploaded = FileSize;
    }
}

void CQueueNotation::AddNextFileRows()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("removeSuccessful");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("remaining");

    QTest::newRow("first new entry") << "A,B" << false << "A"
                                     << "A,B";
    QTest::newRow("completed stay when off") << "A:complete,B,C:complete" << false << "B"
                                             << "A,B,C";
    QTest::newRow("completed go when on") << "A:complete,B,C:complete" << true << "B"
                                          << "B";
    // The failed A is passed over, and B, with 10 - 4 = 6 bytes left, comes before the untouched
    // C.
    QTest::newRow("partial with bytes left") << "A:error,B:partial,C" << false << "B"
                                             << "A,B,C";
    // A is still partial, but 10 of its 10 bytes are read, so B is next.
    QTest::newRow("partial fully read") << "A:read,B" << false << "B"
                                        << "A,B";
    QTest::newRow("failed entry is never offered") << "A:error" << false << ""
                                                   << "A";
    QTest::newRow("nothing left, completed kept") << "A:complete" << false << ""
                                                  << "A";
    // Removal takes only the completed A; the failed B stays although it is not offered, so next
    // is empty.
    QTest::newRow("nothing left, completed dropped") << "A:complete,B:error" << true << ""
                                                     << "B";
}
