/*
 * Turns a snapshot of the run's figures into one line of text, keeping no state between calls. The
 * text is chosen in a fixed order: nothing without a current file, then the notice of a retry,
 * then the sum of several files in flight, then the single current file. The file's name is the
 * one part that shrinks, so the single-file line is built twice: once to measure everything else,
 * once with the name cut to what is left.
 */
#include "term/CProgressLine.h"

#include "queue/CFileDescriptor.h"
#include "queue/SizeFormat.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <algorithm>

namespace {

constexpr quint64 SecondsPerMinute = 60;
constexpr quint64 SecondsPerHour = 3600;
// A name never shrinks below this, however narrow the terminal: the line then wraps.
constexpr int ShortestName = 8;
const QString Ellipsis = QStringLiteral("...");

} // namespace

QString CProgressLine::Text(const CRunFigures& figures, int width)
{
    const CFileDescriptor* file = figures.m_pCurrentFile;
    if (!file)
        return QString();
    // Checked before the files in flight, so a wait to try again shows even when several files are
    // under way.
    if (figures.m_nRetryAttempt > 0)
        return figures.RetryText();
    if (figures.m_filesInFlight.size() > 1)
        return FilesInFlightText(figures);
    const quint64 sent = figures.CurrentFileSent();
    const quint64 rate = figures.Rate();
    const QString left = rate == 0 ? QStringLiteral("-") : Duration(figures.RemainingSeconds());
    const auto line = [&](const QString& name) {
        return QbexFormatId(IDS_TERM_PROGRESS_LINE, name, Percent(sent, file->m_nSize), FormatSize(sent),
                            FormatSize(file->m_nSize), FormatSize(rate), left, FileNumber(figures),
                            std::max(figures.m_nRunFiles, FileNumber(figures)));
    };
    // Built with an empty name to learn what the other parts take. With width 80 and 50 characters
    // of other text, the name gets 80 - 1 - 50 = 29; the 1 keeps the last column free.
    const int rest = int(line(QString()).size());
    return line(Shortened(file->m_strName, std::max(ShortestName, width - 1 - rest)));
}

// Several files at once: their count and their bytes together, where one file's name goes.
QString CProgressLine::FilesInFlightText(const CRunFigures& figures)
{
    quint64 sent = 0;
    quint64 size = 0;
    for (const CFileDescriptor* file : figures.m_filesInFlight) {
        sent += file->m_nUploaded;
        size += file->m_nSize;
    }
    // The values are unsigned, so a plain subtraction would wrap to a huge number if the unsent
    // bytes exceeded the sum; 0 is shown instead.
    sent = sent > figures.m_nUnsentBytes ? sent - figures.m_nUnsentBytes : 0;
    const quint64 rate = figures.Rate();
    const QString left = rate == 0 ? QStringLiteral("-") : Duration(figures.RemainingSeconds());
    const int number = FileNumber(figures);
    return QbexFormatId(IDS_TERM_FILES_IN_FLIGHT, int(figures.m_filesInFlight.size()), Percent(sent, size),
                        FormatSize(sent), FormatSize(size), FormatSize(rate), left, number,
                        std::max(figures.m_nRunFiles, number));
}

QString CProgressLine::Shortened(const QString& name, int room)
{
    if (name.size() <= room)
        return name;
    // The end of a name tells files apart more often than its start (dates, numbers).
    const int head = (room - int(Ellipsis.size())) / 2;
    // The tail takes the odd character: room 10 leaves 7 beside the dots, 3 for the head and 4 for
    // the tail.
    const int tail = room - int(Ellipsis.size()) - head;
    return name.left(head) + Ellipsis + name.right(tail);
}

QString CProgressLine::Duration(quint64 seconds)
{
    if (seconds < SecondsPerMinute)
        return QStringLiteral("%1 s").arg(seconds);
    const QString minutesAndSeconds = QStringLiteral("%1:%2")
                                          .arg((seconds % SecondsPerHour) / SecondsPerMinute)
                                          .arg(seconds % SecondsPerMinute, 2, 10, QLatin1Char('0'));
    if (seconds < SecondsPerHour)
        return minutesAndSeconds;
    // 3723 seconds give 1 hour, 123 / 60 = 2 minutes and 3 seconds: 1:02:03.
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / SecondsPerHour)
        .arg((seconds % SecondsPerHour) / SecondsPerMinute, 2, 10, QLatin1Char('0'))
        .arg(seconds % SecondsPerMinute, 2, 10, QLatin1Char('0'));
}

int CProgressLine::Percent(quint64 done, quint64 size)
{
    if (size == 0)
        return 0;
    // Division rounds down, so 999 of 1000 is 99, and the cap holds when more than the size is
    // counted.
    return int(std::min<quint64>(100, done * 100 / size));
}

int CProgressLine::FileNumber(const CRunFigures& figures)
{
    // With 3 uploaded and 1 failed, two files in flight give number 6, a lone current file 5, and
    // none 4.
    const int inFlight = figures.m_filesInFlight.size() > 1 ? int(figures.m_filesInFlight.size())
                                                            : (figures.m_pCurrentFile ? 1 : 0);
    return figures.m_nRunFilesUploaded + figures.m_nRunFilesFailed + inFlight;
}
