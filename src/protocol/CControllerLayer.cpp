#include "protocol/CControllerLayer.h"

#include "log/CLogger.h"
#include "protocol/CRequest.h"
#include "protocol/CResponse.h"
#include "protocol/IRequestChannel.h"
#include "protocol/IUploadHost.h"
#include "queue/CFileDescriptor.h"
#include "queue/CFileException.h"
#include "queue/IUploadFiles.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace {

const QString kCommand = QStringLiteral("command");
const QString kGetInfo = QStringLiteral("GET_INFO");
const QString kSetFileInit = QStringLiteral("SET_FILE_INIT");
const QString kSetFileSend = QStringLiteral("SET_FILE_SEND");

// Like strtol: white space, an optional sign, then digits up to the first other
// character. Zero when the text holds no usable id: no digits, zero, a negative value or
// one beyond 32 bits. Blocks sent under such an id would land in no file or in another's.
qint32 ParseFileId(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    if (i < text.size() && text[i] == u'+')
        ++i;
    qint64 value = 0;
    const qsizetype firstDigit = i;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > std::numeric_limits<qint32>::max())
            return 0;
    }
    return i == firstDigit ? 0 : qint32(value);
}

} // namespace

CControllerLayer::CControllerLayer(IUploadHost& host, IUploadFiles& files, IRequestChannel& channel)
    : m_host(host), m_files(files), m_transport(channel), m_commands{{kGetInfo, commandGetInfo},
                                                                     {kSetFileInit, commandSetFileInit},
                                                                     {kSetFileSend, commandSetFileSend}},
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

CControllerLayer::~CControllerLayer() = default;

CFileDescriptor* CControllerLayer::CurrentFile() const
{
    return m_files.CurrentFile();
}

std::unique_ptr<CRequest> CControllerLayer::NewRequest() const
{
    return std::make_unique<CRequest>(m_serverUrl, m_scriptPath);
}

void CControllerLayer::Send(std::unique_ptr<CRequest> request, Command command)
{
    m_sentCommands.push_back({command, false, request->m_serverUrl});
    m_transport.SendRequest(std::move(request));
}

bool CControllerLayer::UploadRequestOutstanding() const
{
    return std::any_of(m_sentCommands.begin(), m_sentCommands.end(),
                       [](const SentRequest& sent) { return sent.command != commandGetInfo && !sent.stale; });
}

void CControllerLayer::AbandonUploadRequests()
{
    for (SentRequest& sent : m_sentCommands)
        sent.stale = sent.stale || sent.command != commandGetInfo;
}

void CControllerLayer::StartUpload(const QString& serverUrl, const QString& scriptPath)
{
    if (m_state == stateUploading) {
        theLogger.Log(levelError, IDS_LOG_ALREADY_UPLOADING);
        return;
    }
    EnterState(stateUploading);
    m_serverUrl = serverUrl;
    m_scriptPath = scriptPath;
    m_uploadStart = m_clock();
    m_bytesSent = 0;
    m_blockCeiling = MaximumBlockSize;
    if (CurrentFile() && CurrentFile()->IsOpen() && UploadRequestOutstanding()) {
        // Resumed before the answer to the paused run's last request came back. A
        // second request for the same file would announce it twice or send two
        // blocks at once; the answer that is on its way carries the run on instead.
        return;
    }
    CloseCurrentFile();
    if (!m_files.NextFileToUpload()) {
        EnterState(stateIdle);
        return;
    }
    SendCurrentFile();
}

void CControllerLayer::RequestServerInfo(const QString& serverUrl, const QString& scriptPath)
{
    theLogger.Log(levelInfo, IDS_LOG_REQUESTING_INFO, serverUrl);
    auto request = std::make_unique<CRequest>(serverUrl, scriptPath);
    request->AddField(kCommand, kGetInfo);
    Send(std::move(request), commandGetInfo);
}

void CControllerLayer::Stop()
{
    // A failed run stays failed: its silence about further failures lasts until the next start.
    if (m_state == stateUploading)
        EnterState(stateIdle);
}

// The one place where the state changes. The host hears when a run begins or ends,
// once each time, whatever path the run took.
void CControllerLayer::EnterState(State next)
{
    const bool wasUploading = m_state == stateUploading;
    m_state = next;
    if (wasUploading != (next == stateUploading))
        m_host.SetUploading(next == stateUploading);
}

void CControllerLayer::SendCurrentFile()
{
    // A loop rather than recursion: a long run of unreadable files must not deepen the stack.
    while (CurrentFile()) {
        try {
            SendFile(CurrentFile());
            return;
        } catch (const CFileException& error) {
            if (!FailCurrentFile(error))
                return;
        }
    }
}

void CControllerLayer::SendFile(CFileDescriptor* file)
{
    file->RollBackToConfirmed();
    file->EndTracking();
    file->OpenForUpload();
    if (file->ChangedSinceAnnounced())
        StartFileOver(file);
    file->BeginTracking();
    // A file that has shrunk below what was sent cannot be continued: never send an
    // empty block for a position beyond its end.
    if (file->m_nUploaded > file->m_nSize)
        throw CFileException(CFileException::endOfFile, 0, file->m_strPath);
    m_files.UpdateFileState(file);
    theLogger.Log(levelInfo, IDS_LOG_SENDING_FILE, file->GetFileName(), file->m_nSize, file->m_nUploaded);
    auto request = NewRequest();
    const bool announce = file->m_nFileId == 0;
    if (announce) {
        request->AddField(kCommand, kSetFileInit);
        request->AddField(QStringLiteral("filename"), file->GetFileName().toUtf8());
        request->AddNumber(QStringLiteral("filesize"), file->m_nSize);
    } else {
        m_bytesSent += FillSendBlock(*request);
    }
    Send(std::move(request), announce ? commandSetFileInit : commandSetFileSend);
    m_files.UpdateFileState(file);
}

// The server's partial copy belongs to another version of the file: it is abandoned and
// the file is announced again with its new size, then sent whole.
void CControllerLayer::StartFileOver(CFileDescriptor* file)
{
    theLogger.Log(levelInfo, IDS_LOG_FILE_CHANGED, file->GetFileName(), file->m_nSize);
    file->StartOver();
    file->m_strInfo = QbexString(IDS_FILE_SENT_AGAIN);
}

// Marks the current file failed and moves on; false when the run has ended.
bool CControllerLayer::FailCurrentFile(const CFileException& error)
{
    const QString text = error.GetErrorMessage().left(1024);
    theLogger.Log(levelError, IDS_LOG_FILE_ERROR, error.GetLogMessage().left(1024));
    CFileDescriptor* failed = CurrentFile();
    CloseCurrentFile();
    m_files.OnFileError(failed, text);
    // The queue's choice becomes its current file, which is what is read below.
    static_cast<void>(m_files.NextFileToUpload());
    if (!CurrentFile())
        Stop();
    return CurrentFile() != nullptr;
}

// Every block after a file's first goes out here, whatever answer asked for it: a file
// that cannot give its next block (it shrank, changed, or its disk failed) fails, and
// the run goes on with the next file.
void CControllerLayer::SendNextBlock()
{
    auto request = NewRequest();
    try {
        m_bytesSent += FillSendBlock(*request);
    } catch (const CFileException& error) {
        if (FailCurrentFile(error))
            SendCurrentFile();
        return;
    }
    Send(std::move(request), commandSetFileSend);
    m_files.UpdateFileState(CurrentFile());
}

// The run ends on a failure. Only the run's first failure is told (report) and closes
// the file; while the run stays failed, later ones are only logged. An error while an
// answer was handled ends the run without marking it failed.
void CControllerLayer::FailRun(const std::function<void()>& report, State next)
{
    if (m_state != stateFailed) {
        report();
        CloseCurrentFile();
    }
    if (next == stateFailed || m_state == stateUploading)
        EnterState(next);
}

void CControllerLayer::AdaptBlockSize()
{
    const qint64 elapsed = m_clock() - m_uploadStart;
    if (elapsed <= SettleMilliseconds)
        return;
    const double rate = double(m_bytesSent) / (double(elapsed) / 1000.0);
    if (rate > 0)
        m_blockSize = quint32(std::min(2.0 * rate, double(MaximumBlockSize)));
    m_blockSize = std::max(m_blockSize, MinimumBlockSize);
}

quint32 CControllerLayer::FillSendBlock(CRequest& request)
{
    if (m_host.IsAutoAdjustBlockSize())
        AdaptBlockSize();
    CFileDescriptor* file = CurrentFile();
    if (file->ChangedSinceOpened())
        throw CFileException(CFileException::changedWhileSending, 0, file->m_strPath);
    const quint64 start = file->m_nUploaded;
    // The block is read from the file while it is sent, not copied into memory first.
    const quint32 n = file->TakeBlock(EffectiveBlockSize());
    if (n == 0 && !file->IsComplete())
        throw CFileException(CFileException::endOfFile, 0, file->m_strPath);
    request.AddField(kCommand, kSetFileSend);
    request.AddField(QStringLiteral("fileid"), QString::number(file->m_nFileId));
    request.AddNumber(QStringLiteral("startbyte"), start);
    request.AddNumber(QStringLiteral("bodylen"), n);
    request.AddFileRange(QStringLiteral("body"), file->Handle(), qint64(start), n);
    m_blockInFlight = n;
    return n;
}

void CControllerLayer::OnResponse(const CResponse& response)
{
    if (!m_sentCommands.empty()) {
        const SentRequest sent = m_sentCommands.front();
        m_sentCommands.pop_front();
        NoteAnnouncedLimit(response, sent.serverUrl);
        if (sent.stale) {
            theLogger.Log(levelInfo, IDS_LOG_ANSWER_WITHOUT_FILE, response.m_fields.Get(kCommand));
            return;
        }
        // A request larger than the server's PHP takes reaches the script without any of
        // its fields, so the answer cannot name the command: the block was too large.
        if (WasCurrentBlock(sent) && response.m_fields.Get(kCommand).isEmpty() && ShrinkRefusedBlock())
            return;
    }
    try {
        switch (response.Classify()) {
        case CResponse::unrecognised:
            OnUnrecognisedResponse(response);
            break;
        case CResponse::error:
            OnErrorResponse(response);
            break;
        case CResponse::success:
            OnSuccessResponse(response);
            break;
        }
    } catch (const CFileException& error) {
        // The current file could not be measured for its answer: it fails like a file
        // that cannot give its next block.
        if (CurrentFile() && FailCurrentFile(error) && m_state == stateUploading)
            SendCurrentFile();
    } catch (...) {
        theLogger.Log(levelError, IDS_LOG_RESPONSE_FAILED);
        FailRun([&] { m_host.OnServerError(response); }, stateIdle);
    }
}

void CControllerLayer::OnUnrecognisedResponse(const CResponse& response)
{
    theLogger.Log(levelError, IDS_LOG_UNRECOGNIZED);
    FailRun([&] { m_host.OnServerError(response); }, stateFailed);
}

void CControllerLayer::OnErrorResponse(const CResponse& response)
{
    // The block was refused: the next run sends it again from its first byte.
    if (response.m_fields.Get(kCommand) == kSetFileSend && CurrentFile() && CurrentFile()->IsTracking()) {
        CurrentFile()->RollBackToConfirmed();
        m_files.UpdateFileState(CurrentFile());
    }
    theLogger.Log(levelError, IDS_LOG_SERVER_ERROR);
    FailRun([&] { m_host.OnServerError(response); }, stateFailed);
}

void CControllerLayer::OnSuccessResponse(const CResponse& response)
{
    const auto found = m_commands.find(response.m_fields.Get(kCommand));
    if (found == m_commands.end())
        return;
    switch (found->second) {
    case commandGetInfo:
        m_host.OnServerInfo(response);
        break;
    case commandSetFileInit:
        OnFileInitAnswer(response);
        break;
    case commandSetFileSend:
        OnFileSendAnswer();
        break;
    }
}

// An answer for a file the user has removed meanwhile is dropped; a running upload
// goes on with the next file. True when the answer had no file.
bool CControllerLayer::ForgottenFileAnswer(const QString& command)
{
    if (CurrentFile())
        return false;
    theLogger.Log(levelInfo, IDS_LOG_ANSWER_WITHOUT_FILE, command);
    if (m_state == stateUploading)
        ContinueWithNextFile();
    return true;
}

void CControllerLayer::OnFileInitAnswer(const CResponse& response)
{
    if (ForgottenFileAnswer(kSetFileInit))
        return;
    if (m_state != stateUploading) {
        CloseCurrentFile(); // the id is dropped: the next run announces the file again
        return;
    }
    const qint32 fileId = ParseFileId(response.m_fields.Get(QStringLiteral("fileid")));
    if (fileId <= 0) {
        OnUnrecognisedResponse(response);
        return;
    }
    CurrentFile()->m_nFileId = fileId;
    SendNextBlock();
}

void CControllerLayer::OnFileSendAnswer()
{
    if (ForgottenFileAnswer(kSetFileSend))
        return;
    CFileDescriptor* file = CurrentFile();
    // The block was read while it was sent: a change up to now may be in it.
    if (file->ChangedSinceOpened()) {
        if (FailCurrentFile(CFileException(CFileException::changedWhileSending, 0, file->m_strPath)) &&
            m_state == stateUploading)
            SendCurrentFile();
        return;
    }
    file->Confirm();
    if (file->IsComplete()) {
        file->EndTracking();
        m_files.UpdateFileState(file);
        CloseCurrentFile();
        if (m_state == stateUploading)
            ContinueWithNextFile();
        else
            EnterState(stateIdle);
    } else if (m_state == stateUploading) {
        SendNextBlock();
    } else {
        m_files.UpdateFileState(file); // paused: keep what the server confirmed
        CloseCurrentFile();
    }
}

bool CControllerLayer::WasCurrentBlock(const SentRequest& sent) const
{
    return sent.command == commandSetFileSend && !sent.stale && m_state == stateUploading && CurrentFile() &&
           CurrentFile()->IsTracking();
}

bool CControllerLayer::ShrinkRefusedBlock()
{
    if (m_blockInFlight <= MinimumBlockSize)
        return false;
    m_blockCeiling = std::max(MinimumBlockSize, m_blockInFlight / 2);
    theLogger.Log(levelInfo, IDS_LOG_BLOCK_TOO_LARGE, quint64(m_blockInFlight), quint64(m_blockCeiling));
    CurrentFile()->RollBackToConfirmed();
    SendNextBlock();
    return true;
}

// Every answer of the reference server names the largest block it takes; blocks to that
// server stay within it from then on.
void CControllerLayer::NoteAnnouncedLimit(const CResponse& response, const QString& serverUrl)
{
    QString text;
    if (serverUrl.isEmpty() || !response.m_fields.Lookup(QStringLiteral("max_block_size"), text))
        return;
    bool ok = false;
    const qulonglong limit = text.trimmed().toULongLong(&ok);
    if (ok && limit > 0)
        m_announcedLimits[serverUrl] = quint32(std::min<qulonglong>(limit, MaximumBlockSize));
}

quint32 CControllerLayer::RateLimitedBlockSize() const
{
    const quint64 limit = m_host.SendRateLimit();
    if (limit == 0)
        return MaximumBlockSize;
    return quint32(std::clamp<quint64>(2 * limit, MinimumBlockSize, MaximumBlockSize));
}

quint32 CControllerLayer::EffectiveBlockSize() const
{
    quint32 size = std::min({m_blockSize, m_blockCeiling, RateLimitedBlockSize()});
    const auto announced = m_announcedLimits.find(m_serverUrl);
    if (announced != m_announcedLimits.end())
        size = std::min(size, announced->second);
    return size;
}

void CControllerLayer::ContinueWithNextFile()
{
    static_cast<void>(m_files.NextFileToUpload()); // read back as the current file
    if (CurrentFile()) {
        SendCurrentFile();
        return;
    }
    EnterState(stateIdle);
    m_host.QuitIfAutoClose();
}

void CControllerLayer::OnNavigateError(const QString& url, qint32 statusCode, const CText& reason)
{
    if (!m_sentCommands.empty()) {
        const SentRequest sent = m_sentCommands.front();
        m_sentCommands.pop_front();
        if (WasCurrentBlock(sent) && statusCode == StatusRequestTooLarge && ShrinkRefusedBlock())
            return;
        if (WasCurrentBlock(sent) && statusCode == StatusBodyShortened) {
            // The file became shorter while its block was sent: it fails, the run goes on.
            if (FailCurrentFile(CFileException(CFileException::endOfFile, 0, CurrentFile()->m_strPath)))
                SendCurrentFile();
            return;
        }
    }
    // Told every time, also after an earlier failure: the user may have asked for this
    // request (Check Availability), and nothing else will say that the server is out of reach.
    m_host.OnNavigationError(url, statusCode, reason.Shown());
    m_transport.Reset();
    m_sentCommands.clear();
    CloseCurrentFile();
    EnterState(stateFailed);
}

// Closes the file; bytes read for a block whose success never arrived are taken back,
// so that the next run sends that block again.
void CControllerLayer::CloseCurrentFile()
{
    CFileDescriptor* file = CurrentFile();
    if (!file)
        return;
    AbandonUploadRequests();
    const bool unconfirmed = file->IsTracking() && file->ConfirmedCount() != file->m_nUploaded;
    if (unconfirmed) {
        theLogger.Log(levelInfo, IDS_LOG_BLOCK_ROLLED_BACK, file->m_strName, file->ConfirmedCount());
        file->RollBackToConfirmed();
    }
    file->EndTracking();
    if (unconfirmed)
        m_files.UpdateFileState(file);
    file->Close();
}

void CControllerLayer::ForgetFile(const CFileDescriptor* file)
{
    if (file && file == CurrentFile()) {
        AbandonUploadRequests();
        CurrentFile()->Close();
    }
}

quint32 CControllerLayer::BlockInFlight() const
{
    if (m_sentCommands.empty() || !WasCurrentBlock(m_sentCommands.front()))
        return 0;
    return m_blockInFlight;
}

void CControllerLayer::SendRateLimitLowered()
{
    const quint32 inFlight = BlockInFlight();
    if (inFlight <= RateLimitedBlockSize() || m_sentCommands.size() != 1)
        return;
    // Nothing of it was confirmed, so the server holds nothing of it either; the request
    // is dropped on its way and no answer comes for it.
    m_transport.Reset();
    m_sentCommands.clear();
    m_bytesSent -= std::min<quint64>(m_bytesSent, inFlight);
    CurrentFile()->RollBackToConfirmed();
    m_files.UpdateFileState(CurrentFile());
    theLogger.Log(levelInfo, IDS_LOG_BLOCK_WITHDRAWN, quint64(inFlight), quint64(RateLimitedBlockSize()));
    SendNextBlock();
}

void CControllerLayer::Shutdown()
{
    m_transport.Reset();
    m_sentCommands.clear();
    CloseCurrentFile();
    EnterState(stateIdle);
}
