#pragma once

#include <QObject>
#include <QSet>

class CFileDescriptor;
class CQbexApp;

// Counts what one run did, from its start to its end: the files it finished and the
// files that failed. When the run ends it writes the counts to the log and tells
// whoever listens, so that a user who looked away hears how it went. A run that found
// nothing to send says nothing.
class CRunTally final : public QObject
{
    Q_OBJECT

public:
    explicit CRunTally(CQbexApp& app, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CRunTally)

    [[nodiscard]] bool IsRunning() const { return m_bRunning; }

Q_SIGNALS:
    void runEnded(int uploaded, int failed);

private:
    void OnUploadingChanged(bool uploading);
    void OnFileLeaving(const CFileDescriptor* file);

    bool m_bRunning = false;
    // The files the run has sent to or failed, while they are queued. A file counts by
    // the state it ends the run in, since a block refused at the end takes a file that
    // looked complete back.
    QSet<const CFileDescriptor*> m_touched;
    // Files that left the queue during the run (completed ones, when they are removed
    // at once), counted as they left.
    int m_nLeftUploaded = 0;
    int m_nLeftFailed = 0;
};
