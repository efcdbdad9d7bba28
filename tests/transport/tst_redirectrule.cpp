// The redirect rule: 301, 302 and 303 lead on with a GET, 307 and 308 post the same body
// again (unless the navigation is a GET already); the target resolves against the
// address that gave it; only http and https are followed, never from https to http, and
// not beyond the maximum, which also ends a redirect that leads back to itself.
#include "transport/CRedirectRule.h"

#include <QtTest>

using Verdict = CRedirectRule::Verdict;
// The alias above names the same type, so columns declared with Verdict are covered too.
Q_DECLARE_METATYPE(CRedirectRule::Verdict)

class TestRedirectRule final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redirectIsFollowedAsItsKindAsks_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<bool>("posting");
        // Counts the redirects before the one being decided, so 0 stands for the first.
        QTest::addColumn<int>("redirects"); // followed so far
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("target");

        // The last segment is the page itself, so relative addresses start from the folder /a/b/.
        const QString page = QStringLiteral("http://intranet.example/a/b/page");
        const QString secure = QStringLiteral("https://intranet.example/a/page");
        // The leading slash replaces the whole path and keeps scheme and host, which gives the
        // address in echoed.
        const QByteArray echo = "/echo";
        const QString echoed = QStringLiteral("http://intranet.example/echo");
        QTest::newRow("301 asks with a GET")
            << 301 << page << echo << true << 0 << Verdict::FollowAsGet << echoed;
        QTest::newRow("302 asks with a GET")
            << 302 << page << echo << true << 0 << Verdict::FollowAsGet << echoed;
        QTest::newRow("303 asks with a GET")
            << 303 << page << echo << true << 0 << Verdict::FollowAsGet << echoed;
        QTest::newRow("307 posts again")
            << 307 << page << echo << true << 0 << Verdict::FollowAsPost << echoed;
        QTest::newRow("308 posts again")
            << 308 << page << echo << true << 0 << Verdict::FollowAsPost << echoed;
        // Keeping the method means a GET here, as there is no body left to post. The same status
        // gives FollowAsPost above, where posting is true.
        QTest::newRow("307 after a GET asks again")
            << 307 << page << echo << false << 1 << Verdict::FollowAsGet << echoed;
        QTest::newRow("308 after a GET asks again")
            << 308 << page << echo << false << 1 << Verdict::FollowAsGet << echoed;

        QTest::newRow("same folder") << 307 << page << QByteArray("other") << true << 0
                                     << Verdict::FollowAsPost << "http://intranet.example/a/b/other";
        // The two dots lead from /a/b/ up to /a/, and x/echo is appended there.
        QTest::newRow("parent folder") << 302 << page << QByteArray("../x/echo") << true << 0
                                       << Verdict::FollowAsGet << "http://intranet.example/a/x/echo";
        // A query alone keeps the full path including its last segment, unlike "other" above,
        // which replaces "page".
        QTest::newRow("query only") << 302 << page << QByteArray("?step=2") << true << 0
                                    << Verdict::FollowAsGet << "http://intranet.example/a/b/page?step=2";
        // Host and port come from the Location and only the scheme from the current address. As
        // that is https, the step does not count as one from https to http.
        QTest::newRow("without scheme takes the current one")
            << 302 << secure << QByteArray("//other.example:8443/echo") << true << 0 << Verdict::FollowAsGet
            << "https://other.example:8443/echo";
        QTest::newRow("absolute address") << 303 << page << QByteArray("http://other.example/echo") << true
                                          << 0 << Verdict::FollowAsGet << "http://other.example/echo";
        // The expected text is what toString() shows, with %20 as a blank and %C3%A4 as an umlaut.
        QTest::newRow("percent-encoded") << 307 << page << QByteArray("/a%20b?x=%C3%A4") << true << 0
                                         << Verdict::FollowAsPost << "http://intranet.example/a b?x=ä";
        // Only the way from https to http is barred; the opposite one is open and even posts
        // again.
        QTest::newRow("http to https") << 308 << page << QByteArray("https://intranet.example/echo") << true
                                       << 0 << Verdict::FollowAsPost << "https://intranet.example/echo";
        QTest::newRow("https to https") << 301 << secure << QByteArray("https://other.example/echo") << true
                                        << 0 << Verdict::FollowAsGet << "https://other.example/echo";
        QTest::newRow("relative from https stays https")
            << 307 << secure << echo << true << 0 << Verdict::FollowAsPost << "https://intranet.example/echo";
        // A redirect to the same address is not refused as such; only the count ends a loop.
        QTest::newRow("to itself, within the maximum")
            << 302 << page << QByteArray("/a/b/page") << false << 5 << Verdict::FollowAsGet << page;
        // With the maximum of 20 named in the refusals below, 19 have been followed and this is
        // the 20th. One more is refused.
        QTest::newRow("the last one allowed")
            << 307 << page << echo << true << CRedirectRule::MaximumRedirects - 1 << Verdict::FollowAsPost
            << echoed;
    }

    void redirectIsFollowedAsItsKindAsks()
    {
        QFETCH(int, status);
        QFETCH(QString, current);
        QFETCH(QByteArray, location);
        QFETCH(bool, posting);
        QFETCH(int, redirects);
        QFETCH(Verdict, verdict);
        QFETCH(QString, target);

        // The status line is made up from the status, for example "HTTP/1.1 301 Moved". The
        // address given here is the one that the Location is resolved against.
        const CRedirectRule::Decision decision =
            CRedirectRule::Decide({status, "HTTP/1.1 " + QByteArray::number(status) + " Moved", location},
                                  QUrl(current), posting, redirects);
        QCOMPARE(decision.verdict, verdict);
        QCOMPARE(decision.target.toString(), target);
        // A reason belongs to a refusal only, so it must be empty whenever the redirect is
        // followed.
        QVERIFY(decision.reason.IsEmpty());
    }

    // The reason names what was wrong: too many, no address at all, or the address that
    // is not followed as the server gave it.
    void redirectThatIsNotFollowedSaysWhy_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<int>("redirects");
        QTest::addColumn<QString>("reason");

        const QString page = QStringLiteral("http://intranet.example/page");
        const QString secure = QStringLiteral("https://intranet.example/page");
        // Several rows pair this line with another status, such as 307 or 308. The number decides;
        // the line is merely quoted when no address was given.
        const QByteArray found = "HTTP/1.1 302 Found";
        // A count equal to the maximum means that all allowed redirects are used up, so the next
        // one is refused.
        const int maximum = CRedirectRule::MaximumRedirects;
        QTest::newRow("https to http") << 302 << secure << found << QByteArray("http://intranet.example/echo")
                                       << 0 << "redirect not followed, to http://intranet.example/echo";
        // The scheme is recognised in any case, while the reason repeats the Location as the
        // server wrote it, capitals included.
        QTest::newRow("https to HTTP in capitals")
            << 307 << secure << found << QByteArray("HTTP://intranet.example/echo") << 0
            << "redirect not followed, to HTTP://intranet.example/echo";
        // This address and the next two parse without error; they are refused for their scheme
        // alone.
        QTest::newRow("ftp") << 308 << page << found << QByteArray("ftp://intranet.example/echo") << 0
                             << "redirect not followed, to ftp://intranet.example/echo";
        QTest::newRow("file") << 303 << page << found << QByteArray("file:///etc/passwd") << 0
                              << "redirect not followed, to file:///etc/passwd";
        QTest::newRow("mailto") << 302 << page << found << QByteArray("mailto:admin@intranet.example") << 0
                                << "redirect not followed, to mailto:admin@intranet.example";
        // The bracket opens an IPv6 address that is never closed, so the URL is invalid. The
        // reason can still name it because it quotes the raw Location.
        QTest::newRow("address that does not parse")
            << 302 << page << found << QByteArray("http://[oops/echo") << 0
            << "redirect not followed, to http://[oops/echo";
        // Resolved against the page, an empty address would give the page itself, so it has to be
        // caught beforehand. With no address to name, the reason quotes the status line.
        QTest::newRow("empty Location")
            << 302 << page << found << QByteArray() << 0
            << "the server redirected without naming an address (HTTP/1.1 302 Found)";
        // The Location is usable, so it is the status that leads to the refusal.
        QTest::newRow("300 is no redirect to follow")
            << 300 << page << QByteArray("HTTP/1.1 300 Multiple Choices") << QByteArray("/echo") << 0
            << "redirect not followed, to /echo";
        // The missing address is reported although a 304 would not be followed in any case.
        QTest::newRow("304 without Location")
            << 304 << page << QByteArray("HTTP/1.1 304 Not Modified") << QByteArray() << 0
            << "the server redirected without naming an address (HTTP/1.1 304 Not Modified)";
        // The "20" in the text is written out, so a change of MaximumRedirects has to be repeated
        // in these three rows.
        QTest::newRow("one more than allowed")
            << 307 << page << found << QByteArray("/echo") << maximum << "too many redirects (more than 20)";
        QTest::newRow("to itself, past the maximum")
            << 302 << page << found << QByteArray("/page") << maximum << "too many redirects (more than 20)";
        // Two grounds for refusal meet here, and the count is the one reported, ahead of the
        // missing address.
        QTest::newRow("past the maximum, without Location")
            << 302 << page << found << QByteArray() << maximum << "too many redirects (more than 20)";
    }

    void redirectThatIsNotFollowedSaysWhy()
    {
        QFETCH(int, status);
        QFETCH(QString, current);
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, location);
        QFETCH(int, redirects);
        QFETCH(QString, reason);

        // A refusal must not depend on the method, so each row is decided once as a POST and once
        // as a GET, with the same outcome.
        for (const bool posting : {true, false}) {
            const CRedirectRule::Decision decision =
                CRedirectRule::Decide({status, statusLine, location}, QUrl(current), posting, redirects);
            QCOMPARE(decision.verdict, Verdict::Refuse);
            // The target stays empty even where the Location parsed, so a refused address cannot
            // be taken from the decision by mistake.
            QVERIFY(decision.target.isEmpty());
            QCOMPARE(decision.reason.English(), reason);
        }
    }
};

// The rule is decided from values alone, so the slots need neither a display nor a server.
QTEST_GUILESS_MAIN(TestRedirectRule)
#include "tst_redirectrule.moc"
