/*
 * Times one snapshot write and signals its outcome, success or failure alike.
 */
#include "queue/CQueueSaveWorker.h"

#include "queue/CFileException.h"

#include <QElapsedTimer>

void CQueueSaveWorker::Write(const CQueueFile::Snapshot& snapshot)
{
    QElapsedTimer spent;
    spent.start();
    CQueueWriteResult result;
    try {
        CQueueFile::Write(m_strQueueFile, snapshot);
    } catch (const CException&) {
        // Kept, not rethrown: without written() the saver's m_bWriting would stay true.
        result.m_failure = std::current_exception();
    }
    result.m_nWriteNs = spent.nsecsElapsed();
    Q_EMIT written(result);
}
