#include "protocol/CControllerLayer.h"

#include "log/CLogger.h"
#include "protocol/CRequest.h"
#include "protocol/CResponse.h"
#include "protocol/CRunningDigest.h"
#include "protocol/IRequestChannel.h"
#include "protocol/IUploadHost.h"
#include "queue/CFileDescriptor.h"
#include "queue/CFileException.h"
#include "queue/IUploadFiles.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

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
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }),
      m_random([] { return QRandomGenerator::global()->generateDouble(); })
{
    m_retryTimer.setSingleShot(true);
    m_retryTimer.callOnTimeout([this] { TryAgain(); });
    m_pauseLook.setSingleShot(true);
    m_pauseLook.callOnTimeout([this] { OnPauseLook(); });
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
    m_blockSentAt = m_clock();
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
    EndRetries();
    m_sleeping = false; // a user who starts a run is at an awake computer
    EnterState(stateUploading);
    m_serverUrl = serverUrl;
    m_scriptPath = scriptPath;
    m_uploadStart = m_clock();
    m_bytesSent = 0;
    m_blockCeiling = MaximumBlockSize;
    m_recoveries.clear();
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
    if (m_state == stateWaiting) {
        EndRetries();
        EnterState(stateIdle);
    } else if (m_state == stateUploading) {
        // On a slow link the block in flight may hold it for long after the user
        // asked for a pause; it goes again, whole, in the next run. Its own average
        // pace may still hide a link that has just slowed: a second look at its
        // present pace follows shortly.
        if (BlockWouldHoldTheLink(m_blockSentAt, 0))
            DropWhatIsInFlight();
        else if (m_transport.BytesSentInFlight() >= 0)
            LookAgainAtPausedBlock();
        EnterState(stateIdle);
    }
}

void CControllerLayer::LookAgainAtPausedBlock()
{
    m_pauseLookFrom = m_clock();
    m_pauseLookSent = m_transport.BytesSentInFlight();
    m_pauseLook.start(int(PauseLookMilliseconds));
}

void CControllerLayer::OnPauseLook()
{
    // Resumed meanwhile, or the answer came: the block is the run's again, or done.
    if (m_state == stateUploading || !UploadRequestOutstanding())
        return;
    if (BlockWouldHoldTheLink(m_pauseLookFrom, m_pauseLookSent)) {
        theLogger.Log(levelInfo, IDS_LOG_PAUSE_CANCELLED_BLOCK, PauseGraceMilliseconds);
        DropWhatIsInFlight();
    }
}

// The one place where the state changes. The host hears when a run begins or ends,
// once each time, whatever path the run took; a wait to try again is part of the run.
void CControllerLayer::EnterState(State next)
{
    const bool wasInRun = IsInRun();
    const bool wasWaiting = m_state == stateWaiting;
    m_state = next;
    if (wasWaiting && next != stateWaiting)
        m_host.OnRetryOver();
    if (wasInRun != IsInRun())
        m_host.SetUploading(IsInRun());
}

// The pace of the block since from (when sentThen of its bytes had left) tells how long
// the rest will take; before any byte has left, the run's average has to do.
bool CControllerLayer::BlockWouldHoldTheLink(qint64 from, qint64 sentThen) const
{
    if (m_sentCommands.empty() || m_sentCommands.front().command != commandSetFileSend ||
        m_sentCommands.front().stale)
        return false;
    const qint64 sent = m_transport.BytesSentInFlight();
    if (sent < 0 || sent >= qint64(m_blockInFlight))
        return false;
    const qint64 now = m_clock();
    double rate = double(sent - sentThen) / double(std::max<qint64>(1, now - from));
    if (sent == 0)
        rate = double(m_bytesSent - m_blockInFlight) / double(std::max<qint64>(1, now - m_uploadStart));
    const double remaining = double(qint64(m_blockInFlight) - sent);
    return rate <= 0 || remaining / rate > double(PauseGraceMilliseconds);
}

// Nothing the run sent will be answered any more: the block in flight is taken back.
void CControllerLayer::DropWhatIsInFlight()
{
    m_transport.Reset();
    m_sentCommands.clear();
    CloseCurrentFile();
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
    OpenDigest(file);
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

// The bytes before the first one to send are hashed once, so that the answers' proofs
// can be checked; when they differ from the digest recorded as they were confirmed, the
// file was rewritten in place (its size and time put back) and the server's copy would
// mix two versions: it is started over, whether or not the server verifies.
void CControllerLayer::OpenDigest(CFileDescriptor* file)
{
    m_verifier.Open(*file);
    if (file->m_nFileId == 0 || !m_verifier.DiffersFromRecord(*file))
        return;
    theLogger.Log(levelInfo, IDS_LOG_PREFIX_CHANGED, quint64(file->m_nUploaded), file->GetFileName());
    file->StartOver();
    file->m_strInfo = QbexString(IDS_FILE_SENT_AGAIN);
    m_verifier.Restart();
}

// Marks the current file failed and moves on; false when the run has ended.
bool CControllerLayer::FailCurrentFile(const CFileException& error)
{
    theLogger.Log(levelError, IDS_LOG_FILE_ERROR, error.GetLogMessage().left(1024));
    return DropCurrentFile(error.GetErrorMessage().left(1024));
}

bool CControllerLayer::DropCurrentFile(const QString& text)
{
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
    // The block's digest is taken from the bytes as they are read for sending.
    request.AddFileRange(QStringLiteral("body"), file->Handle(), qint64(start), n,
                         m_verifier.BeginBlock(start, n));
    m_blockInFlight = n;
    return n;
}

void CControllerLayer::OnResponse(const CResponse& response)
{
    std::optional<SentRequest> sent;
    if (!m_sentCommands.empty()) {
        sent = m_sentCommands.front();
        m_sentCommands.pop_front();
        NoteAnnouncedLimit(response, sent->serverUrl);
        NoteVerification(response, sent->serverUrl);
        if (sent->stale) {
            theLogger.Log(levelInfo, IDS_LOG_ANSWER_WITHOUT_FILE, response.m_fields.Get(kCommand));
            return;
        }
        // A request larger than the server's PHP takes reaches the script without any of
        // its fields, so the answer cannot name the command: the block was too large.
        if (WasCurrentBlock(*sent) && response.m_fields.Get(kCommand).isEmpty() && ShrinkRefusedBlock())
            return;
    }
    try {
        switch (response.Classify()) {
        case CResponse::unrecognised:
            // A page without any of the server's fields is not the server's answer: a
            // proxy's or a captive portal's page, which may be gone at the next try.
            if (!response.m_fields.IsEmpty() || !WaitToRetry(0, CText(IDS_REASON_NOT_SERVER_PAGE)))
                OnUnrecognisedResponse(response);
            break;
        case CResponse::error:
            OnErrorResponse(response);
            break;
        case CResponse::success:
            OnSuccessResponse(response, sent ? &*sent : nullptr);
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
    const bool refusedBlock =
        response.m_fields.Get(kCommand) == kSetFileSend && CurrentFile() && CurrentFile()->IsTracking();
    if (refusedBlock && m_state != stateFailed && RecoverFromRefusal(response))
        return;
    // The block was refused: the next run sends it again from its first byte.
    if (refusedBlock) {
        CurrentFile()->RollBackToConfirmed();
        m_files.UpdateFileState(CurrentFile());
    }
    theLogger.Log(levelError, IDS_LOG_SERVER_ERROR);
    FailRun([&] { m_host.OnServerError(response); }, stateFailed);
}

void CControllerLayer::OnSuccessResponse(const CResponse& response, const SentRequest* sent)
{
    const auto found = m_commands.find(response.m_fields.Get(kCommand));
    // An answer to something not asked (a redirect that turned the request into another)
    // would leave nothing in flight and the run waiting for ever.
    if (found == m_commands.end() || (sent && found->second != sent->command)) {
        OnUnrecognisedResponse(response);
        return;
    }
    if (found->second != commandGetInfo)
        m_retryWait.attempt = 0; // the link works again: a later failure starts a new series
    switch (found->second) {
    case commandGetInfo:
        m_host.OnServerInfo(response);
        break;
    case commandSetFileInit:
        OnFileInitAnswer(response);
        break;
    case commandSetFileSend:
        OnFileSendAnswer(response);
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

void CControllerLayer::OnFileSendAnswer(const CResponse& response)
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
    bool proved = false;
    if (!ConfirmAnsweredBlock(response, file, proved))
        return;
    if (file->IsComplete()) {
        if (proved)
            LogVerified(*file);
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

// Confirms what the answer confirms, checked against its proof when it brings one (proved).
// False when the proof shows a copy that differs: the file has been dealt with.
bool CControllerLayer::ConfirmAnsweredBlock(const CResponse& response, CFileDescriptor* file, bool& proved)
{
    const CUploadVerifier::CJudgement judgement = m_verifier.Judge(response, *file);
    if (judgement.verdict == CUploadVerifier::Verdict::differs) {
        OnCopyDiffers(file, judgement.held);
        return false;
    }
    proved = judgement.verdict == CUploadVerifier::Verdict::matches;
    // The server may hold more than this block reached (an earlier block whose answer was
    // lost) or, strangely, less: with a matching proof, what it holds is what counts.
    if (proved && judgement.held != file->m_nUploaded)
        file->SeekTo(judgement.held);
    file->Confirm();
    file->m_confirmedDigest = m_verifier.ConfirmAt(*file, file->ConfirmedCount(), proved);
    return true;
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
    bool runRequest = false; // the request was the run's, not the user's question to the server
    if (!m_sentCommands.empty()) {
        const SentRequest sent = m_sentCommands.front();
        runRequest = sent.command != commandGetInfo && !sent.stale;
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
    if (runRequest && CRetryPolicy::IsPassing(statusCode) && WaitToRetry(statusCode, reason))
        return;
    // Told every time, also after an earlier failure: the user may have asked for this
    // request (Check Availability), and nothing else will say that the server is out of reach.
    m_host.OnNavigationError(url, statusCode, reason.Shown());
    if (m_state == stateWaiting)
        return; // that request was the user's; the run's next try is still due
    DropWhatIsInFlight();
    EnterState(stateFailed);
}

bool CControllerLayer::WaitToRetry(qint32 statusCode, const CText& reason)
{
    if (m_state != stateUploading || !m_retry.IsOn())
        return false;
    const qint64 now = m_clock();
    if (m_retryWait.attempt == 0)
        m_retryDeadline = now + m_retry.LimitMs();
    const qint64 wait = NextWait(m_retryDeadline - now);
    if (wait < 0)
        return false;
    DropWhatIsInFlight();
    m_retryWait = {statusCode, reason, m_retryWait.attempt + 1, wait};
    theLogger.Log(levelInfo, IDS_LOG_RETRY_WAIT, statusCode, reason.English(), wait, m_retryWait.attempt);
    EnterState(stateWaiting);
    ArmRetryTimer();
    return true;
}

// The wait before the next try, within the time left; -1 when the time is up or the
// server asked for a longer wait than is left.
qint64 CControllerLayer::NextWait(qint64 timeLeft) const
{
    if (timeLeft <= 0)
        return -1;
    const qint64 asked = m_transport.RetryAfterMs();
    if (asked >= 0)
        return asked > timeLeft ? -1 : asked;
    return std::min(timeLeft, m_retry.WaitBefore(m_retryWait.attempt + 1, m_random()));
}

// The wait's timer runs only while a try could reach anything: not while the network is
// gone or the computer sleeps. The host hears of the wait either way.
void CControllerLayer::ArmRetryTimer()
{
    CRetryWait told = m_retryWait;
    if (m_online && !m_sleeping) {
        m_retryTimer.start(int(std::min<qint64>(m_retryWait.waitMs, std::numeric_limits<int>::max())));
    } else {
        m_retryTimer.stop();
        told.waitMs = -1;
    }
    m_host.OnRetryWaiting(told);
}

void CControllerLayer::EndRetries()
{
    m_retryTimer.stop();
    m_retryWait = CRetryWait();
}

void CControllerLayer::TryAgain()
{
    if (m_state != stateWaiting)
        return;
    m_retryTimer.stop();
    theLogger.Log(levelInfo, IDS_LOG_RETRYING, m_retryWait.attempt);
    EnterState(stateUploading);
    m_blockCeiling = MaximumBlockSize;
    if (!m_files.NextFileToUpload()) {
        EnterState(stateIdle);
        return;
    }
    SendCurrentFile();
}

void CControllerLayer::SetOnline(bool online)
{
    if (online == m_online)
        return;
    m_online = online;
    const qint64 now = m_clock();
    if (!online) {
        m_offlineSince = now;
    } else if (m_offlineSince >= 0) {
        // Time without a network is not spent from the time allowed for trying.
        m_retryDeadline += now - m_offlineSince;
        m_offlineSince = -1;
    }
    if (m_state != stateWaiting)
        return;
    if (online && !m_sleeping)
        TryAgain();
    else
        ArmRetryTimer();
}

void CControllerLayer::HoldForSleep()
{
    m_sleeping = true;
    if (m_state == stateUploading) {
        DropWhatIsInFlight();
        if (m_retryWait.attempt == 0)
            m_retryDeadline = m_clock() + m_retry.LimitMs();
        m_retryWait = {0, CText(IDS_REASON_SLEEPING), m_retryWait.attempt + 1, 0};
        EnterState(stateWaiting);
    }
    if (m_state == stateWaiting)
        ArmRetryTimer();
}

void CControllerLayer::ResumeAfterSleep()
{
    if (!std::exchange(m_sleeping, false))
        return;
    if (m_state == stateWaiting && m_online)
        TryAgain();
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
    m_recoveries.erase(file);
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
    EndRetries();
    DropWhatIsInFlight();
    EnterState(stateIdle);
}

// A verifying server tells, with the block's refusal, what it holds: fewer bytes than were
// confirmed (a clean-up, a restore, a truncated copy), bytes that differ, or no upload of
// that id at all. True when the run goes on from there, asking the user nothing.
bool CControllerLayer::RecoverFromRefusal(const CResponse& response)
{
    CFileDescriptor* file = CurrentFile();
    const CUploadVerifier::CJudgement judgement = m_verifier.Judge(response, *file);
    CRecoveries& recoveries = m_recoveries[file];
    switch (judgement.verdict) {
    case CUploadVerifier::Verdict::unknownFile:
        if (std::exchange(recoveries.announcedAgain, true))
            return false;
        theLogger.Log(levelInfo, IDS_LOG_FILE_ID_UNKNOWN, file->m_nFileId, file->GetFileName());
        StartOverNow(file);
        return true;
    case CUploadVerifier::Verdict::differs:
        OnCopyDiffers(file, judgement.held);
        return true;
    case CUploadVerifier::Verdict::matches:
        if (judgement.held == 0 && file->m_nUploaded > 0) {
            // Nothing left: a server drops a copy that failed its own last check.
            theLogger.Log(levelWarning, IDS_LOG_COPY_DROPPED, file->GetFileName(),
                          quint64(file->m_nUploaded));
            OnCopyDiffers(file, file->m_nUploaded);
            return true;
        }
        if (judgement.held >= file->ConfirmedCount() || ++recoveries.resumedAtHeld > MaximumResumesAtHeld)
            return false;
        ResumeAtHeld(file, judgement.held);
        return true;
    case CUploadVerifier::Verdict::unverified:
        break;
    }
    return false;
}

// The server holds fewer bytes than it confirmed, and they are the file's: only what is
// missing is sent.
void CControllerLayer::ResumeAtHeld(CFileDescriptor* file, quint64 held)
{
    theLogger.Log(levelInfo, IDS_LOG_RESUMED_AT_HELD, held, file->GetFileName(),
                  quint64(file->ConfirmedCount()));
    file->RollBackToConfirmed();
    file->SeekTo(held);
    file->BeginTracking();
    file->m_confirmedDigest = m_verifier.ConfirmAt(*file, held, true);
    ContinueCurrentFile(file);
}

// The server's copy is not the file. The first time in a run it is sent again whole under
// a new announcement; the second time the file fails and the run goes on without it.
void CControllerLayer::OnCopyDiffers(CFileDescriptor* file, quint64 held)
{
    if (!std::exchange(m_recoveries[file].sentAgain, true)) {
        theLogger.Log(levelWarning, IDS_LOG_COPY_DIFFERS_RESTART, file->GetFileName(), held);
        file->m_strInfo = QbexString(IDS_FILE_COPY_DIFFERED);
        StartOverNow(file);
        return;
    }
    theLogger.Log(levelError, IDS_LOG_COPY_DIFFERS_FAILED, file->GetFileName(), held);
    if (DropCurrentFile(QbexFormatId(IDS_FILE_COPY_DIFFERS, QString::number(held))) &&
        m_state == stateUploading)
        SendCurrentFile();
}

// Forgets the server's copy: a new announcement, then every byte again.
void CControllerLayer::StartOverNow(CFileDescriptor* file)
{
    file->RollBackToConfirmed();
    file->StartOver();
    m_verifier.Restart();
    if (m_state == stateUploading) {
        SendCurrentFile();
        return;
    }
    m_files.UpdateFileState(file); // paused: the next run announces it
    CloseCurrentFile();
}

void CControllerLayer::ContinueCurrentFile(CFileDescriptor* file)
{
    if (m_state == stateUploading) {
        SendNextBlock();
        return;
    }
    m_files.UpdateFileState(file);
    CloseCurrentFile();
}

// The line anyone can hold against the algorithm's usual tool run on the server's copy.
void CControllerLayer::LogVerified(const CFileDescriptor& file)
{
    const QByteArray digest = m_verifier.Confirmed().Hex();
    theLogger.Log(levelInfo, IDS_LOG_VERIFIED, file.GetFileName(),
                  QString::fromLatin1(CRunningDigest::ToolCommand), QString::fromLatin1(digest),
                  file.GetFileName());
}

// Told once per server: which digest it proves its copies with, and whether this program
// can check it.
void CControllerLayer::NoteVerification(const CResponse& response, const QString& serverUrl)
{
    QString name;
    if (serverUrl.isEmpty() || !response.m_fields.Lookup(CUploadVerifier::FieldDigestName, name) ||
        !m_verifyingServers.insert(serverUrl).second)
        return;
    const bool known = name == QLatin1String(CRunningDigest::Algorithm);
    theLogger.Log(levelInfo, known ? IDS_LOG_SERVER_VERIFIES : IDS_LOG_UNKNOWN_DIGEST, serverUrl,
                  name.left(64));
}
