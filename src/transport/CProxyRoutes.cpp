/*
 * Takes a route from one of two sources. If a proxy variable is set, the environment alone
 * decides; otherwise the desktop is asked and its answer is kept per server in m_systemAnswers for
 * a while. Only a desktop answer fills systemProxy. On the environment's side the route merely
 * tells which proxy libcurl picks by itself, so FromEnvironment and Exempt have to read the
 * variables as libcurl does.
 */
#include "transport/CProxyRoutes.h"

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>

#include <initializer_list>

namespace {

// The order of names is their priority; a variable that is set but blank counts as unset and the
// next one is tried.
QByteArray Variable(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const QByteArray value = qgetenv(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return QByteArray();
}

bool EnvironmentNamesAnyProxy()
{
    // no_proxy is not in the list: set alone it names no proxy, so the desktop is still asked.
    return !Variable({"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}).isEmpty();
}

// The host of a proxy as the variables give it, with or without a scheme.
QString HostOf(const QByteArray& proxy)
{
    const QByteArray withScheme = proxy.contains("://") ? proxy : "http://" + proxy;
    return QUrl::fromEncoded(withScheme).host();
}

} // namespace

CProxyRoutes::Route CProxyRoutes::FromSystem(const QUrl& url)
{
    Route route;
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    // The first HTTP or SOCKS5 entry wins and other kinds are skipped, but a NoProxy entry met
    // before them ends the search with an empty route. With socks5h the proxy, not this machine,
    // resolves the server's name.
    for (const QNetworkProxy& proxy : proxies) {
        const char* scheme = nullptr;
        if (proxy.type() == QNetworkProxy::HttpProxy)
            scheme = "http";
        else if (proxy.type() == QNetworkProxy::Socks5Proxy)
            scheme = "socks5h";
        else if (proxy.type() == QNetworkProxy::NoProxy)
            break;
        if (!scheme)
            continue;
        QUrl address;
        address.setScheme(QString::fromLatin1(scheme));
        address.setHost(proxy.hostName());
        address.setPort(proxy.port());
        route.systemProxy = address.toEncoded();
        route.key = QString::fromLatin1(route.systemProxy);
        route.host = proxy.hostName();
        break;
    }
    return route;
}

CProxyRoutes::Route CProxyRoutes::For(const QUrl& url)
{
    if (!EnvironmentNamesAnyProxy()) {
        const QString origin = url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() +
                               QLatin1Char(':') + QString::number(url.port(-1));
        const auto cached = m_systemAnswers.constFind(origin);
        const qint64 now = m_clock.elapsed();
        // An answer asked for at 1000 ms is reused up to 30999 ms; from 31000 ms on the desktop is
        // asked again and the entry replaced.
        if (cached != m_systemAnswers.cend() && now - cached->askedAtMs < SystemAnswerLifetimeMs)
            return cached->route;
        const Route route = FromSystem(url);
        m_systemAnswers.insert(origin, {route, now});
        return route;
    }
    Route route;
    const QByteArray proxy = FromEnvironment(url);
    if (!proxy.isEmpty()) {
        route.key = QString::fromLocal8Bit(proxy);
        route.host = HostOf(proxy);
    }
    return route;
}

QByteArray CProxyRoutes::FromEnvironment(const QUrl& url)
{
    if (Exempt(url.host()))
        return QByteArray();
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QByteArray proxy = secure ? Variable({"https_proxy", "HTTPS_PROXY"}) : Variable({"http_proxy"});
    return proxy.isEmpty() ? Variable({"all_proxy", "ALL_PROXY"}) : proxy;
}

bool CProxyRoutes::Exempt(const QString& host)
{
    const QString list = QString::fromLocal8Bit(Variable({"no_proxy", "NO_PROXY"}));
    const QString name = host.toLower();
    for (QString entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return true;
        if (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (!entry.isEmpty() && (name == entry || name.endsWith(QLatin1Char('.') + entry)))
            return true;
    }
    return false;
}
