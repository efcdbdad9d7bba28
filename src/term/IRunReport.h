#pragma once

#include "app/CRunProgress.h"
#include "app/IAppUi.h"
#include "term/CRunSummary.h"

#include <QString>

class CFileDescriptor;

// What a run without a window tells the person or program that started it, in the form
// it was asked for: a line that redraws on a terminal, plain lines for a log, or JSON
// events for another program. Every form renders the run's figures as the one owner
// (CRunProgress) keeps them.
class IRunReport
{
public:
    virtual ~IRunReport() = default;
    virtual void RunStarted(const CRunFigures& figures, const QString& server) = 0;
    virtual void FileStarted(const CFileDescriptor& file) = 0;
    // Called often; each form decides how often it prints.
    virtual void Progress(const CRunFigures& figures) = 0;
    virtual void FileUploaded(const CFileDescriptor& file) = 0;
    virtual void FileFailed(const CFileDescriptor& file, const QString& reason) = 0;
    // What the window would have said in a message box.
    virtual void Message(const QString& text, MessageIcon icon) = 0;
    virtual void RunEnded(const CRunSummary& summary) = 0;
};
