#include "app/HostCredentials.h"

#include "transport/CSessionCredentials.h"

#include <QUrl>

namespace {

// Where the part after the scheme begins: after "//" when the text has a scheme.
qsizetype AuthorityStart(const QString& address)
{
    const qsizetype separator = address.indexOf(QLatin1String("//"));
    const qsizetype slash = address.indexOf(QLatin1Char('/'));
    return separator >= 0 && separator == slash ? separator + 2 : 0;
}

qsizetype AuthorityEnd(const QString& address, qsizetype start)
{
    for (qsizetype i = start; i < address.size(); ++i) {
        const QChar c = address.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#'))
            return i;
    }
    return address.size();
}

// "user:pa/ss@host" ends its authority at the "/" inside the password. Such an address
// is told from a host with a port and a path holding "@" ("host:8080/a@b") by what lies
// between the colon and the slash: a port is digits only.
bool PasswordHoldsSlash(const QString& address, qsizetype start, qsizetype end)
{
    const qsizetype colon = address.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon > end)
        return false;
    for (qsizetype i = colon + 1; i < end; ++i) {
        if (!address.at(i).isDigit())
            return true;
    }
    return false;
}

// The "@" that ends the user name and password; -1 when there is none.
qsizetype UserInfoEnd(const QString& address, qsizetype start)
{
    const qsizetype end = AuthorityEnd(address, start);
    const qsizetype at = end > start ? address.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
    if (at >= start)
        return at;
    const qsizetype later = address.lastIndexOf(QLatin1Char('@'));
    return later > end && PasswordHoldsSlash(address, start, end) ? later : -1;
}

QString Decoded(const QString& text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

} // namespace

CHostCredentials TakeHostCredentials(QString& address)
{
    const qsizetype start = AuthorityStart(address);
    const qsizetype at = UserInfoEnd(address, start);
    if (at < 0)
        return {};
    const QString userInfo = address.mid(start, at - start);
    address.remove(start, at + 1 - start);
    const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {Decoded(userInfo), QString()};
    return {Decoded(userInfo.left(colon)), Decoded(userInfo.mid(colon + 1))};
}

QString WithoutCredentials(QString address)
{
    CHostCredentials taken = TakeHostCredentials(address);
    CSessionCredentials::Wipe(taken.password);
    return address;
}
