#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>

typedef void CURL;
typedef void CURLM;
class QSocketNotifier;

// Runs libcurl's multi handle inside the event loop of the thread that owns it:
// libcurl's multi interface tells which sockets to watch and when to wake it up, a
// socket notifier per socket and one timer do the watching, and every transfer that
// ends is handed to the owner of its easy handle from the event loop. Any number of
// transfers, each with its own owner, may share one driver; the connections the servers
// keep open belong to the multi handle and are used again by whichever transfer comes
// next.
class CCurlMultiDriver final : public QObject
{
    Q_OBJECT

public:
    // Called once when the transfer has ended, with libcurl's CURLcode (0, CURLE_OK, when
    // an answer came, whatever its HTTP status). The easy handle is still in the driver,
    // so that its information can be read; the owner removes it.
    using TransferDone = std::function<void(int result)>;

    explicit CCurlMultiDriver(QObject* parent = nullptr);
    // Closes the connections kept open. The owners remove their transfers first.
    ~CCurlMultiDriver() override;
    Q_DISABLE_COPY_MOVE(CCurlMultiDriver)

    // Starts the transfer set up on easy. libcurl only arms its timer here; the request
    // goes out from the event loop.
    void Add(CURL* easy, TransferDone done);
    // Takes the transfer out, whether it has ended or not; nothing more is heard of it.
    void Remove(CURL* easy);
    [[nodiscard]] bool Holds(CURL* easy) const { return m_transfers.count(easy) != 0; }

private:
    friend struct CCurlMultiCallbacks;
    struct CSocketWatch
    {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    // libcurl's callbacks, reached through the trampolines of CCurlMultiCallbacks.
    int OnSocket(qintptr socket, int what);
    void Watch(QSocketNotifier*& notifier, qintptr socket, int type, bool enabled);
    void OnCurlTimer(long timeoutMs);

    // Lets libcurl work on a socket that is ready (or on its timeouts, for socket -1)
    // and hands over the transfers that have ended.
    void Drive(qintptr socket, int direction);
    void TakeInFinished();

    CURLM* m_multi = nullptr;
    std::map<CURL*, TransferDone> m_transfers;
    std::map<qintptr, CSocketWatch> m_sockets;
    QTimer m_curlTimer;
};
