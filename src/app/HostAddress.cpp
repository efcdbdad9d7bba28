#include "app/HostAddress.h"

namespace {

const QString SchemeSeparator = QStringLiteral("//");
const QString HttpScheme = QStringLiteral("http://");
const QString HttpsScheme = QStringLiteral("https://");

} // namespace

bool NormaliseHostAddress(QString& host)
{
    const qsizetype dot = host.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const qsizetype slash = host.indexOf(QLatin1Char('/'), dot);
    if (slash >= 0)
        host.truncate(slash);
    const qsizetype separator = host.indexOf(SchemeSeparator);
    if (separator < 0)
        host.prepend(HttpScheme);
    else if (!host.startsWith(HttpScheme) && !host.startsWith(HttpsScheme))
        host = HttpScheme + host.mid(separator + SchemeSeparator.size());
    return true;
}
