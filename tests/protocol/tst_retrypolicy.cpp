// Which failures a run waits out, and how long it waits before each try.
#include "protocol/CRetryPolicy.h"

#include <QTest>

// IsPassing is checked as a plain function of a status, while the waits and the on/off state are
// checked on a CRetryPolicy object that is given a limit.
class TestRetryPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passingFailures_data();
    void passingFailures();
    void waitsDoubleFromASecondToAMinute_data();
    void waitsDoubleFromASecondToAMinute();
    void offUnlessATimeIsGiven();
};

// Positive statuses are HTTP codes; negative ones stand for failures named in the row titles.
void TestRetryPolicy::passingFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("passing");
    QTest::newRow("connection refused") << -2 << true;
    QTest::newRow("connection closed, reset") << -3 << true;
    QTest::newRow("host not found (a VPN reconnecting)") << -4 << true;
    QTest::newRow("stalled") << -5 << true;
    QTest::newRow("no network") << -7 << true;
    QTest::newRow("proxy unreachable") << -8 << true;
    QTest::newRow("HTTP 408") << 408 << true;
    QTest::newRow("HTTP 429") << 429 << true;
    QTest::newRow("HTTP 500") << 500 << true;
    QTest::newRow("HTTP 502") << 502 << true;
    QTest::newRow("HTTP 503") << 503 << true;
    QTest::newRow("HTTP 504") << 504 << true;
    // Server errors do not pass as a range: 500, 502, 503 and 504 do, 501 and 505 do not, so a
    // simple test for 500 and above would fail here.
    QTest::newRow("HTTP 501: never") << 501 << false;
    QTest::newRow("HTTP 505: never") << 505 << false;
    QTest::newRow("HTTP 401") << 401 << false;
    QTest::newRow("HTTP 403") << 403 << false;
    QTest::newRow("HTTP 404") << 404 << false;
    QTest::newRow("HTTP 407") << 407 << false;
    QTest::newRow("HTTP 413") << 413 << false;
    QTest::newRow("anything else") << -1 << false;
    QTest::newRow("TLS set-up") << -6 << false;
    QTest::newRow("no HTTP answer") << -9 << false;
    QTest::newRow("redirect refused") << -10 << false;
    QTest::newRow("authentication") << -11 << false;
    QTest::newRow("answer too large") << -12 << false;
    QTest::newRow("certificate refused") << -13 << false;
    QTest::newRow("file became shorter") << -14 << false;
}

void TestRetryPolicy::passingFailures()
{
    QFETCH(int, status);
    QTEST(CRetryPolicy::IsPassing(status), "passing");
}

// The wait is 1000 ms doubled for each further attempt, held at 60000, then scaled by a jitter
// from 0.8 to 1.2 in which 0.5 changes nothing. Attempt 3 gives 4000, so random 0.0 yields 3200
// and 1.0 yields 4800.
void TestRetryPolicy::waitsDoubleFromASecondToAMinute_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<double>("random");
    QTest::addColumn<qint64>("wait");
    QTest::newRow("first, no jitter") << 1 << 0.5 << qint64(1000);
    QTest::newRow("second") << 2 << 0.5 << qint64(2000);
    QTest::newRow("sixth") << 6 << 0.5 << qint64(32000);
    // Doubling alone would give 64000 here.
    QTest::newRow("seventh: a minute at most") << 7 << 0.5 << qint64(60000);
    // Doubling 99 times would overflow 64 bits, so the cap has to hold for large attempts as well.
    QTest::newRow("hundredth") << 100 << 0.5 << qint64(60000);
    QTest::newRow("shortest jitter") << 3 << 0.0 << qint64(3200);
    QTest::newRow("longest jitter") << 3 << 1.0 << qint64(4800);
}

void TestRetryPolicy::waitsDoubleFromASecondToAMinute()
{
    QFETCH(int, attempt);
    QFETCH(double, random);
    CRetryPolicy policy;
    policy.SetLimit(60000);
    QTEST(policy.WaitBefore(attempt, random), "wait");
}

// A new policy is off, a positive limit switches it on, and a negative one switches it off again.
void TestRetryPolicy::offUnlessATimeIsGiven()
{
    CRetryPolicy policy;
    QVERIFY(!policy.IsOn());
    policy.SetLimit(30 * 60000);
    QVERIFY(policy.IsOn());
    policy.SetLimit(-1);
    QVERIFY(!policy.IsOn());
}

QTEST_GUILESS_MAIN(TestRetryPolicy)
#include "tst_retrypolicy.moc"
