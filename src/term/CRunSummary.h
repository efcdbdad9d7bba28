#pragma once

#include "app/CRunProgress.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// How a run without a window came out, as its last words say it.
struct CRunSummary
{
    int m_nUploaded = 0;
    int m_nFailed = 0;
    quint64 m_nBytes = 0; // put on the wire by this run
    quint64 m_nElapsedMilliseconds = 0;
    QList<CFileFailure> m_failures;
    QString m_strStopReason; // why the run stopped before its end; empty when it did not
    int m_nSignal = 0;       // the signal that ended it, 0 for none
    int m_nExitStatus = 0;

    // Bytes a second over the run; 0 when no time passed.
    [[nodiscard]] quint64 AverageRate() const;
};
