#pragma once

#include "protocol/IResponseSink.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <map>
#include <memory>

class CFileDescriptor;
class CFileException;
class CRequest;
class CResponse;
class IRequestChannel;
class IUploadFiles;
class IUploadHost;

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
//   uploading  Stop                             the request on its way is answered first      idle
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
//   failed     error or unrecognised answer     logged only                                   failed
//   uploading  an error while an answer is      message 512 or 513                            idle
//              handled (not a file error)
//   any        navigation error                 message 515 with the reason, every time;      failed
//                                               waiting requests dropped
//   any        Shutdown                         requests dropped, unconfirmed bytes taken     idle
//                                               back
//   uploading  the send rate limit lowered      a block in flight larger than the limit's      uploading
//              (SendRateLimitLowered)           blocks is withdrawn and sent again smaller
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
        stateFailed = 2
    };

    static constexpr quint32 InitialBlockSize = 100000;
    static constexpr quint32 MinimumBlockSize = 50000;
    // Bounds memory per block and keeps every request length well inside 32 bits.
    static constexpr quint32 MaximumBlockSize = 64u * 1024 * 1024;
    // The block size stays put for this long after a run starts, until the rate means something.
    static constexpr qint64 SettleMilliseconds = 5000;

    // Answers to what is sent through channel must come back to OnResponse and
    // OnNavigateError.
    CControllerLayer(IUploadHost& host, IUploadFiles& files, IRequestChannel& channel);
    ~CControllerLayer() override;
    CControllerLayer(const CControllerLayer&) = delete;
    CControllerLayer& operator=(const CControllerLayer&) = delete;

    void StartUpload(const QString& serverUrl, const QString& scriptPath);
    void RequestServerInfo(const QString& serverUrl, const QString& scriptPath);
    // Pauses: the request in flight is not cancelled, its answer closes the file.
    void Stop();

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
    // Ends the run on a failure: report tells the user, the first time only.
    void FailRun(const std::function<void()>& report, State next);
    void SendCurrentFile();
    void SendFile(CFileDescriptor* file);
    void StartFileOver(CFileDescriptor* file);
    [[nodiscard]] bool FailCurrentFile(const CFileException& error);
    void SendNextBlock();
    quint32 FillSendBlock(CRequest& request);
    void AdaptBlockSize();
    void Send(std::unique_ptr<CRequest> request, Command command);
    void OnSuccessResponse(const CResponse& response);
    void OnErrorResponse(const CResponse& response);
    void OnUnrecognisedResponse(const CResponse& response);
    void OnFileInitAnswer(const CResponse& response);
    void OnFileSendAnswer();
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
};
