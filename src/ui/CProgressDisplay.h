#pragma once

#include "app/CRunProgress.h"

#include <QString>
#include <QtGlobal>

#include <vector>

class CFileDescriptor;
class CQbexApp;
class QLocale;

// What the lower part of the main window says about an upload: the current file and
// the queue as lines and bar positions, the average rate of the run and the time
// left, and while the run waits to try again, why and when it does. Computed afresh
// from the application's figures; it keeps no state.
class CProgressDisplay final
{
public:
    // The figures the display is computed from, as the run's progress keeps them.
    using Figures = CRunFigures;

    [[nodiscard]] static Figures FiguresOf(const CQbexApp& app);
    explicit CProgressDisplay(const Figures& figures);

    // Whole percent of done in size for a bar of 0..100; 0 for an empty size.
    [[nodiscard]] static int BarPosition(quint64 done, quint64 size);
    // Bytes per second over the whole run; 0 while no upload runs or no time has passed.
    [[nodiscard]] static quint64 Rate(const Figures& figures);
    // Seconds until the run's starting total is sent, counting the second under way;
    // 0 when the rate is unknown.
    [[nodiscard]] static quint64 RemainingSeconds(const Figures& figures, quint64 rate);
    [[nodiscard]] static QString DurationText(quint64 seconds);
    // What the last run did, for the status line: empty during a run and before the first.
    [[nodiscard]] static QString SummaryText(const CLastRun& run);
    // While a run waits to try again: what happened, when the next try is and which it
    // is; empty otherwise.

private:
    void ShowTotal(const Figures& figures, const QLocale& locale);
    void ShowRateAndTimeLeft(const Figures& figures);
    void ShowCurrentFiles(const Figures& figures, const QLocale& locale);

public:
    QString m_strFileProgress;
    // While several files move at once: each file's own line, one a line; empty otherwise.
    QString m_strFileToolTip;
    int m_nFilePosition = 0;
    // The files the list marks as in flight: only while several move; none when paused.
    std::vector<const CFileDescriptor*> m_filesMarked;
    QString m_strTotalProgress;
    int m_nTotalPosition = 0;
    QString m_strRate;
    QString m_strRemaining;
    QString m_strStatus;
};
