/*
 * Writes the run as text, with one redrawn line on a terminal and plain lines elsewhere.
 * Progress() leaves the cursor on the unfinished progress line and sets m_bLineShown; Print() goes
 * through ClearProgressLine() first, so a whole line never lands behind a half-drawn one.
 * m_sinceRedraw paces the redraws, and invalidating it makes the next one due at once. The quiet
 * flag is tested by the callers of Print(), not by Print() itself.
 */
#include "term/CTextReport.h"

#include "queue/CFileDescriptor.h"
#include "queue/SizeFormat.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "term/CProgressLine.h"

#include <QByteArray>

#include <utility>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

constexpr int DefaultWidth = 80;
// Often enough to look alive, seldom enough not to flicker or cost anything.
constexpr qint64 RedrawMs = 200;
// Back to the line's start, and everything to its end erased.
const char* const ReturnAndErase = "\r\x1b[K";

int TerminalWidth()
{
#ifdef Q_OS_UNIX
    winsize size{};
    // A terminal may report 0 columns when it does not know its size; the default then stands in.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    return DefaultWidth;
}

} // namespace

CTextReport::CTextReport(Streams streams, bool quiet) : m_streams(std::move(streams)), m_bQuiet(quiet)
{
    // Calling an empty std::function throws, so Progress() relies on a width function being set
    // here.
    if (!m_streams.width)
        m_streams.width = [] { return DefaultWidth; };
}

CTextReport::Streams CTextReport::StandardStreams()
{
    Streams streams;
#ifdef Q_OS_UNIX
    streams.terminal = ::isatty(STDOUT_FILENO) == 1;
#endif
    streams.width = &TerminalWidth;
    return streams;
}

void CTextReport::RunStarted(const CRunFigures&, const QString&)
{
    m_sinceRedraw.invalidate();
}

void CTextReport::FileStarted(const CFileDescriptor&) {}

void CTextReport::Progress(const CRunFigures& figures)
{
    if (m_bQuiet)
        return;
    // The redraw pacing below does not apply to a log; there NoteRetry() decides by the number of
    // the try.
    if (!m_streams.terminal) {
        NoteRetry(figures);
        return;
    }
    if (m_sinceRedraw.isValid() && m_sinceRedraw.elapsed() < RedrawMs)
        return;
    // Restarted before the text is made, so an empty line also waits out the interval before the
    // next attempt.
    m_sinceRedraw.start();
    const QString line = CProgressLine::Text(figures, m_streams.width());
    if (line.isEmpty())
        return;
    // Erasing to the end of the line removes what a longer previous line would leave behind a
    // shorter one.
    const QByteArray bytes = ReturnAndErase + line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_streams.out);
    // The line has no newline, so without a flush it could sit in the stream's buffer.
    std::fflush(m_streams.out);
    m_bLineShown = true;
}

// Without a terminal a wait would pass unseen: a log gets one line per try, when its
// wait begins (the countdown is the terminal line's).
void CTextReport::NoteRetry(const CRunFigures& figures)
{
    const int attempt = figures.m_nRetryAttempt;
    if (attempt > 0 && attempt != m_nRetryNoted)
        Print(m_streams.out, figures.RetryText());
    // Stored even when 0, so that a later wait starting at try 1 gets its line again: tries 1, 1,
    // 2, 0, 1 print three lines.
    m_nRetryNoted = attempt;
}

void CTextReport::FileUploaded(const CFileDescriptor& file)
{
    if (!m_bQuiet)
        Print(m_streams.out, QbexFormatId(IDS_TERM_FILE_UPLOADED, file.m_strPath, FormatSize(file.m_nSize)));
}

void CTextReport::FileFailed(const CFileDescriptor& file, const QString& reason)
{
    // No test of the quiet flag: failures are told in either mode.
    Print(m_streams.err, QbexFormatId(IDS_TERM_FILE_FAILED, file.m_strPath, reason));
}

void CTextReport::Message(const QString& text, MessageIcon icon)
{
    if (icon == MessageIcon::error)
        Print(m_streams.err, QbexFormatId(IDS_TERM_ERROR, text));
    else if (!m_bQuiet)
        Print(m_streams.out, text);
}

void CTextReport::RunEnded(const CRunSummary& summary)
{
    ClearProgressLine();
    if (!m_bQuiet)
        PrintSummary(summary);
}

void CTextReport::PrintSummary(const CRunSummary& summary)
{
    // A signal outranks a stop reason, so just one of the two lines is printed before the figures.
    if (summary.m_nSignal != 0)
        Print(m_streams.out, QbexString(IDS_TERM_INTERRUPTED));
    else if (!summary.m_strStopReason.isEmpty())
        Print(m_streams.out, QbexFormatId(IDS_TERM_RUN_STOPPED, summary.m_strStopReason));
    Print(m_streams.out,
          QbexFormatId(IDS_TERM_SUMMARY, summary.m_nUploaded, summary.m_nFailed, FormatSize(summary.m_nBytes),
                       CProgressLine::Duration(summary.m_nElapsedMilliseconds / 1000),
                       FormatSize(summary.AverageRate())));
    if (summary.m_failures.isEmpty())
        return;
    Print(m_streams.out, QbexString(IDS_TERM_FAILURES));
    for (const CFileFailure& failure : summary.m_failures)
        Print(m_streams.out, QbexFormatId(IDS_TERM_FAILURE, failure.m_strPath, failure.m_strReason));
}

// A line printed while the progress line shows takes its place; the next redraw puts the
// progress line below it.
void CTextReport::Print(FILE* stream, const QString& line)
{
    // Needed for the error stream too, since both streams may show on the same terminal.
    ClearProgressLine();
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void CTextReport::ClearProgressLine()
{
    if (!m_bLineShown)
        return;
    m_bLineShown = false;
    // The next Progress() redraws at once instead of waiting out the rest of the 200 ms with no
    // line on the screen.
    m_sinceRedraw.invalidate();
    std::fputs(ReturnAndErase, m_streams.out);
    std::fflush(m_streams.out);
}
