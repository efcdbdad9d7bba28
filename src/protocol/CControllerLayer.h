#pragma once

#include "protocol/CRetryPolicy.h"
#include "protocol/CUploadVerifier.h"
#include "protocol/IResponseSink.h"
#include "protocol/IUploadHost.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

class CFileDescriptor;
class CFileException;
class CRequest;
class CResponse;
class IRequestChannel;
class IUploadFiles;

// Runs the upload protocol: announces each queued file, sends it block by block,
// resumes at the byte where it stopped, adapts the block size to the measured rate
// and reacts to answers, navigation errors and file errors. Its state changes in
// EnterState only, and the host hears of a run's start and end from there
// (SetUploading), once each. tests/protocol/tst_controllertransitions.cpp holds this
// table as a test.
//
//   state      event                            what happens                                  next
//   ---------  -------------------------------  --------------------------------------------  ---------
//   idle,      StartUpload, a file to send      opens it; SET_FILE_INIT when the server does  uploading
//   failed                                      not know it (or it changed), else its block
//   idle,      StartUpload, nothing to send     nothing is sent                               idle
//   failed
//   idle       StartUpload, an answer still     that answer carries the run on                uploading
//              due for the open file
//   uploading  StartUpload                      logged (1044), nothing else                   uploading
//   uploading  Stop                             the request on its way is answered first,     idle
//                                               unless it is a block that would need more
//                                               than two more seconds: then it is cancelled
//                                               and taken back
//   uploading  success to SET_FILE_INIT         keeps the id and sends the first block        uploading
//                                               (an id that is no positive number: as an
//                                               unrecognised answer)
//   uploading  success to SET_FILE_SEND         confirms the block; the next block, or the    uploading
//                                               next file; none left: the automatic close     (idle)
//   idle,      success to SET_FILE_SEND after   keeps what the server confirmed, closes the   idle
//   failed     a pause or failure               file
//   uploading  "too large" (HTTP 413, or an     the block goes again, half as large           uploading
//              answer without fields)
//   uploading  a file that cannot be read,      the file fails (its text in the Info           uploading
//              changed or shrank, at any block  column); the next file; none left: the end    (idle)
//   uploading, error answer                     the block is taken back; message 514          failed
//   idle
//   uploading, unrecognised answer              message 512 or 513                            failed
//   idle
//   uploading  success to a command other than   message 513: nothing else would carry the     failed
//              the one in flight                run on
//   uploading  a failure that may pass (the     retry on and time left: the request is        waiting
//              link, a time-out, HTTP 5xx or    dropped, unconfirmed bytes taken back, the
//              429, a page without fields)      host told when the next try is
//   waiting    the wait is over, or the         the current file again from its confirmed     uploading
//              network is back                  byte
//   waiting    the network is gone              the wait holds, no try is spent               waiting
//   waiting    Stop, Shutdown                   the wait ends                                 idle
//   waiting    StartUpload                      the next try at once                          uploading
//   failed     error or unrecognised answer     logged only                                   failed
//   uploading  an error while an answer is      message 512 or 513                            idle
//              handled (not a file error)
//   any        navigation error                 message 515 with the reason, every time;      failed
//                                               waiting requests dropped (a waiting run
//                                               keeps waiting)
//   any        Shutdown                         requests dropped, unconfirmed bytes taken     idle
//                                               back
//   uploading  the send rate limit lowered      a block in flight larger than the limit's      uploading
//              (SendRateLimitLowered)           blocks is withdrawn and sent again smaller
//
// Verification (server/README.md): a verifying server adds to every SET_FILE_SEND answer
// the bytes it holds of the file and their digest, which the controller compares with its
// own digest of the same bytes of the file (CUploadVerifier), taken as they are sent.
//
//   state      event                            what happens                                  next
//   ---------  -------------------------------  --------------------------------------------  ---------
//   idle,      StartUpload, a partly sent file  its confirmed bytes are hashed; when they     uploading
//   failed     whose bytes differ from those    differ from the digest recorded when they
//              confirmed (rewritten in place,   were confirmed, it is announced again
//              time put back)                   (SET_FILE_INIT), whatever the server
//   uploading  success with a proof that        as "success to SET_FILE_SEND"; the last       uploading
//              matches                          block's is logged with the whole digest       (idle)
//   uploading  success or error, the proof      the first time in a run: announced again      uploading
//              differs from the file            and sent whole (SET_FILE_INIT); the second
//                                               time: the file fails (Info: the digest's
//                                               byte), the next file; none left: the end
//   uploading  error: the server holds fewer    the upload goes on from the bytes held        uploading
//              bytes than it confirmed, and     (SET_FILE_SEND); at most 3 times a file
//              they match the file              and run, then as "error answer"
//   uploading  error: the server holds no       as a proof that differs (a server drops a     uploading
//              bytes (any more)                 copy that fails its check of the last block)
//   uploading  error: the file id is unknown    announced again and sent whole, once a file   uploading
//              (removed, expired)               and run (SET_FILE_INIT); then as "error
//                                               answer"
//   idle       any of these three errors after  what the server holds is noted, the file      idle
//              a pause                          closed; the next run goes on from there
//
// A server that sends no proof (or one of a digest this client does not know) is answered
// as designed; only the check of a partly sent file's confirmed bytes applies to it.
//
// Under a send rate limit no block is larger than two seconds' worth of the limit (at
// least MinimumBlockSize): the rate the block size follows cannot be above the limit, and
// a block sized for an earlier, faster rate would take minutes.
class CControllerLayer final : public IResponseSink
{
public:
    enum State : int
    {
        stateIdle = 0,
        stateUploading = 1,
        stateFailed = 2,
        // A run whose request failed in a way that may pass: nothing is in flight, the
        // next try is due. Still a run for the host: it began and has not ended.
        stateWaiting = 3
    };
    // The longest a block in flight may still take when Pause is pressed; a longer one
    // is cancelled and sent again by the next run.
    static constexpr qint64 PauseGraceMilliseconds = 2000;
    // How long after a pause the block's present pace is measured.
    static constexpr qint64 PauseLookMilliseconds = 250;

    static constexpr quint32 InitialBlockSize = 100000;
    static constexpr quint32 MinimumBlockSize = 50000;
    // Bounds memory per block and keeps every request length well inside 32 bits.
    static constexpr quint32 MaximumBlockSize = 64u * 1024 * 1024;
    // The block size stays put for this long after a run starts, until the rate means something.
    static constexpr qint64 SettleMilliseconds = 5000;
    // A server that keeps losing bytes must not hold a run in a loop.
    static constexpr int MaximumResumesAtHeld = 3;

    // Answers to what is sent through channel must come back to OnResponse and
    // OnNavigateError.
    CControllerLayer(IUploadHost& host, IUploadFiles& files, IRequestChannel& channel);
    ~CControllerLayer() override;
    CControllerLayer(const CControllerLayer&) = delete;
    CControllerLayer& operator=(const CControllerLayer&) = delete;

    void StartUpload(const QString& serverUrl, const QString& scriptPath);
    void RequestServerInfo(const QString& serverUrl, const QString& scriptPath);
    // Pauses: the request in flight is not cancelled, its answer closes the file; a block
    // that would hold the link for longer than PauseGraceMilliseconds is. A waiting run ends.
    void Stop();
    // When and how often a failed request goes again; off unless set.
    void SetRetryPolicy(const CRetryPolicy& policy) { m_retry = policy; }
    [[nodiscard]] const CRetryPolicy& RetryPolicy() const { return m_retry; }
    // The system's news of the network: while it is gone, a waiting run spends no tries
    // and no time; when it is back, the next try starts at once.
    void SetOnline(bool online);
    [[nodiscard]] bool IsOnline() const { return m_online; }
    // The computer is about to sleep: a run lets go of the link at once (the block in
    // flight taken back) and waits, without a timer, until ResumeAfterSleep.
    void HoldForSleep();
    void ResumeAfterSleep();
    // A waiting run tries again now (the wait's timer calls it).
    void TryAgain();
    // Random numbers in [0, 1) for the jitter of the waits; replaceable for tests.
    void SetRandom(std::function<double()> random) { m_random = std::move(random); }

    void OnResponse(const CResponse& response) override;
    void OnNavigateError(const QString& url, qint32 statusCode, const CText& reason) override;

    // The queue is about to delete this descriptor: never touch it again.
    void ForgetFile(const CFileDescriptor* file);
    // The program is closing: drop what is in flight and take back unconfirmed bytes.
    void Shutdown();
    // The host's send rate limit went down during a run: a block in flight that is larger
    // than a block under the new limit goes again from its first byte at the new size,
    // instead of creeping along for minutes at the new rate.
    void SendRateLimitLowered();

    [[nodiscard]] State GetState() const { return m_state; }
    // A run is on: sending, or waiting to try again.
    [[nodiscard]] bool IsInRun() const { return m_state == stateUploading || m_state == stateWaiting; }
    [[nodiscard]] const CRetryWait& RetryWait() const { return m_retryWait; }
    [[nodiscard]] quint32 GetBlockSize() const { return m_blockSize; }
    [[nodiscard]] CFileDescriptor* GetCurrentFile() const { return CurrentFile(); }
    [[nodiscard]] quint64 GetBytesSent() const { return m_bytesSent; }
    // The length of the current file's block on its way to the server, 0 when none is.
    [[nodiscard]] quint32 BlockInFlight() const;
    // Milliseconds since the epoch; replaceable so that tests can move time on.
    void SetClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

private:
    enum Command
    {
        commandGetInfo = 0,
        commandSetFileInit = 1,
        commandSetFileSend = 2
    };
    struct SentRequest;

    void EnterState(State next);
    // A request failed in a way that may pass: the run waits for its next try when the
    // policy allows; false when the failure ends the run as it always did.
    [[nodiscard]] bool WaitToRetry(qint32 statusCode, const CText& reason);
    [[nodiscard]] qint64 NextWait(qint64 timeLeft) const;
    void DropWhatIsInFlight();
    void ArmRetryTimer();
    void EndRetries();
    // The block in flight would hold the link for longer than PauseGraceMilliseconds, at
    // the pace it has had since from, when sentThen of its bytes had left.
    [[nodiscard]] bool BlockWouldHoldTheLink(qint64 from, qint64 sentThen) const;
    void LookAgainAtPausedBlock();
    void OnPauseLook();
    // Ends the run on a failure: report tells the user, the first time only.
    void FailRun(const std::function<void()>& report, State next);
    void SendCurrentFile();
    void SendFile(CFileDescriptor* file);
    void StartFileOver(CFileDescriptor* file);
    [[nodiscard]] bool FailCurrentFile(const CFileException& error);
    // Marks the current file failed with this text and moves on; false when the run has ended.
    [[nodiscard]] bool DropCurrentFile(const QString& text);
    void OpenDigest(CFileDescriptor* file);
    void SendNextBlock();
    quint32 FillSendBlock(CRequest& request);
    void AdaptBlockSize();
    void Send(std::unique_ptr<CRequest> request, Command command);
    void OnSuccessResponse(const CResponse& response, const SentRequest* sent);
    void OnErrorResponse(const CResponse& response);
    void OnUnrecognisedResponse(const CResponse& response);
    void OnFileInitAnswer(const CResponse& response);
    void OnFileSendAnswer(const CResponse& response);
    [[nodiscard]] bool ConfirmAnsweredBlock(const CResponse& response, CFileDescriptor* file, bool& proved);
    [[nodiscard]] bool RecoverFromRefusal(const CResponse& response);
    void ResumeAtHeld(CFileDescriptor* file, quint64 held);
    void OnCopyDiffers(CFileDescriptor* file, quint64 held);
    void StartOverNow(CFileDescriptor* file);
    void ContinueCurrentFile(CFileDescriptor* file);
    void LogVerified(const CFileDescriptor& file);
    void NoteVerification(const CResponse& response, const QString& serverUrl);
    // The block in flight was refused as too large: it goes again, half as large; false
    // when it was no larger than MinimumBlockSize.
    [[nodiscard]] bool ShrinkRefusedBlock();
    // The request of a navigation error or an answer was the current file's block, and
    // the run is on.
    [[nodiscard]] bool WasCurrentBlock(const SentRequest& sent) const;
    void NoteAnnouncedLimit(const CResponse& response, const QString& serverUrl);
    [[nodiscard]] quint32 EffectiveBlockSize() const;
    // Two seconds' worth of the send rate limit, at least MinimumBlockSize; no bound
    // without a limit.
    [[nodiscard]] quint32 RateLimitedBlockSize() const;
    void ContinueWithNextFile();
    void CloseCurrentFile();
    [[nodiscard]] bool ForgottenFileAnswer(const QString& command);
    [[nodiscard]] std::unique_ptr<CRequest> NewRequest() const;
    [[nodiscard]] bool UploadRequestOutstanding() const;
    void AbandonUploadRequests();

    [[nodiscard]] CFileDescriptor* CurrentFile() const;

    IUploadHost& m_host;
    IUploadFiles& m_files;
    IRequestChannel& m_transport;
    State m_state = stateIdle;
    QString m_serverUrl;
    QString m_scriptPath;
    quint32 m_blockSize = InitialBlockSize;
    // What this run sends at most: halved for a block the server refused as too large.
    quint32 m_blockCeiling = MaximumBlockSize;
    // The largest block each server said it takes ("max_block_size"), by server address.
    std::map<QString, quint32> m_announcedLimits;
    quint32 m_blockInFlight = 0; // the length of the last block sent
    qint64 m_blockSentAt = 0;    // when it was handed to the channel, on m_clock
    qint64 m_uploadStart = 0;    // milliseconds since the epoch
    quint64 m_bytesSent = 0;
    std::map<QString, int> m_commands;
    // What each request in flight or waiting asks, oldest first: every request gets
    // exactly one answer or one navigation error, in order. An upload request whose
    // file was closed meanwhile (a failure, a removal) is stale: its answer belongs to
    // no run any more and is dropped.
    struct SentRequest
    {
        Command command;
        bool stale;
        QString serverUrl;
    };
    std::deque<SentRequest> m_sentCommands;
    std::function<qint64()> m_clock;
    // The digests of the file being sent: this transfer's own.
    CUploadVerifier m_verifier;
    // What a run has done already to bring each file in line with the server's copy.
    struct CRecoveries
    {
        bool announcedAgain = false; // after the server no longer knew its id
        bool sentAgain = false;      // after the server's copy differed
        int resumedAtHeld = 0;       // after the server held fewer bytes than it confirmed
    };
    std::map<const CFileDescriptor*, CRecoveries> m_recoveries;
    // The servers whose digest has been logged.
    std::set<QString> m_verifyingServers;
    std::function<double()> m_random;

    CRetryPolicy m_retry;
    CRetryWait m_retryWait;     // the present or last wait; attempt 0: no failure in a row
    qint64 m_retryDeadline = 0; // on m_clock: the last try starts before it
    qint64 m_offlineSince = -1; // on m_clock, while the network is gone; -1 while online
    bool m_online = true;
    bool m_sleeping = false;
    QTimer m_retryTimer;
    // A paused run's block in flight, looked at again for its present pace.
    QTimer m_pauseLook;
    qint64 m_pauseLookFrom = 0;
    qint64 m_pauseLookSent = 0;
};
