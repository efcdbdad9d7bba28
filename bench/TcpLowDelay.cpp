/*
 * Walks the process's open descriptors through /proc, narrows them to TCP sockets by querying each
 * one, and sets the option where it is still off; other platforms get a stub.
 */
#include "TcpLowDelay.h"

#if defined(__linux__)
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

int EnableTcpLowDelayForProcess()
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return 0;
    const int own = dirfd(folder);
    int changed = 0;
    while (const dirent* entry = readdir(folder)) {
        // DT_UNKNOWN passes because a file system need not report entry types; the name check
        // below then drops "." and "..".
        if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // The listing also contains the descriptor that opendir holds for this walk, hence the
        // test against own.
        if (end == entry->d_name || *end != '\0' || fd == own || fd < 0)
            continue;
        int protocol = 0;
        socklen_t length = sizeof protocol;
        if (getsockopt(int(fd), SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != IPPROTO_TCP)
            continue; // not a socket, or not TCP
        int noDelay = 0;
        // getsockopt overwrites length with the size it returned, so it is reset before reuse.
        length = sizeof noDelay;
        if (getsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) != 0 || noDelay != 0)
            continue;
        noDelay = 1;
        // Setting it also sends at once whatever Nagle is holding back.
        if (setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) == 0)
            ++changed;
    }
    closedir(folder);
    return changed;
}
#else
int EnableTcpLowDelayForProcess()
{
    return 0;
}
#endif
