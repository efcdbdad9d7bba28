#pragma once

#include <QtGlobal>

#include <memory>

class CRequest;

// Where the controller's requests go. One request is on its way at a time; the others
// wait, oldest first, and every request gets exactly one answer or one navigation error
// through the channel's IResponseSink, in the order they were sent.
class IRequestChannel
{
public:
    virtual ~IRequestChannel() = default;
    // Takes the request over and sends it now, or after the requests before it.
    virtual void SendRequest(std::unique_ptr<CRequest> request) = 0;
    // Forgets the request on its way and every waiting one; none of them is answered.
    virtual void Reset() = 0;
    // Bytes of the request on its way that have left so far; -1 when none is on its way
    // or the channel cannot tell.
    [[nodiscard]] virtual qint64 BytesSentInFlight() const { return -1; }
    // How long the last failed request's answer asked to wait before the next one
    // (Retry-After), in milliseconds; -1 when it said nothing.
    [[nodiscard]] virtual qint64 RetryAfterMs() const { return -1; }
};
