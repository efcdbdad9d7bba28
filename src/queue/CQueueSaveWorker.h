#pragma once

#include "queue/CQueueFile.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <exception>

// What one write came to: how long it took, and the failure if it failed. The failure
// travels as it was raised, so that its text is made on the window's thread, in the
// language the window speaks then.
struct CQueueWriteResult
{
    std::exception_ptr m_failure;
    qint64 m_nWriteNs = 0;
};
Q_DECLARE_METATYPE(CQueueWriteResult)

// Writes snapshots of the queue on the thread it lives in, one after the other, and
// tells each result with written(); the saver on the window's thread hears it queued.
class CQueueSaveWorker final : public QObject
{
    Q_OBJECT

public:
    explicit CQueueSaveWorker(QString queueFile) : m_strQueueFile(std::move(queueFile)) {}
    Q_DISABLE_COPY_MOVE(CQueueSaveWorker)

    void Write(const CQueueFile::Snapshot& snapshot);

Q_SIGNALS:
    void written(const CQueueWriteResult& result);

private:
    const QString m_strQueueFile;
};
