#include "ui/CProgressDisplay.h"

#include "app/CQbexApp.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"
#include "queue/SizeFormat.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace {

constexpr quint64 SecondsPerMinute = 60;
constexpr quint64 SecondsPerHour = 3600;

} // namespace

CProgressDisplay::Figures CProgressDisplay::FiguresOf(const CQbexApp& app)
{
    return app.Progress().Snapshot();
}

CProgressDisplay::CProgressDisplay(const Figures& figures)
{
    const QLocale locale;
    if (figures.m_filesInFlight.size() > 1) {
        ShowCurrentFiles(figures, locale);
        if (figures.m_bUploading)
            m_filesMarked = figures.m_filesInFlight;
    } else if (const CFileDescriptor* file = figures.m_pCurrentFile) {
        m_strFileProgress =
            QbexFormatId(IDS_FILE_PROGRESS, file->m_strName, FormatSize(file->m_nUploaded, locale),
                         FormatSize(file->m_nSize, locale));
        m_nFilePosition = BarPosition(file->m_nUploaded, file->m_nSize);
    } else {
        m_strFileProgress = QbexString(IDS_NO_CURRENT_FILE);
    }
    if (figures.m_nRetryAttempt > 0)
        m_strFileProgress = figures.RetryText();
    ShowTotal(figures, locale);
    ShowRateAndTimeLeft(figures);
    m_strStatus = figures.m_bUploading ? QString() : SummaryText(figures.m_lastRun);
}

// One line for the files in flight together, with their count; each file's own line in
// the tool tip, where the design's one line has no room for them.
void CProgressDisplay::ShowCurrentFiles(const Figures& figures, const QLocale& locale)
{
    quint64 uploaded = 0;
    quint64 size = 0;
    QStringList lines;
    for (const CFileDescriptor* file : figures.m_filesInFlight) {
        uploaded += file->m_nUploaded;
        size += file->m_nSize;
        lines << QbexFormatId(IDS_FILE_PROGRESS, file->m_strName, FormatSize(file->m_nUploaded, locale),
                              FormatSize(file->m_nSize, locale));
    }
    m_strFileProgress = QbexFormatId(IDS_FILES_IN_FLIGHT, int(figures.m_filesInFlight.size()),
                                     FormatSize(uploaded, locale), FormatSize(size, locale));
    m_strFileToolTip = lines.join(QLatin1Char('\n'));
    m_nFilePosition = BarPosition(uploaded, size);
}

void CProgressDisplay::ShowTotal(const Figures& figures, const QLocale& locale)
{
    if (figures.m_nTotalSize == 0) {
        m_strTotalProgress = QbexString(IDS_NO_TOTAL);
        return;
    }
    m_strTotalProgress = QbexFormatId(IDS_TOTAL_PROGRESS, FormatSize(figures.m_nTotalUploaded, locale),
                                      FormatSize(figures.m_nTotalSize, locale));
    // A failed file's bytes may well be counted as sent: the line must not read as
    // if everything had arrived.
    if (figures.m_nFailedFiles > 0)
        m_strTotalProgress += QLatin1Char(' ') + QbexFormatId(IDS_TOTAL_FAILED, figures.m_nFailedFiles);
    // During a run the files count as much as the bytes: many small ones take long.
    if (figures.m_bUploading && figures.m_nFilesLeft > 0) {
        m_strTotalProgress += QLatin1Char(' ');
        m_strTotalProgress +=
            figures.m_nFilesLeft == 1
                ? QbexString(IDS_FILE_LEFT)
                : QbexFormatId(IDS_FILES_LEFT, FormatThousands(quint64(figures.m_nFilesLeft), locale));
    }
    m_nTotalPosition = BarPosition(figures.m_nTotalUploaded, figures.m_nTotalSize);
}

// A paused run says so where its rate was: "0 B/s" and "0 s" would read as done. A run
// stopped by an error shows neither a rate nor a time left, which it no longer has.
void CProgressDisplay::ShowRateAndTimeLeft(const Figures& figures)
{
    if (!figures.m_bUploading && figures.m_runEnd == RunEnd::paused) {
        m_strRate = QbexString(IDS_STATUS_PAUSED);
        return;
    }
    if (!figures.m_bUploading && figures.m_runEnd == RunEnd::stopped)
        return;
    const quint64 rate = Rate(figures);
    m_strRate = QbexFormatId(IDS_RATE, FormatSize(rate, QLocale()));
    m_strRemaining = DurationText(RemainingSeconds(figures, rate));
}

QString CProgressDisplay::SummaryText(const CLastRun& run)
{
    if (run.m_end == RunEnd::none || run.IsEmpty())
        return QString();
    const QLocale locale;
    QString end = QbexString(IDS_RUN_DONE);
    if (run.m_end == RunEnd::paused)
        end = QbexString(IDS_STATUS_PAUSED);
    else if (run.m_end == RunEnd::stopped)
        end = QbexString(IDS_RUN_STOPPED);
    const QString bytes = FormatSize(run.m_nBytes, locale);
    const QString time = DurationText((run.m_nElapsedMilliseconds + 500) / 1000);
    const QString rate = FormatSize(run.Rate(), locale);
    QString text = run.m_nUploaded == 1
                       ? QbexFormatId(IDS_RUN_SENT_ONE, end, bytes, time, rate)
                       : QbexFormatId(IDS_RUN_SENT, end, FormatThousands(quint64(run.m_nUploaded), locale),
                                      bytes, time, rate);
    if (run.m_nFailed > 0)
        text += QbexFormatId(IDS_RUN_FAILED_PART, FormatThousands(quint64(run.m_nFailed), locale),
                             run.m_strFirstFailed);
    return text;
}

int CProgressDisplay::BarPosition(quint64 done, quint64 size)
{
    if (size == 0)
        return 0;
    const double percent = double(done) / double(size) * 100.0;
    return int(std::clamp(percent, 0.0, 100.0));
}

quint64 CProgressDisplay::Rate(const Figures& figures)
{
    return figures.Rate();
}

quint64 CProgressDisplay::RemainingSeconds(const Figures& figures, quint64 rate)
{
    static_cast<void>(rate); // the figures know their rate, and a cost per file besides
    return figures.RemainingSeconds();
}

QString CProgressDisplay::DurationText(quint64 seconds)
{
    if (seconds < SecondsPerMinute)
        return QbexFormatId(IDS_TIME_SECONDS, seconds);
    if (seconds < SecondsPerHour)
        return QbexFormatId(IDS_TIME_MINUTES, seconds / SecondsPerMinute, seconds % SecondsPerMinute);
    return QbexFormatId(IDS_TIME_HOURS, seconds / SecondsPerHour,
                        (seconds % SecondsPerHour) / SecondsPerMinute, seconds % SecondsPerMinute);
}
