#pragma once

// Switches Nagle's algorithm off (TCP_NODELAY) on every TCP socket of this process
// that still has it on. Returns how many sockets were changed.
//
// Qt's HTTP client keeps its sockets to itself and leaves Nagle on, and it writes a
// request's headers apart from the body. The small header segment then holds back
// the last part of the body until the server's delayed acknowledgement arrives,
// about 40 ms later on Linux: one stall per request, which limits small blocks to a
// few megabytes a second however fast the server is. The only TCP sockets this
// program has are the HTTP client's, so the browser calls this whenever a request
// starts; the option stays on for the life of each connection.
//
// Implemented on Linux (the process's descriptors under /proc/self/fd); elsewhere it
// does nothing and returns 0.
int EnableTcpLowDelayForProcess();
