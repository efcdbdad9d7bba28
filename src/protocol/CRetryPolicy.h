#pragma once

#include <QtGlobal>

// When a request that failed on its way is tried again, and how long after. A choice of
// the user: off, the first failure ends the run as it always has. On, failures of the
// network and the server's overload (not its refusals) wait and go again, 1 s doubling
// up to a minute with some jitter, so that many clients behind one restarted server do
// not come back in step, until the time allowed since the first failure is up.
class CRetryPolicy final
{
public:
    static constexpr qint64 FirstWaitMs = 1000;
    static constexpr qint64 LongestWaitMs = 60000;
    // Each wait is this share longer or shorter at random.
    static constexpr double Jitter = 0.2;

    // limitMs: how long a run keeps trying after its first failure; 0 turns retry off.
    void SetLimit(qint64 limitMs) { m_limitMs = qMax<qint64>(0, limitMs); }
    [[nodiscard]] qint64 LimitMs() const { return m_limitMs; }
    [[nodiscard]] bool IsOn() const { return m_limitMs > 0; }
    // Tests shorten the waits; the doubling and its ceiling stay in proportion.
    void SetFirstWait(qint64 milliseconds) { m_firstWaitMs = qMax<qint64>(1, milliseconds); }

    // A navigation error that may go away by itself: the link, a time-out, a server that
    // is restarting or overloaded. Refusals (authentication, certificates, the server's
    // own errors) and the request's own faults are not.
    [[nodiscard]] static bool IsPassing(qint32 statusCode);
    // The wait before the given try (1 for the first try after a failure); random in
    // [0, 1) chooses the jitter.
    [[nodiscard]] qint64 WaitBefore(int attempt, double random) const;

private:
    qint64 m_limitMs = 0;
    qint64 m_firstWaitMs = FirstWaitMs;
};
