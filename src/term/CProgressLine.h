#pragma once

#include "app/CRunProgress.h"

#include <QString>
#include <QtGlobal>

// The one line a run on a terminal redraws: the current file (or how many files move at
// once), its percent and bytes, the run's average rate, the time left and which file of
// the run this is. A pure function of the run's figures, as the window's progress display
// is, cut to the terminal's width at the file's name, so that a redraw never wraps onto a
// second line.
class CProgressLine final
{
public:
    [[nodiscard]] static QString Text(const CRunFigures& figures, int width);
    // "42 s", "3:07", "1:02:03": what a terminal line has room for.
    [[nodiscard]] static QString Duration(quint64 seconds);
    // Whole percent of done in size; 0 for an empty size.
    [[nodiscard]] static int Percent(quint64 done, quint64 size);
    // The file of the run the line is about: those done, and the current one.
    [[nodiscard]] static int FileNumber(const CRunFigures& figures);

private:
    [[nodiscard]] static QString FilesInFlightText(const CRunFigures& figures);
    [[nodiscard]] static QString Shortened(const QString& name, int room);
};
