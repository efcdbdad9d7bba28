#include "protocol/CRetryPolicy.h"

#include <algorithm>

namespace {

// The browser's failure codes (its failure table) that a later try may not meet again.
constexpr qint32 ConnectionRefused = -2;
constexpr qint32 ConnectionClosed = -3;
constexpr qint32 HostNotFound = -4; // a VPN's name server is gone while it reconnects
constexpr qint32 Timeout = -5;
constexpr qint32 TemporaryNetwork = -7;
constexpr qint32 Proxy = -8;

} // namespace

bool CRetryPolicy::IsPassing(qint32 statusCode)
{
    switch (statusCode) {
    case ConnectionRefused:
    case ConnectionClosed:
    case HostNotFound:
    case Timeout:
    case TemporaryNetwork:
    case Proxy:
    case 408: // Request Timeout
    case 429: // Too Many Requests
        return true;
    default:
        // 501 and 505 say the server will never take this request.
        return statusCode >= 500 && statusCode <= 599 && statusCode != 501 && statusCode != 505;
    }
}

qint64 CRetryPolicy::WaitBefore(int attempt, double random) const
{
    const int doublings = std::clamp(attempt - 1, 0, 30);
    const qint64 ceiling = m_firstWaitMs * (LongestWaitMs / FirstWaitMs);
    const qint64 wait = std::min(ceiling, m_firstWaitMs << doublings);
    const double factor = 1.0 + Jitter * (2.0 * std::clamp(random, 0.0, 1.0) - 1.0);
    return std::max<qint64>(1, qint64(double(wait) * factor));
}
