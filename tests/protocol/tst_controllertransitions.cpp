// The upload controller alone, as a table of (state, event) -> (state, requests, what the
// host hears): the controller over a real queue of real files, a channel that records
// the commands it is handed and a host that records its calls.
#include "common/CFakeBrowser.h"
#include "protocol/CControllerLayer.h"
#include "protocol/CRequest.h"
#include "protocol/CResponse.h"
#include "protocol/CRunningDigest.h"
#include "protocol/IRequestChannel.h"
#include "protocol/IUploadHost.h"
#include "queue/CFileDescriptor.h"
#include "queue/CUploadQueue.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// Makes the state enum usable as a column type of the data tables below. The macro specialises a
// Qt template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(CControllerLayer::State)

namespace {

// Handed to the controller as text only: the recording channel opens no connection, so nothing has
// to listen on this port.
const QString kServer = QStringLiteral("http://127.0.0.1:9");
const QString kScript = QStringLiteral("/intranet/documents/zem_handle.php");

// The calls the controller makes on its host, as words in the order they came.
class CRecordingHost final : public IUploadHost
{
public:
    // The tests compare the words as one comma-joined string, so the order and the number of calls
    // both count: a second "stopped" would fail a row.
    void SetUploading(bool uploading) override { m_calls << (uploading ? "uploading" : "stopped"); }
    void QuitIfAutoClose() override { m_calls << QStringLiteral("quitIfAutoClose"); }
    void OnServerInfo(const CResponse&) override { m_calls << QStringLiteral("serverInfo"); }
    void OnServerError(const CResponse&) override { m_calls << QStringLiteral("serverError"); }
    // The arguments are dropped, so a row proves that the call was made but not what it carried.
    void OnNavigationError(const QString&, qint32, const QString&) override
    {
        m_calls << QStringLiteral("navigationError");
    }
    void OnRetryWaiting(const CRetryWait& wait) override
    {
        // A negative wait has no end of its own, as when the network is gone or the machine goes
        // to sleep. Zero is still an ordinary wait that is over at once.
        m_calls << (wait.waitMs < 0 ? QStringLiteral("retryHeld") : QStringLiteral("retryWaiting"));
        m_lastWait = wait;
    }
    void OnRetryOver() override { m_calls << QStringLiteral("retryOver"); }
    // False switches off only the automatic sizing. The halving after HTTP 413 still happens, as
    // refusedBlockGoesAgainHalfAsLarge shows.
    [[nodiscard]] bool IsAutoAdjustBlockSize() const override { return false; }

    QStringList m_calls;
    // Overwritten by the next wait but not cleared when one ends, so a test has to know that a
    // wait was announced before it trusts these values.
    CRetryWait m_lastWait;
};

// The command of every request handed over, and "reset" for every reset.
class CRecordingChannel final : public IRequestChannel
{
public:
    // Encodes the request and reads the fields back from the body, so the tests see what would go
    // out. No answer is produced here: the request counts as on its way until the test calls
    // OnResponse or OnNavigateError on the controller.
    void SendRequest(std::unique_ptr<CRequest> request) override
    {
        QByteArray headers;
        const QByteArray body = request->Encode(headers);
        m_sent << QString::fromLatin1(CFakeBrowser::Field(body, "command"));
        // A missing field converts to 0, so an announcement adds an entry too. A reset adds none,
        // so the indexes of m_lengths and m_sent drift apart after one; the tests read just the
        // last length.
        m_lengths.push_back(CFakeBrowser::Field(body, "bodylen").toLongLong());
    }
    void Reset() override { m_sent << QStringLiteral("reset"); }
    [[nodiscard]] qint64 BytesSentInFlight() const override { return m_bytesSentInFlight; }
    [[nodiscard]] qint64 RetryAfterMs() const override { return m_retryAfterMs; }

    QStringList m_sent;
    // Read when a pause has to choose between letting the block finish and cutting it off. With -1
    // the block is left to finish; with 10 of 100,000 bytes sent the channel is reset.
    qint64 m_bytesSentInFlight = -1;
    // With -1 the retry policy picks the wait; 0 or more is the wait the server asked for, in
    // milliseconds.
    qint64 m_retryAfterMs = -1;
    std::vector<qint64> m_lengths; // bodylen of each request, 0 without one
};

// One controller over a queue of one file of 150,000 bytes: with blocks of 100,000
// bytes, its first block is not its last.
struct CControllerBench
{
    // Gives blocks of 100,000 and 50,000 bytes. The proofs in the event table name 50000, 100000
    // and 150000 held bytes, so they have to change along with this size.
    static constexpr int FileSize = 150000;

    CControllerBench() : queue(home.filePath(QStringLiteral("queue.dat"))), controller(host, queue, channel)
    {
        // Time stands still at the value of now until a test moves it. The lambda keeps a pointer
        // to this bench, so the bench must stay where it was built.
        controller.SetClock([this] { return now; }); // the block size never adapts
        controller.SetRandom([] { return 0.5; });    // waits without jitter
    }

    // Has to come before the failure it is meant for. A bench that never calls it keeps the
    // controller's default policy, under which a navigation error ends the run at once.
    void RetryFor(qint64 milliseconds)
    {
        CRetryPolicy policy;
        policy.SetLimit(milliseconds);
        controller.SetRetryPolicy(policy);
    }

    void QueueFile()
    {
        // The content is one repeated byte, which lets Prove work out the digest of any leading
        // part without reading the file.
        const QString path = home.filePath(QStringLiteral("file.bin"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(FileSize, 'x')) != FileSize)
            QFAIL("cannot write the file to send");
        // Closing flushes what is still buffered, so the full 150,000 bytes are on disk before the
        // controller opens the file by its path.
        file.close();
        std::vector<std::unique_ptr<CFileDescriptor>> files;
        files.push_back(std::make_unique<CFileDescriptor>(QStringLiteral("file.bin"), path, FileSize));
        queue.Append(std::move(files));
    }

    void Answer(std::initializer_list<std::pair<QString, QString>> fields)
    {
        // Skips the parsing of a server's text and fills in the fields directly; an empty list
        // gives a response with none. OnResponse is called directly, so a test can look at the
        // recorded calls as soon as this returns.
        CResponse response;
        for (const auto& [name, value] : fields)
            response.m_fields.SetAt(name, value);
        controller.OnResponse(response);
    }
    void Succeed(const QString& command, const QString& fileId = QString())
    {
        CResponse response;
        response.m_fields.SetAt(QStringLiteral("command"), command);
        response.m_fields.SetAt(QStringLiteral("result"), QStringLiteral("success"));
        // The field is left out altogether when no id is given, since only the answer to an
        // announcement carries one.
        if (!fileId.isEmpty())
            response.m_fields.SetAt(QStringLiteral("fileid"), fileId);
        controller.OnResponse(response);
    }
    void Start() { controller.StartUpload(kServer, kScript); }
    // An answer to SET_FILE_SEND with a verifying server's proof: it holds the file's
    // first held bytes, whose digest is the file's own unless it says otherwise.
    void Prove(const char* result, quint64 held, const QByteArray& digest = QByteArray())
    {
        // Hashes as many 'x' as the server claims to hold, which equals the start of the file
        // written by QueueFile: held = 50000 gives the digest of its first 50,000 bytes. This
        // stops being true once RewriteInPlace has run.
        CRunningDigest own;
        // The temporary array lives until the end of this statement, so the pointer stays valid
        // for the whole Update call.
        own.Update(QByteArray(qsizetype(held), 'x').constData(), qint64(held));
        Answer({{"command", "SET_FILE_SEND"},
                {"result", QString::fromLatin1(result)},
                {"digest_name", "xxh64"},
                {"held_bytes", QString::number(held)},
                {"held_digest", QString::fromLatin1(digest.isEmpty() ? own.Hex() : digest)}});
    }
    // Rewrites the file's bytes in place at the same size and puts its time back, as
    // rsync --inplace or a restore that keeps times would.
    void RewriteInPlace()
    {
        // Needs a queued file, since the path comes from the first queue entry. The time has to be
        // read before the write changes it.
        const QString path = queue.At(0)->m_strPath;
        const QDateTime modified = QFileInfo(path).lastModified();
        QFile file(path);
        // ReadWrite opens without truncating, so the 'y' bytes replace the 'x' bytes one for one.
        // The time is set while the file is still open, as setFileTime requires. With size and
        // time unchanged, only the content can give the change away.
        if (!file.open(QIODevice::ReadWrite) || file.write(QByteArray(FileSize, 'y')) != FileSize ||
            !file.setFileTime(modified, QFileDevice::FileModificationTime))
            QFAIL("cannot rewrite the file in place");
    }

    // Members are built in the order they are declared: home before queue, which takes its path
    // from it, and host, channel and queue before controller, which is given all three.
    // Destruction runs backwards, so the controller goes before anything it was given.
    qint64 now = 1000;
    QTemporaryDir home;
    CRecordingHost host;
    CRecordingChannel channel;
    CUploadQueue queue;
    CControllerLayer controller;
};

using Step = std::function<void(CControllerBench&)>;

// The situations a row starts from, each reached through the controller's own events.
const std::map<QString, Step>& Situations()
{
    // Built once, on first use. The steps call Situations() again to extend one another, which
    // works because they run after the map is complete; a call made while it is being built would
    // re-enter its own initialisation. A misspelt name makes at() throw instead of adding an empty
    // step.
    static const std::map<QString, Step> situations = {
        {"idle", [](CControllerBench& b) { b.QueueFile(); }},
        {"idle, nothing to send", [](CControllerBench&) {}},
        {"announcing",
         [](CControllerBench& b) {
             b.QueueFile();
             b.Start();
         }},
        {"sending",
         [](CControllerBench& b) {
             b.QueueFile();
             b.Start();
             // The answer gives the file id 7 and makes the controller send the first block, bytes
             // 0 to 99,999.
             b.Succeed(QStringLiteral("SET_FILE_INIT"), QStringLiteral("7"));
         }},
        {"sending the last block",
         [](CControllerBench& b) {
             Situations().at("sending")(b);
             // Confirms the first 100,000 bytes, so the block now on its way is the remaining
             // 50,000.
             b.Succeed(QStringLiteral("SET_FILE_SEND"));
         }},
        {"paused, announcement on its way",
         [](CControllerBench& b) {
             Situations().at("announcing")(b);
             b.controller.Stop();
         }},
        {"paused, block on its way",
         [](CControllerBench& b) {
             Situations().at("sending")(b);
             b.controller.Stop();
         }},
        {"paused, last block on its way",
         [](CControllerBench& b) {
             Situations().at("sending the last block")(b);
             b.controller.Stop();
         }},
        {"failed",
         [](CControllerBench& b) {
             Situations().at("sending")(b);
             b.Answer({{"command", "SET_FILE_SEND"}, {"result", "error"}, {"message", "refused"}});
         }},
        {"sending again after a differing proof",
         [](CControllerBench& b) {
             Situations().at("sending")(b);
             b.Prove("success", 100000, "0000000000000000");
             // The differing proof made the controller announce the file again, and the new copy
             // gets id 8. The one repeat allowed for a file is used up here.
             b.Succeed(QStringLiteral("SET_FILE_INIT"), QStringLiteral("8"));
         }},
        {"closed with bytes confirmed",
         [](CControllerBench& b) {
             Situations().at("sending the last block")(b);
             // The 100,000 confirmed bytes outlive the shutdown and the last block does not, so
             // the next start has something to resume from.
             b.controller.Shutdown();
         }},
        {"closed with bytes confirmed, then rewritten in place",
         [](CControllerBench& b) {
             Situations().at("closed with bytes confirmed")(b);
             b.RewriteInPlace();
         }},
        // Retry on: 30 minutes.
        {"sending, retry on",
         [](CControllerBench& b) {
             // The policy is set before the run starts, so that it is in force at the first
             // failure.
             b.RetryFor(30 * 60000);
             Situations().at("sending")(b);
         }},
        {"sending the last block, retry on",
         [](CControllerBench& b) {
             b.RetryFor(30 * 60000);
             Situations().at("sending the last block")(b);
         }},
        {"waiting",
         [](CControllerBench& b) {
             Situations().at("sending, retry on")(b);
             b.controller.OnNavigateError(kServer, -2, CText());
         }},
        {"waiting, offline",
         [](CControllerBench& b) {
             Situations().at("waiting")(b);
             b.controller.SetOnline(false);
         }},
        {"waiting, asleep",
         [](CControllerBench& b) {
             // Starts from the plain "sending", without retry: holding for sleep makes a waiting
             // state even when failures are not retried.
             Situations().at("sending")(b);
             b.controller.HoldForSleep();
         }},
        // A pause on a slow link: 10 bytes of the block have left in the time measured.
        {"sending over a slow link",
         [](CControllerBench& b) {
             Situations().at("sending")(b);
             // Set after the block has been handed over, because the controller asks for it at the
             // pause.
             b.channel.m_bytesSentInFlight = 10;
         }},
        {"sending, block nearly sent",
         [](CControllerBench& b) {
             Situations().at("sending")(b);
             // Only 10 bytes are still to leave, the opposite of the slow link: here the pause
             // lets the block finish.
             b.channel.m_bytesSentInFlight = CControllerLayer::InitialBlockSize - 10;
         }},
    };
    return situations;
}

// Every event is a single call into the controller, so the outcome of a row belongs to that one
// step and not to a sequence.
const std::map<QString, Step>& Events()
{
    static const std::map<QString, Step> events = {
        {"StartUpload", [](CControllerBench& b) { b.Start(); }},
        {"Stop", [](CControllerBench& b) { b.controller.Stop(); }},
        {"Shutdown", [](CControllerBench& b) { b.controller.Shutdown(); }},
        {"success to SET_FILE_INIT",
         [](CControllerBench& b) { b.Succeed(QStringLiteral("SET_FILE_INIT"), QStringLiteral("7")); }},
        {"success to SET_FILE_INIT without an id",
         [](CControllerBench& b) { b.Succeed(QStringLiteral("SET_FILE_INIT"), QStringLiteral("x")); }},
        {"success to SET_FILE_SEND", [](CControllerBench& b) { b.Succeed(QStringLiteral("SET_FILE_SEND")); }},
        {"success to an unknown command",
         [](CControllerBench& b) { b.Succeed(QStringLiteral("SET_NOTHING")); }},
        {"error answer",
         [](CControllerBench& b) {
             b.Answer({{"command", "SET_FILE_SEND"}, {"result", "error"}, {"message", "refused"}});
         }},
        {"unrecognised answer",
         [](CControllerBench& b) {
             // Names the right command but has no "result" field, so it is neither a success nor
             // an error.
             b.Answer({{"command", "SET_FILE_SEND"}, {"status", "done"}});
         }},
        {"answer without fields", [](CControllerBench& b) { b.Answer({}); }},
        {"navigation error", [](CControllerBench& b) { b.controller.OnNavigateError(kServer, -2, CText()); }},
        {"HTTP 503", [](CControllerBench& b) { b.controller.OnNavigateError(kServer, 503, CText()); }},
        {"HTTP 403", [](CControllerBench& b) { b.controller.OnNavigateError(kServer, 403, CText()); }},
        {"certificate refused",
         [](CControllerBench& b) { b.controller.OnNavigateError(kServer, -13, CText()); }},
        {"success to GET_INFO", [](CControllerBench& b) { b.Succeed(QStringLiteral("GET_INFO")); }},
        {"the wait is over", [](CControllerBench& b) { b.controller.TryAgain(); }},
        {"network gone", [](CControllerBench& b) { b.controller.SetOnline(false); }},
        {"network back", [](CControllerBench& b) { b.controller.SetOnline(true); }},
        {"sleep coming", [](CControllerBench& b) { b.controller.HoldForSleep(); }},
        {"woken", [](CControllerBench& b) { b.controller.ResumeAfterSleep(); }},
        {"too large (HTTP 413)",
         [](CControllerBench& b) {
             // Unlike the other HTTP statuses here, this one does not end or suspend the run: the
             // block goes again in a smaller size.
             b.controller.OnNavigateError(kServer, IResponseSink::StatusRequestTooLarge, CText());
         }},
        // What a verifying server adds (server/README.md); the file is 'x' throughout.
        {"success, proof matches", [](CControllerBench& b) { b.Prove("success", 100000); }},
        {"success, proof differs",
         [](CControllerBench& b) { b.Prove("success", 100000, "0123456789abcdef"); }},
        {"success, the last block's proof matches", [](CControllerBench& b) { b.Prove("success", 150000); }},
        {"error, fewer bytes held that match", [](CControllerBench& b) { b.Prove("error", 50000); }},
        {"error, fewer bytes held that differ",
         [](CControllerBench& b) { b.Prove("error", 50000, "0123456789abcdef"); }},
        {"error, no bytes held (the copy was dropped)", [](CControllerBench& b) { b.Prove("error", 0); }},
        {"error, the file id is unknown",
         [](CControllerBench& b) {
             // Carries no held bytes or digest. The file_status field alone makes the controller
             // announce the file afresh instead of failing.
             b.Answer({{"command", "SET_FILE_SEND"},
                       {"result", "error"},
                       {"message", "unknown"},
                       {"digest_name", "xxh64"},
                       {"file_status", "unknown"}});
         }},
        {"error, a proof of a digest not known here",
         [](CControllerBench& b) {
             // Zero held bytes under a known digest name would start the file over. Under a name
             // the controller cannot check, the proof is passed over and the answer counts as a
             // plain error.
             b.Answer({{"command", "SET_FILE_SEND"},
                       {"result", "error"},
                       {"message", "refused"},
                       {"digest_name", "sha3-512"},
                       {"held_bytes", "0"},
                       {"held_digest", "00"}});
         }},
    };
    return events;
}

} // namespace

// The table checks states, commands and host calls; the other tests check what those words cannot
// show, such as block lengths, byte positions, file ids and waits.
class TestControllerTransitions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with transitions() by the _data suffix and runs that test once for each
    // row.
    void transitions_data();
    void transitions();
    void refusedBlockGoesAgainHalfAsLarge();
    void fewerBytesHeldResumesAtTheHeldByte();
    void secondDifferingProofFailsTheFileWithItsByte();
    void waitsGrowUntilTheTimeIsUp();
    void retryAfterIsHonoured_data();
    void retryAfterIsHonoured();
    void timeWithoutNetworkIsNotSpent();
    void anAnswerStartsANewSeriesOfTries();
    void pauseOnSlowLinkTakesTheBlockBack();
};

void TestControllerTransitions::transitions_data()
{
    // QFETCH looks columns up by name and expects the same type, so these declarations and the
    // fetches in transitions() have to change together.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("event");
    QTest::addColumn<CControllerLayer::State>("state");
    QTest::addColumn<QString>("requests");
    QTest::addColumn<QString>("host");

    using C = CControllerLayer;
    // The first two arguments have to match keys of Situations() and Events() exactly. An empty
    // string for requests or host is a claim as well: nothing was sent, or the host heard nothing.
    const auto row = [](const char* situation, const char* event, C::State state, const char* requests,
                        const char* host) {
        QTest::addRow("%s + %s", situation, event)
            << QString::fromLatin1(situation) << QString::fromLatin1(event) << state
            << QString::fromLatin1(requests) << QString::fromLatin1(host);
    };
    // A run begins and ends.
    row("idle", "StartUpload", C::stateUploading, "SET_FILE_INIT", "uploading");
    // The run starts and ends inside one call, so the host hears both words and is not left
    // showing an upload.
    row("idle, nothing to send", "StartUpload", C::stateIdle, "", "uploading,stopped");
    // A second start during a run is ignored; sending again would put two requests on the channel.
    row("sending", "StartUpload", C::stateUploading, "", "");
    row("failed", "StartUpload", C::stateUploading, "SET_FILE_SEND", "uploading");
    // The block sent before the pause is still on its way, so resuming sends nothing. Its answer
    // will carry the run on.
    row("paused, block on its way", "StartUpload", C::stateUploading, "", "uploading");
    // The answers of a run.
    row("announcing", "success to SET_FILE_INIT", C::stateUploading, "SET_FILE_SEND", "");
    row("announcing", "success to SET_FILE_INIT without an id", C::stateFailed, "", "serverError,stopped");
    row("sending", "success to SET_FILE_SEND", C::stateUploading, "SET_FILE_SEND", "");
    // In this table quitIfAutoClose is heard just where the run ends with the file sent, and after
    // "stopped". A pause, a failure or a file given up does not bring it.
    row("sending the last block", "success to SET_FILE_SEND", C::stateIdle, "", "stopped,quitIfAutoClose");
    // An answer to another command than the one in flight carries nothing on: the run
    // would wait for ever.
    row("sending", "success to an unknown command", C::stateFailed, "", "serverError,stopped");
    row("sending", "success to GET_INFO", C::stateFailed, "", "serverError,stopped");
    row("announcing", "success to SET_FILE_SEND", C::stateFailed, "", "serverError,stopped");
    row("sending", "too large (HTTP 413)", C::stateUploading, "SET_FILE_SEND", "");
    row("sending", "answer without fields", C::stateUploading, "SET_FILE_SEND", "");
    // A pause: the answer on its way ends it.
    row("sending", "Stop", C::stateIdle, "", "stopped");
    row("sending, block nearly sent", "Stop", C::stateIdle, "", "stopped");
    row("sending over a slow link", "Stop", C::stateIdle, "reset", "stopped");
    row("idle", "Stop", C::stateIdle, "", "");
    row("paused, announcement on its way", "success to SET_FILE_INIT", C::stateIdle, "", "");
    row("paused, block on its way", "success to SET_FILE_SEND", C::stateIdle, "", "");
    row("paused, last block on its way", "success to SET_FILE_SEND", C::stateIdle, "", "");
    // Failures: the first is told, later ones are only logged; a navigation error always.
    row("sending", "error answer", C::stateFailed, "", "serverError,stopped");
    row("sending", "unrecognised answer", C::stateFailed, "", "serverError,stopped");
    // The host heard "stopped" at the pause, so the error is told without repeating it.
    row("paused, block on its way", "error answer", C::stateFailed, "", "serverError");
    row("failed", "error answer", C::stateFailed, "", "");
    row("failed", "unrecognised answer", C::stateFailed, "", "");
    // A pause does not wipe out a failure, whereas a shutdown does bring the state back to idle.
    row("failed", "Stop", C::stateFailed, "", "");
    row("sending", "navigation error", C::stateFailed, "reset", "navigationError,stopped");
    row("idle", "navigation error", C::stateFailed, "reset", "navigationError");
    row("failed", "navigation error", C::stateFailed, "reset", "navigationError");
    // Retry on: failures that may pass wait for the next try; refusals end the run as before.
    row("sending, retry on", "navigation error", C::stateWaiting, "reset", "retryWaiting");
    row("sending, retry on", "HTTP 503", C::stateWaiting, "reset", "retryWaiting");
    // The same empty answer to the first block is met by sending again at once; after a confirmed
    // block it counts as a failure that may pass.
    row("sending the last block, retry on", "answer without fields", C::stateWaiting, "reset",
        "retryWaiting");
    row("sending, retry on", "HTTP 403", C::stateFailed, "reset", "navigationError,stopped");
    row("sending, retry on", "certificate refused", C::stateFailed, "reset", "navigationError,stopped");
    row("sending, retry on", "error answer", C::stateFailed, "", "serverError,stopped");
    row("sending, retry on", "success to GET_INFO", C::stateFailed, "", "serverError,stopped");
    row("waiting", "the wait is over", C::stateUploading, "SET_FILE_SEND", "retryOver");
    // Starting during a wait means trying now. The host hears "retryOver" and not "uploading",
    // since it was never told that the run had stopped.
    row("waiting", "StartUpload", C::stateUploading, "SET_FILE_SEND", "retryOver");
    // The channel was already reset when the wait began, so a pause needs no second reset. A
    // shutdown resets it in any case.
    row("waiting", "Stop", C::stateIdle, "", "retryOver,stopped");
    row("waiting", "Shutdown", C::stateIdle, "reset", "retryOver,stopped");
    row("waiting", "network gone", C::stateWaiting, "", "retryHeld");
    row("waiting, offline", "network back", C::stateUploading, "SET_FILE_SEND", "retryOver");
    // Losing the network does not touch a block on its way; if the block fails, that failure is
    // reported separately.
    row("sending, retry on", "network gone", C::stateUploading, "", "");
    // A coming sleep lets go of the link; the run goes on by itself after it.
    row("sending", "sleep coming", C::stateWaiting, "reset", "retryHeld");
    row("idle", "sleep coming", C::stateIdle, "", "");
    row("waiting, asleep", "woken", C::stateUploading, "SET_FILE_SEND", "retryOver");
    // A wait for sleep is ended by waking and not by the network, so the two kinds of hold must be
    // kept apart.
    row("waiting, asleep", "network back", C::stateWaiting, "", "");
    // The program closes.
    row("sending", "Shutdown", C::stateIdle, "reset", "stopped");
    row("failed", "Shutdown", C::stateIdle, "reset", "");
    // A verifying server's proofs. A match goes on as a plain success; a copy that differs
    // is sent again whole once, then the file fails and the run goes on without it.
    row("sending", "success, proof matches", C::stateUploading, "SET_FILE_SEND", "");
    row("sending the last block", "success, the last block's proof matches", C::stateIdle, "",
        "stopped,quitIfAutoClose");
    row("sending", "success, proof differs", C::stateUploading, "SET_FILE_INIT", "");
    // The queue holds one file, so giving it up leaves nothing to send: the controller ends idle,
    // not failed, and the error stays with the file.
    row("sending again after a differing proof", "success, proof differs", C::stateIdle, "", "stopped");
    // While paused, the need to start over is kept quiet: no announcement goes out until the next
    // start.
    row("paused, block on its way", "success, proof differs", C::stateIdle, "", "");
    // A refused block tells what the server holds: the run goes on from there, asking nothing.
    row("sending the last block", "error, fewer bytes held that match", C::stateUploading, "SET_FILE_SEND",
        "");
    row("sending the last block", "error, fewer bytes held that differ", C::stateUploading, "SET_FILE_INIT",
        "");
    row("sending the last block", "error, no bytes held (the copy was dropped)", C::stateUploading,
        "SET_FILE_INIT", "");
    row("sending", "error, the file id is unknown", C::stateUploading, "SET_FILE_INIT", "");
    row("paused, block on its way", "error, the file id is unknown", C::stateIdle, "", "");
    row("failed", "error, the file id is unknown", C::stateFailed, "", "");
    row("sending", "error, a proof of a digest not known here", C::stateFailed, "", "serverError,stopped");
    // A partly sent file is checked against the digest recorded when its bytes were confirmed.
    row("closed with bytes confirmed", "StartUpload", C::stateUploading, "SET_FILE_SEND", "uploading");
    // Size and time match the queue's record, so it is the digest that reveals the change, and the
    // file is announced anew instead of resumed.
    row("closed with bytes confirmed, then rewritten in place", "StartUpload", C::stateUploading,
        "SET_FILE_INIT", "uploading");
}

void TestControllerTransitions::transitions()
{
    QFETCH(QString, situation);
    QFETCH(QString, event);
    QFETCH(CControllerLayer::State, state);
    QFETCH(QString, requests);
    QFETCH(QString, host);

    CControllerBench bench;
    QVERIFY(bench.home.isValid());
    Situations().at(situation)(bench);
    // Drops what the situation itself recorded, so that only the effects of the event are
    // compared.
    bench.host.m_calls.clear();
    bench.channel.m_sent.clear();

    Events().at(event)(bench);
    QCOMPARE(bench.controller.GetState(), state);
    QCOMPARE(bench.channel.m_sent.join(QLatin1Char(',')), requests);
    QCOMPARE(bench.host.m_calls.join(QLatin1Char(',')), host);
}

// "Too large" takes the block back and sends it again from the same byte, half as large.
void TestControllerTransitions::refusedBlockGoesAgainHalfAsLarge()
{
    CControllerBench bench;
    Situations().at("sending")(bench);
    QCOMPARE(bench.channel.m_lengths.back(), qint64(CControllerLayer::InitialBlockSize));
    Events().at("too large (HTTP 413)")(bench);
    QCOMPARE(bench.channel.m_lengths.back(), qint64(CControllerLayer::InitialBlockSize / 2));
    // m_nUploaded counts bytes handed to the channel, confirmed or not: 100,000 is taken back to
    // 0, then the half block makes it 50,000.
    QCOMPARE(bench.queue.At(0)->m_nUploaded, quint64(CControllerLayer::InitialBlockSize / 2));
}

// Only what the server lost is sent again, under the same file id.
void TestControllerTransitions::fewerBytesHeldResumesAtTheHeldByte()
{
    CControllerBench bench;
    Situations().at("sending the last block")(bench);
    Events().at("error, fewer bytes held that match")(bench);
    // The server holds 50,000 of 150,000 bytes, so the 100,000 left fit into one block.
    QCOMPARE(bench.channel.m_lengths.back(), qint64(100000));
    // The confirmed count goes down, from 100,000 to 50,000: the server's proof overrides what was
    // confirmed earlier.
    QCOMPARE(bench.queue.At(0)->ConfirmedCount(), quint64(50000));
    QCOMPARE(bench.queue.At(0)->m_nFileId, 7);
}

void TestControllerTransitions::secondDifferingProofFailsTheFileWithItsByte()
{
    CControllerBench bench;
    Situations().at("sending again after a differing proof")(bench);
    // The proof covers 100,000 bytes, which is where the byte number in the message below comes
    // from.
    Events().at("success, proof differs")(bench);
    const CFileDescriptor* file = bench.queue.At(0);
    QCOMPARE(file->m_nState, qint32(stateError));
    QCOMPARE(file->m_strInfo,
             QStringLiteral("The server's copy differs from the file (digest at byte 100000)."));
}

// The waits double from a second; the time allowed counts from the first failure in a
// row, and a failure after it is told as it always was, and ends the run.
void TestControllerTransitions::waitsGrowUntilTheTimeIsUp()
{
    CControllerBench b;
    b.RetryFor(10000);
    Situations().at("sending")(b);
    // The fixed random value of 0.5 makes these exact. Failures come at 1000, 2000 and 4000 on the
    // clock, and the first of them sets the end of the time allowed at 11000.
    const QList<qint64> waits{1000, 2000, 4000};
    for (int attempt = 1; attempt <= waits.size(); ++attempt) {
        b.controller.OnNavigateError(kServer, -3, CText());
        QCOMPARE(b.controller.GetState(), CControllerLayer::stateWaiting);
        QCOMPARE(b.host.m_lastWait.attempt, attempt);
        QCOMPARE(b.host.m_lastWait.waitMs, waits[attempt - 1]);
        // Moves the clock by hand and plays the part of the timer; the test never really waits.
        b.now += b.host.m_lastWait.waitMs;
        b.controller.TryAgain();
        QCOMPARE(b.controller.GetState(), CControllerLayer::stateUploading);
    }
    // 7 s spent, 3 s left: the last wait is cut to them.
    b.controller.OnNavigateError(kServer, -3, CText());
    // At 8000 on the clock the doubled wait would be 8000 ms, but only 11000 - 8000 = 3000 ms are
    // left.
    QCOMPARE(b.host.m_lastWait.waitMs, qint64(3000));
    // Brings the clock to 11000, exactly the end of the time allowed, so the next failure finds
    // none left.
    b.now += 3000;
    b.controller.TryAgain();
    b.host.m_calls.clear();
    b.controller.OnNavigateError(kServer, -3, CText());
    QCOMPARE(b.controller.GetState(), CControllerLayer::stateFailed);
    QCOMPARE(b.host.m_calls.join(QLatin1Char(',')), QStringLiteral("navigationError,stopped"));
    QCOMPARE(b.queue.At(0)->m_nUploaded, quint64(0)); // the unconfirmed block is taken back
}

void TestControllerTransitions::retryAfterIsHonoured_data()
{
    QTest::addColumn<qint64>("retryAfter");
    QTest::addColumn<CControllerLayer::State>("state");
    QTest::addColumn<qint64>("wait");
    QTest::newRow("none: the policy's wait") << qint64(-1) << CControllerLayer::stateWaiting << qint64(1000);
    QTest::newRow("5 s") << qint64(5000) << CControllerLayer::stateWaiting << qint64(5000);
    QTest::newRow("0 s: at once") << qint64(0) << CControllerLayer::stateWaiting << qint64(0);
    // 31 minutes against the 30 allowed: the run fails at once instead of waiting for a try that
    // would come too late. The last column is not compared in this row.
    QTest::newRow("longer than the time left")
        << qint64(31 * 60000) << CControllerLayer::stateFailed << qint64(0);
}

void TestControllerTransitions::retryAfterIsHonoured()
{
    QFETCH(qint64, retryAfter);
    QFETCH(CControllerLayer::State, state);
    QFETCH(qint64, wait);
    CControllerBench b;
    Situations().at("sending, retry on")(b);
    // Set after the block is sent and before the failure, when the controller asks the channel for
    // it.
    b.channel.m_retryAfterMs = retryAfter;
    b.controller.OnNavigateError(kServer, 503, CText());
    QCOMPARE(b.controller.GetState(), state);
    // A failed run announces no wait, so m_lastWait would hold nothing to compare.
    if (state == CControllerLayer::stateWaiting)
        QCOMPARE(b.host.m_lastWait.waitMs, wait);
}

// Without a network no try is made, and the time it was gone is added to the time allowed.
void TestControllerTransitions::timeWithoutNetworkIsNotSpent()
{
    CControllerBench b;
    b.RetryFor(10000);
    Situations().at("sending")(b);
    b.controller.OnNavigateError(kServer, -2, CText()); // at 1 s: until 11 s
    b.now = 2000;
    b.controller.SetOnline(false);
    QCOMPARE(b.host.m_lastWait.waitMs, qint64(-1));
    b.now = 100000;
    b.channel.m_sent.clear();
    // The network was gone from 2000 to 100000, so the end moves from 11000 to 109000. Without
    // that shift the failure below would come too late and end the run.
    b.controller.SetOnline(true); // 98 s later: at once
    QCOMPARE(b.controller.GetState(), CControllerLayer::stateUploading);
    QCOMPARE(b.channel.m_sent, QStringList{QStringLiteral("SET_FILE_SEND")});
    b.controller.OnNavigateError(kServer, -2, CText());
    QCOMPARE(b.controller.GetState(), CControllerLayer::stateWaiting);
    // Still the same series: the network coming back is not an answer from the server, so the
    // count goes on.
    QCOMPARE(b.host.m_lastWait.attempt, 2);
}

void TestControllerTransitions::anAnswerStartsANewSeriesOfTries()
{
    CControllerBench b;
    Situations().at("sending, retry on")(b);
    b.controller.OnNavigateError(kServer, -2, CText());
    // Works although the clock has not moved: the controller leaves it to its caller to wait out
    // the time.
    b.controller.TryAgain();
    b.controller.OnNavigateError(kServer, -2, CText());
    QCOMPARE(b.host.m_lastWait.attempt, 2);
    b.controller.TryAgain();
    // Confirms the first block, which ends the series, and puts the last 50,000 bytes on their
    // way.
    b.Succeed(QStringLiteral("SET_FILE_SEND"));
    b.controller.OnNavigateError(kServer, -2, CText());
    QCOMPARE(b.host.m_lastWait.attempt, 1);
    QCOMPARE(b.host.m_lastWait.waitMs, qint64(1000));
    // The failed last block is taken back from 150,000 to 100,000, and the confirmed first block
    // is kept.
    QCOMPARE(b.queue.At(0)->m_nUploaded, quint64(CControllerLayer::InitialBlockSize)); // confirmed stays
}

// A block cancelled for a pause goes again, whole, from its first byte.
void TestControllerTransitions::pauseOnSlowLinkTakesTheBlockBack()
{
    CControllerBench b;
    Situations().at("sending over a slow link")(b);
    // The whole block counts as uploaded from the moment it is handed over, although the channel
    // reports only 10 bytes gone.
    QCOMPARE(b.queue.At(0)->m_nUploaded, quint64(CControllerLayer::InitialBlockSize));
    b.controller.Stop();
    QCOMPARE(b.queue.At(0)->m_nUploaded, quint64(0));
    // The cancelled block also closes the file, so a paused upload does not keep it open.
    QVERIFY(!b.queue.At(0)->IsOpen());
    b.channel.m_sent.clear();
    b.Start();
    // The file id from before the pause is still good, so the run resumes without a new
    // announcement.
    QCOMPARE(b.channel.m_sent, QStringList{QStringLiteral("SET_FILE_SEND")});
    QCOMPARE(b.channel.m_lengths.back(), qint64(CControllerLayer::InitialBlockSize));
}

// Supplies a main() with a QCoreApplication, so no display is needed. The class is declared in
// this source file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestControllerTransitions)
#include "tst_controllertransitions.moc"
