/*
 * Keeps a sliding window of byte counts: Start puts in a zero, Sample appends the counter, and
 * from the tenth sample on the newest count is compared with the oldest.
 */
#include "transport/CStallClock.h"

#include "strings/StringIds.h"

#include <QString>

void CStallClock::Start()
{
    m_samples.clear();
    m_samples.append(0);
}

bool CStallClock::Sample()
{
    m_samples.append(m_counter());
    if (m_samples.size() <= SamplesPerTimeout)
        return false;
    if (m_samples.size() > SamplesPerTimeout + 1)
        m_samples.removeFirst();
    // 60000 ms need 60 bytes; 500 ms divide to 0, so the minimum of 1 applies.
    const qint64 needed = qMax(1, m_timeoutMs / 1000);
    return m_samples.last() - m_samples.first() < needed;
}

CText CStallClock::Reason() const
{
    return CText(IDS_REASON_STALLED, {QString::number(m_timeoutMs / 1000.0) + QStringLiteral(" s")});
}
