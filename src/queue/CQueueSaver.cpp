#include "queue/CQueueSaver.h"

#include "log/CLogger.h"
#include "queue/CFileException.h"
#include "queue/CQueueSaveWorker.h"
#include "strings/StringIds.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalBlocker>

#include <algorithm>
#include <limits>

CQueueSaver::CQueueSaver(QString queueFile, const Queue& queue, QObject* parent)
    : QObject(parent), m_strQueueFile(std::move(queueFile)), m_queue(queue),
      m_worker(std::make_unique<CQueueSaveWorker>(m_strQueueFile))
{
    qRegisterMetaType<CQueueWriteResult>();
    m_saveTimer.setObjectName(QStringLiteral("coalescedSaveTimer"));
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, &CQueueSaver::SaveInBackground);
    m_periodicSaveTimer.setObjectName(QStringLiteral("periodicSaveTimer"));
    m_periodicSaveTimer.setInterval(PeriodicSaveMs);
    connect(&m_periodicSaveTimer, &QTimer::timeout, this, &CQueueSaver::SaveInBackground);
    // Started with the first write: a queue that is never written needs no thread.
    m_thread.setObjectName(QStringLiteral("queueSaver"));
    m_worker->moveToThread(&m_thread);
    connect(m_worker.get(), &CQueueSaveWorker::written, this, &CQueueSaver::OnWritten);
}

// Whatever was asked for is still written; nobody is left to hear of it but the log.
CQueueSaver::~CQueueSaver()
{
    const QSignalBlocker quiet(this);
    WaitUntilWritten();
    m_thread.quit();
    m_thread.wait();
}

bool CQueueSaver::SaveNow()
{
    m_saveTimer.stop();
    m_waiting.reset(); // older than what is written now
    WaitUntilWritten();
    QElapsedTimer spent;
    spent.start();
    theLogger.Log(levelInfo, IDS_LOG_SAVING_QUEUE);
    std::exception_ptr failure;
    try {
        CQueueFile::Write(m_strQueueFile, CQueueFile::TakeSnapshot(m_strQueueFile, m_queue));
    } catch (const CException&) {
        failure = std::current_exception();
    }
    return Report(failure, spent.nsecsElapsed());
}

void CQueueSaver::SaveInBackground()
{
    m_saveTimer.stop();
    QElapsedTimer spent;
    spent.start();
    try {
        m_waiting = CQueueFile::TakeSnapshot(m_strQueueFile, m_queue);
    } catch (const CException&) {
        theLogger.Log(levelInfo, IDS_LOG_SAVING_QUEUE);
        Report(std::current_exception(), spent.nsecsElapsed());
        return;
    }
    m_nWaitingNs = spent.nsecsElapsed();
    if (!m_bWriting)
        HandOver();
}

// During a run, changes of counts and states are written together a moment later;
// the file never claims more than the server confirmed, so a crash in between only
// means that some confirmed bytes are sent again. Outside a run, at once.
void CQueueSaver::SaveSoon()
{
    if (!m_isRunning || !m_isRunning())
        SaveInBackground();
    else if (!m_saveTimer.isActive())
        m_saveTimer.start(m_nCoalescedMs);
}

void CQueueSaver::SaveIfPending()
{
    if (m_saveTimer.isActive())
        SaveInBackground();
}

void CQueueSaver::WaitUntilWritten()
{
    while (m_bWriting)
        WaitForWrite();
}

// The worker takes its calls in order: once this empty one has run there, the write
// before it is done and its result is posted here, where it is told at once.
void CQueueSaver::WaitForWrite()
{
    QMetaObject::invokeMethod(
        m_worker.get(), [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void CQueueSaver::HandOver()
{
    theLogger.Log(levelInfo, IDS_LOG_SAVING_QUEUE);
    m_bWriting = true;
    m_nWritingSnapshotNs = m_nWaitingNs;
    if (!m_thread.isRunning())
        m_thread.start();
    QMetaObject::invokeMethod(
        m_worker.get(),
        [worker = m_worker.get(), snapshot = std::move(*m_waiting)] { worker->Write(snapshot); },
        Qt::QueuedConnection);
    m_waiting.reset();
}

void CQueueSaver::OnWritten(const CQueueWriteResult& result)
{
    m_bWriting = false;
    Report(result.m_failure, m_nWritingSnapshotNs + result.m_nWriteNs);
    // Unless whoever heard the result has already asked for a save of their own.
    if (m_waiting && !m_bWriting)
        HandOver();
}

bool CQueueSaver::Report(const std::exception_ptr& failure, qint64 spentNs)
{
    // Coalesced saves wait twenty times as long as a save takes: whatever the queue's
    // length and the disk's speed, saving stays a small share of a run.
    const qint64 adapted = std::max<qint64>(CoalescedSaveMs, 20 * spentNs / 1000000);
    m_nCoalescedMs = int(std::min<qint64>(adapted, std::numeric_limits<int>::max()));
    if (!failure) {
        Q_EMIT saved();
        return true;
    }
    QString error;
    try {
        std::rethrow_exception(failure);
    } catch (const CException& raised) {
        error = raised.GetErrorMessage();
    }
    theLogger.Log(levelError, IDS_LOG_SAVE_FAILED, error);
    Q_EMIT saveFailed(error);
    return false;
}
