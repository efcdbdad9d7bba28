#pragma once

#include "strings/CText.h"

#include <QByteArray>
#include <QUrl>

// Whether and how a navigation follows a redirect. The browser follows redirects itself
// rather than leaving them to libcurl: libcurl either repeats a POST after every kind of
// redirect or after none, while a browser repeats it (with the same body) only after 307
// and 308 and continues with a GET after 301, 302 and 303. The rules: at most
// MaximumRedirects, only to http and https, never from https to http. A pure function of
// the answer and the navigation so far, so that each rule is checked on its own.
class CRedirectRule final
{
public:
    // Redirects followed for one navigation before it ends as a redirect failure.
    static constexpr int MaximumRedirects = 20;

    enum class Verdict
    {
        FollowAsPost, // the same body posted again to target
        FollowAsGet,  // a GET of target, without the body
        Refuse,       // the navigation ends as a redirect failure, for reason
    };
    struct Decision
    {
        Verdict verdict = Verdict::Refuse;
        QUrl target; // empty when refused
        CText reason;
    };
    // What the answer said, and where the navigation stands.
    struct Answer
    {
        int status = 0;
        QByteArray statusLine; // names the answer in the reason when Location is missing
        QByteArray location;   // as the header gave it: absolute, or relative to current
    };

    // posting: the navigation still posts (no 301, 302 or 303 on the way so far);
    // redirects: how many it has followed already.
    [[nodiscard]] static Decision Decide(const Answer& answer, const QUrl& current, bool posting,
                                         int redirects);

private:
    [[nodiscard]] static QUrl Target(const Answer& answer, const QUrl& current, int redirects);
    [[nodiscard]] static CText RefusalReason(const Answer& answer, int redirects);
};
