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

Q_DECLARE_METATYPE(CControllerLayer::State)

namespace {

const QString kServer = QStringLiteral("http://127.0.0.1:9");
const QString kScript = QStringLiteral("/intranet/documents/zem_handle.php");

// The calls the controller makes on its host, as words in the order they came.
class CRecordingHost final : public IUploadHost
{
public:
    void SetUploading(bool uploading) override { m_calls << (uploading ? "uploading" : "stopped"); }
    void QuitIfAutoClose() override { m_calls << QStringLiteral("quitIfAutoClose"); }
    void OnServerInfo(const CResponse&) override { m_calls << QStringLiteral("serverInfo"); }
    void OnServerError(const CResponse&) override { m_calls << QStringLiteral("serverError"); }
    void OnNavigationError(const QString&, qint32, const QString&) override
    {
        m_calls << QStringLiteral("navigationError");
    }
    [[nodiscard]] bool IsAutoAdjustBlockSize() const override { return false; }

    QStringList m_calls;
};

// The command of every request handed over, and "reset" for every reset.
class CRecordingChannel final : public IRequestChannel
{
public:
    void SendRequest(std::unique_ptr<CRequest> request) override
    {
        QByteArray headers;
        const QByteArray body = request->Encode(headers);
        m_sent << QString::fromLatin1(CFakeBrowser::Field(body, "command"));
        m_lengths.push_back(CFakeBrowser::Field(body, "bodylen").toLongLong());
    }
    void Reset() override { m_sent << QStringLiteral("reset"); }

    QStringList m_sent;
    std::vector<qint64> m_lengths; // bodylen of each request, 0 without one
};

// One controller over a queue of one file of 150,000 bytes: with blocks of 100,000
// bytes, its first block is not its last.
struct CControllerBench
{
    static constexpr int FileSize = 150000;

    CControllerBench() : queue(home.filePath(QStringLiteral("queue.dat"))), controller(host, queue, channel)
    {
        controller.SetClock([] { return qint64(1000); }); // the block size never adapts
    }

    void QueueFile()
    {
        const QString path = home.filePath(QStringLiteral("file.bin"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(FileSize, 'x')) != FileSize)
            QFAIL("cannot write the file to send");
        file.close();
        std::vector<std::unique_ptr<CFileDescriptor>> files;
        files.push_back(std::make_unique<CFileDescriptor>(QStringLiteral("file.bin"), path, FileSize));
        queue.Append(std::move(files));
    }

    void Answer(std::initializer_list<std::pair<QString, QString>> fields)
    {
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
        if (!fileId.isEmpty())
            response.m_fields.SetAt(QStringLiteral("fileid"), fileId);
        controller.OnResponse(response);
    }
    void Start() { controller.StartUpload(kServer, kScript); }
    // An answer to SET_FILE_SEND with a verifying server's proof: it holds the file's
    // first held bytes, whose digest is the file's own unless it says otherwise.
    void Prove(const char* result, quint64 held, const QByteArray& digest = QByteArray())
    {
        CRunningDigest own;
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
        const QString path = queue.At(0)->m_strPath;
        const QDateTime modified = QFileInfo(path).lastModified();
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite) || file.write(QByteArray(FileSize, 'y')) != FileSize ||
            !file.setFileTime(modified, QFileDevice::FileModificationTime))
            QFAIL("cannot rewrite the file in place");
    }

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
             b.Succeed(QStringLiteral("SET_FILE_INIT"), QStringLiteral("7"));
         }},
        {"sending the last block",
         [](CControllerBench& b) {
             Situations().at("sending")(b);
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
             b.Succeed(QStringLiteral("SET_FILE_INIT"), QStringLiteral("8"));
         }},
        {"closed with bytes confirmed",
         [](CControllerBench& b) {
             Situations().at("sending the last block")(b);
             b.controller.Shutdown();
         }},
        {"closed with bytes confirmed, then rewritten in place",
         [](CControllerBench& b) {
             Situations().at("closed with bytes confirmed")(b);
             b.RewriteInPlace();
         }},
    };
    return situations;
}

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
             b.Answer({{"command", "SET_FILE_SEND"}, {"status", "done"}});
         }},
        {"answer without fields", [](CControllerBench& b) { b.Answer({}); }},
        {"navigation error", [](CControllerBench& b) { b.controller.OnNavigateError(kServer, -2, CText()); }},
        {"too large (HTTP 413)",
         [](CControllerBench& b) {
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
             b.Answer({{"command", "SET_FILE_SEND"},
                       {"result", "error"},
                       {"message", "unknown"},
                       {"digest_name", "xxh64"},
                       {"file_status", "unknown"}});
         }},
        {"error, a proof of a digest not known here",
         [](CControllerBench& b) {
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

class TestControllerTransitions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transitions_data();
    void transitions();
    void refusedBlockGoesAgainHalfAsLarge();
    void fewerBytesHeldResumesAtTheHeldByte();
    void secondDifferingProofFailsTheFileWithItsByte();
};

void TestControllerTransitions::transitions_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("event");
    QTest::addColumn<CControllerLayer::State>("state");
    QTest::addColumn<QString>("requests");
    QTest::addColumn<QString>("host");

    using C = CControllerLayer;
    const auto row = [](const char* situation, const char* event, C::State state, const char* requests,
                        const char* host) {
        QTest::addRow("%s + %s", situation, event)
            << QString::fromLatin1(situation) << QString::fromLatin1(event) << state
            << QString::fromLatin1(requests) << QString::fromLatin1(host);
    };
    // A run begins and ends.
    row("idle", "StartUpload", C::stateUploading, "SET_FILE_INIT", "uploading");
    row("idle, nothing to send", "StartUpload", C::stateIdle, "", "uploading,stopped");
    row("sending", "StartUpload", C::stateUploading, "", "");
    row("failed", "StartUpload", C::stateUploading, "SET_FILE_SEND", "uploading");
    row("paused, block on its way", "StartUpload", C::stateUploading, "", "uploading");
    // The answers of a run.
    row("announcing", "success to SET_FILE_INIT", C::stateUploading, "SET_FILE_SEND", "");
    row("announcing", "success to SET_FILE_INIT without an id", C::stateFailed, "", "serverError,stopped");
    row("sending", "success to SET_FILE_SEND", C::stateUploading, "SET_FILE_SEND", "");
    row("sending the last block", "success to SET_FILE_SEND", C::stateIdle, "", "stopped,quitIfAutoClose");
    row("sending", "success to an unknown command", C::stateUploading, "", "");
    row("sending", "too large (HTTP 413)", C::stateUploading, "SET_FILE_SEND", "");
    row("sending", "answer without fields", C::stateUploading, "SET_FILE_SEND", "");
    // A pause: the answer on its way ends it.
    row("sending", "Stop", C::stateIdle, "", "stopped");
    row("idle", "Stop", C::stateIdle, "", "");
    row("paused, announcement on its way", "success to SET_FILE_INIT", C::stateIdle, "", "");
    row("paused, block on its way", "success to SET_FILE_SEND", C::stateIdle, "", "");
    row("paused, last block on its way", "success to SET_FILE_SEND", C::stateIdle, "", "");
    // Failures: the first is told, later ones are only logged; a navigation error always.
    row("sending", "error answer", C::stateFailed, "", "serverError,stopped");
    row("sending", "unrecognised answer", C::stateFailed, "", "serverError,stopped");
    row("paused, block on its way", "error answer", C::stateFailed, "", "serverError");
    row("failed", "error answer", C::stateFailed, "", "");
    row("failed", "unrecognised answer", C::stateFailed, "", "");
    row("failed", "Stop", C::stateFailed, "", "");
    row("sending", "navigation error", C::stateFailed, "reset", "navigationError,stopped");
    row("idle", "navigation error", C::stateFailed, "reset", "navigationError");
    row("failed", "navigation error", C::stateFailed, "reset", "navigationError");
    // The program closes.
    row("sending", "Shutdown", C::stateIdle, "reset", "stopped");
    row("failed", "Shutdown", C::stateIdle, "reset", "");
    // A verifying server's proofs. A match goes on as a plain success; a copy that differs
    // is sent again whole once, then the file fails and the run goes on without it.
    row("sending", "success, proof matches", C::stateUploading, "SET_FILE_SEND", "");
    row("sending the last block", "success, the last block's proof matches", C::stateIdle, "",
        "stopped,quitIfAutoClose");
    row("sending", "success, proof differs", C::stateUploading, "SET_FILE_INIT", "");
    row("sending again after a differing proof", "success, proof differs", C::stateIdle, "", "stopped");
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
    QCOMPARE(bench.queue.At(0)->m_nUploaded, quint64(CControllerLayer::InitialBlockSize / 2));
}

// Only what the server lost is sent again, under the same file id.
void TestControllerTransitions::fewerBytesHeldResumesAtTheHeldByte()
{
    CControllerBench bench;
    Situations().at("sending the last block")(bench);
    Events().at("error, fewer bytes held that match")(bench);
    QCOMPARE(bench.channel.m_lengths.back(), qint64(100000));
    QCOMPARE(bench.queue.At(0)->ConfirmedCount(), quint64(50000));
    QCOMPARE(bench.queue.At(0)->m_nFileId, 7);
}

void TestControllerTransitions::secondDifferingProofFailsTheFileWithItsByte()
{
    CControllerBench bench;
    Situations().at("sending again after a differing proof")(bench);
    Events().at("success, proof differs")(bench);
    const CFileDescriptor* file = bench.queue.At(0);
    QCOMPARE(file->m_nState, qint32(stateError));
    QCOMPARE(file->m_strInfo,
             QStringLiteral("The server's copy differs from the file (digest at byte 100000)."));
}

QTEST_GUILESS_MAIN(TestControllerTransitions)
#include "tst_controllertransitions.moc"
