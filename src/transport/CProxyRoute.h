#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// How a request reaches its server: through the proxy that the environment names
// (http_proxy, https_proxy, all_proxy and no_proxy, as libcurl reads them) or, when the
// environment names no proxy at all, through the desktop's proxy for the address.
struct CProxyRoute
{
    // The desktop's proxy, for libcurl's proxy option; empty when libcurl is left to read
    // the environment itself (which may also mean no proxy).
    QByteArray systemProxy;
    // The proxy's address, which its credentials are kept under; empty when none is used.
    QString key;
    // The proxy's host name, for messages and for the question for credentials.
    QString host;

    [[nodiscard]] static CProxyRoute For(const QUrl& url);

    // The proxy the environment names for url, or empty: the scheme's variable, then
    // all_proxy, unless no_proxy exempts the host. libcurl does not read HTTP_PROXY in
    // capitals (a web server sets it from a request header), and neither does this.
    [[nodiscard]] static QByteArray FromEnvironment(const QUrl& url);
    // Whether no_proxy (or NO_PROXY) exempts host: "*", the host itself, or a domain it is in.
    [[nodiscard]] static bool Exempt(const QString& host);
};
