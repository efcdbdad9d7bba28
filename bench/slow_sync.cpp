// A slow disk for the benchmark, loaded with LD_PRELOAD: every fsync and fdatasync of
// the process takes QBEX_SLOW_SYNC_MS milliseconds longer (200 if unset), as on a home
// folder over NFS, where a sync waits for the server's disk.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

long DelayMs()
{
    const char* text = std::getenv("QBEX_SLOW_SYNC_MS");
    return text ? std::strtol(text, nullptr, 10) : 200;
}

void Wait()
{
    const long ms = DelayMs();
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

extern "C" int fsync(int fd)
{
    Wait();
    return int(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    Wait();
    return int(::syscall(SYS_fdatasync, fd));
}
