#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QUrl>

// Finds how a request reaches its server: through the proxy that the environment names
// (http_proxy, https_proxy, all_proxy and no_proxy, as libcurl reads them) or, when the
// environment names no proxy at all, through the desktop's proxy for the address.
class CProxyRoutes final
{
public:
    struct Route
    {
        // The desktop's proxy, for libcurl's proxy option; empty when libcurl is left to
        // read the environment itself (which may also mean no proxy).
        QByteArray systemProxy;
        // The proxy's address, which its credentials are kept under; empty: no proxy.
        QString key;
        // The proxy's host name, for messages and for the question for credentials.
        QString host;
    };

    // Asking the desktop costs a fraction of a millisecond or more (libproxy, and D-Bus
    // on some desktops), so its answer for a server serves the requests of this long.
    static constexpr qint64 SystemAnswerLifetimeMs = 30000;

    CProxyRoutes() { m_clock.start(); }

    [[nodiscard]] Route For(const QUrl& url);

    // The proxy the environment names for url, or empty: the scheme's variable, then
    // all_proxy, unless no_proxy exempts the host. libcurl does not read HTTP_PROXY in
    // capitals (a web server sets it from a request header), and neither does this.
    [[nodiscard]] static QByteArray FromEnvironment(const QUrl& url);
    // Whether no_proxy (or NO_PROXY) exempts host: "*", the host itself, or a domain it is in.
    [[nodiscard]] static bool Exempt(const QString& host);

private:
    struct CSystemAnswer
    {
        Route route;
        qint64 askedAtMs = 0;
    };

    [[nodiscard]] static Route FromSystem(const QUrl& url);

    QElapsedTimer m_clock;
    QHash<QString, CSystemAnswer> m_systemAnswers; // by scheme, host and port
};
