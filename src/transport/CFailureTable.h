#pragma once

#include "strings/CText.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// What a failed transfer is called: the one table from libcurl's results, and the
// situations around them, to the browser's negative failure codes (CCurlBrowser's
// FailureCode) and the reasons shown to the user. It is kept apart from the browser so
// that every row can be checked without making a network fail in that particular way.
class CFailureTable final
{
public:
    // What was known when a transfer ended with an error.
    struct Situation
    {
        int result = 0;         // libcurl's CURLcode
        QString detail;         // libcurl's own words from its error buffer; may be empty
        long connectStatus = 0; // the proxy's answer to CONNECT, for https through a proxy
        QByteArray statusLine;  // the last status line received, the proxy's for a tunnel
        QString serverHost;     // the host of the address asked for
        QString proxyHost;      // empty: no proxy
    };
    struct Failure
    {
        qint32 code = 0; // a negative FailureCode, or an HTTP status
        CText reason;
    };

    [[nodiscard]] static Failure Classify(const Situation& situation);
    // The proxy wants credentials before it opens the tunnel to the server: the user may
    // be asked for them instead of the navigation failing.
    [[nodiscard]] static bool ProxyDemandsCredentials(const Situation& situation);
    // "HTTP 404 Not Found": the status with the phrase the server gave in statusLine, or
    // else the standard one, when there is one.
    [[nodiscard]] static QString HttpReason(const QByteArray& statusLine, int status);
    // A Retry-After value (seconds, or an HTTP date) as milliseconds from now; -1 when
    // empty or not understood. A date in the past asks for no wait.
    [[nodiscard]] static qint64 RetryAfterMs(const QByteArray& value, const QDateTime& now);

private:
    [[nodiscard]] static Failure TunnelFailure(const Situation& situation);
    [[nodiscard]] static QString StandardPhrase(int status);
};
