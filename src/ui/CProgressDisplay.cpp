#include "ui/CProgressDisplay.h"

#include "app/CQbexApp.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"
#include "queue/SizeFormat.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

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
    if (const CFileDescriptor* file = figures.m_pCurrentFile) {
        m_strFileProgress = QbexFormatId(IDS_FILE_PROGRESS, file->m_strName, FormatSize(file->m_nUploaded),
                                         FormatSize(file->m_nSize));
        m_nFilePosition = BarPosition(file->m_nUploaded, file->m_nSize);
    } else {
        m_strFileProgress = QbexString(IDS_NO_CURRENT_FILE);
    }
    if (figures.m_nRetryAttempt > 0)
        m_strFileProgress = figures.RetryText();
    if (figures.m_nTotalSize != 0) {
        m_strTotalProgress = QbexFormatId(IDS_TOTAL_PROGRESS, FormatSize(figures.m_nTotalUploaded),
                                          FormatSize(figures.m_nTotalSize));
        // A failed file's bytes may well be counted as sent: the line must not read as
        // if everything had arrived.
        if (figures.m_nFailedFiles > 0)
            m_strTotalProgress += QLatin1Char(' ') + QbexFormatId(IDS_TOTAL_FAILED, figures.m_nFailedFiles);
        m_nTotalPosition = BarPosition(figures.m_nTotalUploaded, figures.m_nTotalSize);
    } else {
        m_strTotalProgress = QbexString(IDS_NO_TOTAL);
    }
    const quint64 rate = Rate(figures);
    m_strRate = QbexFormatId(IDS_RATE, FormatSize(rate));
    m_strRemaining = DurationText(RemainingSeconds(figures, rate));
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
    return rate == 0 ? 0 : figures.RemainingSeconds();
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
