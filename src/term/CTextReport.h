#pragma once

#include "term/IRunReport.h"

#include <QElapsedTimer>

#include <cstdio>
#include <functional>

// The run told in words. On a terminal, one line that redraws in place as the run goes
// on; elsewhere (a log file, a pipe) nothing of the kind, only a line per file finished
// or failed and one per wait to try again. Either way a summary at the end. Errors
// (failed files, what the window would have shown as an error) go to the error stream,
// so that a script sees them apart; quiet leaves out everything else.
class CTextReport final : public IRunReport
{
public:
    struct Streams
    {
        FILE* out = stdout;
        FILE* err = stderr;
        bool terminal = false;      // out is a terminal: the progress line redraws
        std::function<int()> width; // the terminal's columns
    };

    CTextReport(Streams streams, bool quiet);

    void RunStarted(const CRunFigures& figures, const QString& server) override;
    void FileStarted(const CFileDescriptor& file) override;
    void Progress(const CRunFigures& figures) override;
    void FileUploaded(const CFileDescriptor& file) override;
    void FileFailed(const CFileDescriptor& file, const QString& reason) override;
    void Message(const QString& text, MessageIcon icon) override;
    void RunEnded(const CRunSummary& summary) override;

    // The streams of this process: standard output and error, a terminal when standard
    // output is one, and its width as the terminal says it.
    [[nodiscard]] static Streams StandardStreams();

private:
    void Print(FILE* stream, const QString& line);
    void ClearProgressLine();
    void NoteRetry(const CRunFigures& figures);
    void PrintSummary(const CRunSummary& summary);

    Streams m_streams;
    bool m_bQuiet;
    bool m_bLineShown = false; // the progress line is on the screen
    QElapsedTimer m_sinceRedraw;
    int m_nRetryNoted = 0; // the try whose wait has a line of its own, without a terminal
};
