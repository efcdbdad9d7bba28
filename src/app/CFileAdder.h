#pragma once

#include "app/IAppUi.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class CFileDescriptor;
class CUploadQueue;

// Adds files and whole folders to the queue as the user asks: paths already queued,
// files that cannot be read and names that cannot be carried as text are reported, a
// large folder is added only after a question, and the window and a running upload go
// on while thousands of paths go by.
// New entries join the queue in batches, always before a question or a message is
// shown, so that queue, totals and window agree whenever events are handled.
class CFileAdder final
{
public:
    using AskUser = std::function<MessageResult(const QString& text, MessageIcon icon, MessageButtons buttons)>;

    // Folders with this many files or more are added only after the user agrees.
    static constexpr int FolderQuestionThreshold = 16;

    CFileAdder(CUploadQueue& queue, AskUser askUser);
    ~CFileAdder();
    CFileAdder(const CFileAdder&) = delete;
    CFileAdder& operator=(const CFileAdder&) = delete;

    // A call made while another one runs (a drop handled during a question) joins it.
    // A path may be the file URL that PlatformFile::PathText writes for a name that
    // cannot be carried as text: such a file is reported, not queued.
    void AddFiles(const QStringList& paths);
    // Appends every file below folder, at any depth, depth first: at each level the
    // sub-folders first, then the files, each in natural order of their names. A file
    // or folder whose name cannot be carried is appended as its PathText.
    void CollectFolderFiles(const QString& folder, QStringList& out);

private:
    class CSession;
    // A file that could not be added: the log's line and the user's text.
    struct CFailure
    {
        int m_nLogId = 0;
        QString m_strLogText;
        QString m_strText;
    };

    void AddPaths(const QStringList& paths);
    bool AddPath(const QString& path, QList<CFailure>& errors);
    static bool TakeUnusableName(const QString& path, QList<CFailure>& errors);
    void AddFile(const QString& path);
    void AddFolder(const QString& folder);
    void ReportDuplicates(const QStringList& duplicates, qsizetype pathCount);
    void ReportFileErrors(const QList<CFailure>& errors);
    void ShowAppended();
    void KeepResponsive();

    CUploadQueue& m_queue;
    AskUser m_askUser;
    CSession* m_pSession = nullptr; // the outermost AddFiles still running, if any
};
