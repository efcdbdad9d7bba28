/*
 * Adds up how many files end an upload run complete or failed. While a run is on, changed files
 * gather in m_touched and their states are read only when it ends; a file that leaves the queue
 * earlier is counted at that moment instead.
 */
#include "app/CRunTally.h"

#include "app/CQbexApp.h"
#include "log/CLogger.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"
#include "strings/StringIds.h"

#include <utility>

CRunTally::CRunTally(CQbexApp& app, QObject* parent) : QObject(parent)
{
    connect(&app, &CQbexApp::uploadingChanged, this, &CRunTally::OnUploadingChanged);
    connect(&app.Queue(), &CUploadQueue::fileChanged, this, [this](const CFileDescriptor* file) {
        if (m_bRunning)
            m_touched.insert(file);
    });
    connect(&app.Queue(), &CUploadQueue::fileAboutToBeRemoved, this, &CRunTally::OnFileLeaving);
}

void CRunTally::OnFileLeaving(const CFileDescriptor* file)
{
    // The loop at the run's end reads through each pointer in the set, so a leaving file must come
    // out now. Between runs the set is empty and nothing is counted.
    if (!m_touched.remove(file))
        return;
    m_nLeftUploaded += file->m_nState == stateComplete ? 1 : 0;
    m_nLeftFailed += file->m_nState == stateError ? 1 : 0;
}

void CRunTally::OnUploadingChanged(bool uploading)
{
    if (uploading) {
        m_bRunning = true;
        m_touched.clear();
        m_nLeftUploaded = 0;
        m_nLeftFailed = 0;
        return;
    }
    if (!std::exchange(m_bRunning, false))
        return;
    if (m_touched.isEmpty() && m_nLeftUploaded == 0 && m_nLeftFailed == 0)
        return;
    int uploaded = m_nLeftUploaded;
    int failed = m_nLeftFailed;
    for (const CFileDescriptor* file : std::as_const(m_touched)) {
        uploaded += file->m_nState == stateComplete ? 1 : 0;
        failed += file->m_nState == stateError ? 1 : 0;
    }
    m_touched.clear();
    theLogger.Log(levelInfo, IDS_LOG_RUN_ENDED, uploaded, failed);
    Q_EMIT runEnded(uploaded, failed);
}
