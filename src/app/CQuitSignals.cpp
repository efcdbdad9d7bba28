/*
 * Carries quit signals from the handler to the event loop through a process-wide socket pair. The
 * handler writes to one end; a notifier on the other calls OnSignal, which records the number and
 * runs the callback. Since the pair is global, it serves one object at a time.
 */
#include "app/CQuitSignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

// The byte is the signal's number, so that the exit status can name it.
extern "C" void WriteQuitByte(int sig)
{
    const char byte = char(sig);
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe[0], &byte, 1);
    errno = saved;
}

} // namespace
#endif

CQuitSignals::CQuitSignals(std::function<void()> onQuit, QObject* parent)
    : QObject(parent), m_onQuit(std::move(onQuit))
{
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    // Both ends: the handler must never block, and OnSignal drains until nothing is left.
    for (int fd : g_signalPipe)
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CQuitSignals::OnSignal);
    // Installed last, when the pair and its notifier are ready to receive.
    struct sigaction action {};
    action.sa_handler = WriteQuitByte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
#endif
}

CQuitSignals::~CQuitSignals()
{
#ifdef Q_OS_UNIX
    // Default handling returns before the descriptors close, so no handler writes to a closed one.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    for (int& fd : g_signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
#endif
}

void CQuitSignals::OnSignal()
{
#ifdef Q_OS_UNIX
    char buffer[16];
    // Signals that piled up are drained together: bytes 15 and 2 leave 2 recorded, with one
    // callback.
    for (ssize_t count; (count = ::read(g_signalPipe[1], buffer, sizeof buffer)) > 0;)
        m_nLastSignal = int(uchar(buffer[count - 1]));
#endif
    if (m_onQuit)
        m_onQuit();
}
