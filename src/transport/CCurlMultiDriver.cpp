/*
 * Turns libcurl's wishes about sockets and timeouts into Qt notifiers and one single-shot timer,
 * and their signals back into calls of curl_multi_socket_action. A transfer that is added makes
 * libcurl ask for a timeout; when it fires, Drive lets libcurl work, libcurl names its sockets
 * through OnSocket, and a socket that becomes ready leads to Drive again. After each such step
 * TakeInFinished passes the results of ended transfers to the handlers given to Add.
 */
#include "transport/CCurlMultiDriver.h"

#include "transport/CCurlLibrary.h"

#include <QPointer>
#include <QSocketNotifier>

#include <curl/curl.h>

#include <climits>
#include <new>
#include <utility>

namespace {

void RetireNotifier(QSocketNotifier* notifier)
{
    if (!notifier)
        return;
    // Silenced at once, because libcurl may close the socket after its callback returns, while the
    // object lives on until the event loop deletes it.
    notifier->setEnabled(false);
    notifier->disconnect();
    notifier->deleteLater(); // it may be the one whose signal is being handled
}

CCurlMultiDriver& Driver(void* pointer)
{
    return *static_cast<CCurlMultiDriver*>(pointer);
}

} // namespace

// The trampolines from libcurl's C callbacks to the driver's members.
struct CCurlMultiCallbacks
{
    static int Socket(CURL*, curl_socket_t socket, int what, void* driver, void*)
    {
        return Driver(driver).OnSocket(qintptr(socket), what);
    }
    static int Timer(CURLM*, long timeoutMs, void* driver)
    {
        Driver(driver).OnCurlTimer(timeoutMs);
        return 0;
    }
};

CCurlMultiDriver::CCurlMultiDriver(QObject* parent) : QObject(parent)
{
    CCurlLibrary::InitialiseOnce();
    m_multi = curl_multi_init();
    if (!m_multi)
        throw std::bad_alloc();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CCurlMultiCallbacks::Socket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CCurlMultiCallbacks::Timer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_curlTimer.setSingleShot(true);
    connect(&m_curlTimer, &QTimer::timeout, this, [this] { Drive(-1, 0); });
}

CCurlMultiDriver::~CCurlMultiDriver()
{
    // Remove erases the entry it is given, so begin() is another transfer in each round and the
    // loop ends.
    while (!m_transfers.empty())
        Remove(m_transfers.begin()->first);
    curl_multi_cleanup(m_multi); // closes the kept connections; may still call OnSocket
}

void CCurlMultiDriver::Add(CURL* easy, TransferDone done)
{
    m_transfers[easy] = std::move(done);
    curl_multi_add_handle(m_multi, easy);
}

void CCurlMultiDriver::Remove(CURL* easy)
{
    // A handle that is not held is left alone, so a second Remove does nothing.
    if (m_transfers.erase(easy) != 0)
        curl_multi_remove_handle(m_multi, easy);
}

int CCurlMultiDriver::OnSocket(qintptr socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        const auto found = m_sockets.find(socket);
        if (found != m_sockets.end()) {
            RetireNotifier(found->second.read);
            RetireNotifier(found->second.write);
            m_sockets.erase(found);
        }
        return 0;
    }
    // A socket seen for the first time gets an entry with two null notifiers. CURL_POLL_INOUT
    // carries both bits and enables both directions; a later CURL_POLL_IN keeps the write notifier
    // but disables it.
    CSocketWatch& watch = m_sockets[socket];
    Watch(watch.read, socket, QSocketNotifier::Read, (what & CURL_POLL_IN) != 0);
    Watch(watch.write, socket, QSocketNotifier::Write, (what & CURL_POLL_OUT) != 0);
    return 0;
}

void CCurlMultiDriver::Watch(QSocketNotifier*& notifier, qintptr socket, int type, bool enabled)
{
    if (!notifier) {
        if (!enabled)
            return;
        const auto notifierType = QSocketNotifier::Type(type);
        notifier = new QSocketNotifier(socket, notifierType, this);
        const int direction = notifierType == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
        connect(notifier, &QSocketNotifier::activated, this,
                [this, socket, direction] { Drive(socket, direction); });
    }
    notifier->setEnabled(enabled);
}

void CCurlMultiDriver::OnCurlTimer(long timeoutMs)
{
    // libcurl passes -1 to cancel the timeout. A 0 still goes through the timer, because libcurl
    // must not be called again from inside its own callback.
    if (timeoutMs < 0)
        m_curlTimer.stop();
    else
        m_curlTimer.start(int(qMin(timeoutMs, long(INT_MAX))));
}

void CCurlMultiDriver::Drive(qintptr socket, int direction)
{
    int running = 0;
    // This may call OnSocket and OnCurlTimer before it returns, and so retire the very notifier
    // that led here.
    curl_multi_socket_action(m_multi, curl_socket_t(socket), direction, &running);
    TakeInFinished();
}

void CCurlMultiDriver::TakeInFinished()
{
    // An owner may remove its transfer and add it (or another) again from its handler,
    // or let go of the driver itself: each message is read only once the handler before
    // it has returned, and the handler is a copy of its own.
    const QPointer<CCurlMultiDriver> alive(this);
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const auto owner = m_transfers.find(message->easy_handle);
        if (owner == m_transfers.end())
            continue;
        // Copied before the handler runs, since the message does not outlast the removal of its
        // easy handle.
        const int result = message->data.result;
        const TransferDone done = owner->second;
        done(result);
        if (!alive)
            return;
    }
}
