#pragma once

// Switches Nagle's algorithm off (TCP_NODELAY) on every TCP socket of this process
// that still has it on. Returns how many sockets were changed.
//
// Qt's HTTP client keeps its sockets to itself and leaves Nagle on, and it writes a
// body in pieces of 16 KiB as they come from the posting thread. The short segment at
// the end of a request then waits until the server has acknowledged the data before
// it, and the server delays that acknowledgement by about 40 ms on Linux: one stall
// per request, which limits small blocks to a few megabytes a second however fast
// the server is. The only TCP sockets the benchmark's Qt client has are the HTTP
// client's, so it calls this once a request is on its way (qbex's own browser, on
// libcurl, sets the option on its connections itself); the option stays on for the life
// of each connection.
//
// Implemented on Linux (the process's descriptors under /proc/self/fd); elsewhere it
// does nothing and returns 0.
int EnableTcpLowDelayForProcess();
