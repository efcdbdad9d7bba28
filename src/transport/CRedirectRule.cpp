/*
 * Decide lets Target apply the rules one after the other; an invalid QUrl from it stands for a
 * refusal. Only then does RefusalReason look at the answer again to put the refusal into words, so
 * a rule added to Target needs a fitting reason there too.
 */
#include "transport/CRedirectRule.h"

#include "strings/StringIds.h"

#include <QString>

namespace {

bool IsRedirect(int status)
{
    // Other 3xx answers, such as 300 and 304, are not followed.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsWebScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

CRedirectRule::Decision CRedirectRule::Decide(const Answer& answer, const QUrl& current, bool posting,
                                              int redirects)
{
    const QUrl target = Target(answer, current, redirects);
    if (!target.isValid())
        return {Verdict::Refuse, QUrl(), RefusalReason(answer, redirects)};
    // 307 and 308 keep the method they were given; the others turn it into a GET.
    const bool post = posting && (answer.status == 307 || answer.status == 308);
    // A POST answered with 302 goes on as a GET; answered with 307 it stays a POST. A navigation
    // that no longer posts stays a GET even after 307.
    return {post ? Verdict::FollowAsPost : Verdict::FollowAsGet, target, CText()};
}

QUrl CRedirectRule::Target(const Answer& answer, const QUrl& current, int redirects)
{
    if (!IsRedirect(answer.status))
        return {};
    // With 19 redirects behind it the navigation may follow a twentieth; with 20 it is refused.
    if (redirects >= MaximumRedirects || answer.location.isEmpty())
        return {};
    const QUrl target = current.resolved(QUrl::fromEncoded(answer.location));
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || !IsWebScheme(scheme))
        return {};
    if (current.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        scheme == QLatin1String("http"))
        return {}; // from TLS to plain text: never
    return target;
}

CText CRedirectRule::RefusalReason(const Answer& answer, int redirects)
{
    // The limit is tested before the missing Location, as in Target, so an answer that breaks both
    // rules is reported as too many redirects.
    if (redirects >= MaximumRedirects)
        return CText(IDS_REASON_TOO_MANY_REDIRECTS, {QString::number(MaximumRedirects)});
    if (answer.location.isEmpty())
        return CText(IDS_REASON_NO_LOCATION, {QString::fromLatin1(answer.statusLine)});
    return CText(IDS_REASON_REDIRECT_REFUSED, {QString::fromUtf8(answer.location)});
}
