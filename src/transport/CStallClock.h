#pragma once

#include "strings/CText.h"

#include <QList>
#include <QtGlobal>

#include <functional>

// Tells a stalled request: any window of the stall time must show at least 1 byte a
// second (and 1 byte at all), sent or received, so a server that trickles slower than
// that counts as stalled too, however soon each byte follows the one before. The clock
// is whoever calls Sample every IntervalMs (the browser's timer; a test's own hand), and
// the byte count comes from a counter given to it, so that a test drives it through any
// sequence of counts without waiting.
class CStallClock final
{
public:
    // The byte count of the request in flight: sent and received together.
    using Counter = std::function<qint64()>;

    // A request with less than 1 byte a second of progress over this long is stalled.
    static constexpr int DefaultTimeoutMs = 60000;
    // The byte count is sampled this many times per stall time.
    static constexpr int SamplesPerTimeout = 10;

    explicit CStallClock(Counter counter) : m_counter(std::move(counter)) {}

    void SetTimeout(int milliseconds) { m_timeoutMs = qMax(1, milliseconds); }
    [[nodiscard]] int TimeoutMs() const { return m_timeoutMs; }
    // How often Sample is to be called.
    [[nodiscard]] int IntervalMs() const { return qMax(1, m_timeoutMs / SamplesPerTimeout); }

    // A new request starts: its count begins at 0, whatever the counter still shows of
    // the request before it.
    void Start();
    // Reads the counter; true when the last stall time showed too little progress.
    [[nodiscard]] bool Sample();
    // "timed out after 2 s without progress"
    [[nodiscard]] CText Reason() const;

private:
    Counter m_counter;
    int m_timeoutMs = DefaultTimeoutMs;
    QList<qint64> m_samples; // the last stall time's, oldest first
};
