#include "app/HostAddress.h"

#include <algorithm>

namespace {

const QString SchemeSeparator = QStringLiteral("//");
const QString HttpScheme = QStringLiteral("http://");
const QString HttpsScheme = QStringLiteral("https://");

// The characters that end the address's authority (its user, host and port).
bool EndsAuthority(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#');
}

bool IsPort(QStringView text)
{
    return text.isEmpty() || std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// An IPv6 literal as typed without brackets: at least two colons, hex digits, dots of
// an embedded IPv4 address, and nothing else.
bool IsBareIpv6(QStringView host)
{
    const auto isPart = [](QChar c) {
        return c == QLatin1Char(':') || c == QLatin1Char('.') || c.isDigit() ||
               (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
    };
    return host.count(QLatin1Char(':')) >= 2 && std::all_of(host.begin(), host.end(), isPart);
}

bool IsHostName(QStringView name)
{
    const QString forbidden = QStringLiteral("[]:@");
    return !name.isEmpty() &&
           std::none_of(name.begin(), name.end(), [&](QChar c) { return forbidden.contains(c); });
}

// The host and port part of an authority, after any user name: "[v6]:port" or
// "name:port", the port being optional. A bare IPv6 literal is given its brackets.
bool NormaliseHostPort(QString& hostPort)
{
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 2 || !IsBareIpv6(QStringView(hostPort).mid(1, close - 1)))
            return false;
        const QStringView rest = QStringView(hostPort).mid(close + 1);
        return rest.isEmpty() || (rest.startsWith(QLatin1Char(':')) && IsPort(rest.mid(1)));
    }
    if (IsBareIpv6(hostPort)) {
        hostPort = QLatin1Char('[') + hostPort + QLatin1Char(']');
        return true;
    }
    const qsizetype colon = hostPort.indexOf(QLatin1Char(':'));
    const QStringView name = colon < 0 ? QStringView(hostPort) : QStringView(hostPort).left(colon);
    return IsHostName(name) && (colon < 0 || IsPort(QStringView(hostPort).mid(colon + 1)));
}

bool NormaliseAuthority(QString& authority)
{
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    QString hostPort = authority.mid(at + 1);
    if (!NormaliseHostPort(hostPort))
        return false;
    authority = authority.left(at + 1) + hostPort;
    return true;
}

} // namespace

bool NormaliseHostAddress(QString& host)
{
    const QString typed = host.trimmed();
    if (std::any_of(typed.begin(), typed.end(), [](QChar c) { return c.isSpace(); }))
        return false;
    const qsizetype separator = typed.indexOf(SchemeSeparator);
    const qsizetype start = separator < 0 ? 0 : separator + SchemeSeparator.size();
    const auto end = std::find_if(typed.begin() + start, typed.end(), EndsAuthority);
    QString authority = typed.mid(start, end - (typed.begin() + start));
    if (!NormaliseAuthority(authority))
        return false;
    host = (typed.startsWith(HttpsScheme) ? HttpsScheme : HttpScheme) + authority;
    return true;
}
