/*
 * Computes the average rate in double, where bytes times 1000 cannot wrap.
 */
#include "term/CRunSummary.h"

quint64 CRunSummary::AverageRate() const
{
    if (m_nElapsedMilliseconds == 0)
        return 0;
    return quint64(double(m_nBytes) * 1000.0 / double(m_nElapsedMilliseconds));
}
