#pragma once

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
};
