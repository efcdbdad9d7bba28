// The stall clock: a request is stalled when the last stall time shows less than 1 byte
// a second of progress (and not a single byte), judged on the byte counts it samples
// every tenth of the stall time. A fake counter plays sequences of counts; nothing waits.
#include "transport/CStallClock.h"

#include <QtTest>

class TestStallClock final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stalledWhenAStallTimeShowsTooLittleProgress_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QList<qint64>>("counts"); // what the counter shows at each sample
        QTest::addColumn<int>("stalledAt");        // the first sample that tells a stall, 1 on; 0: none

        auto steps = [](int samples, auto countAt) {
            QList<qint64> counts;
            for (int sample = 1; sample <= samples; ++sample)
                counts.append(countAt(sample));
            return counts;
        };
        QTest::newRow("nothing moves") << 2000 << steps(15, [](int) { return 0; }) << 10;
        QTest::newRow("a byte a second") << 10000 << steps(40, [](int s) { return s; }) << 0;
        QTest::newRow("a byte every two seconds") << 10000 << steps(40, [](int s) { return s / 2; }) << 10;
        QTest::newRow("nine bytes in ten seconds")
            << 10000 << steps(40, [](int s) { return s * 9 / 10; }) << 10;
        QTest::newRow("a burst, then silence") << 2000 << steps(15, [](int) { return 100000; }) << 11;
        QTest::newRow("two bytes just in time, then silence")
            << 2000 << steps(25, [](int s) { return s < 10 ? 0 : 2; }) << 20;
        QTest::newRow("short stall time still wants a byte") << 300 << steps(15, [](int) { return 0; }) << 10;
        QTest::newRow("short stall time, a single byte") << 300 << steps(15, [](int) { return 1; }) << 11;
        QTest::newRow("large bodies, steady")
            << 60000 << steps(100, [](int s) { return qint64(s) * 512 * 1024; }) << 0;
        QTest::newRow("large body, then the server holds the answer")
            << 60000 << steps(40, [](int s) { return qint64(qMin(s, 5)) * 512 * 1024; }) << 15;
    }

    void stalledWhenAStallTimeShowsTooLittleProgress()
    {
        QFETCH(int, timeoutMs);
        QFETCH(QList<qint64>, counts);
        QFETCH(int, stalledAt);

        qsizetype next = 0;
        CStallClock clock([&] { return counts.at(next++); });
        clock.SetTimeout(timeoutMs);
        clock.Start();
        int stalled = 0;
        while (next < counts.size() && stalled == 0) {
            if (clock.Sample())
                stalled = int(next);
        }
        QCOMPARE(stalled, stalledAt);
    }

    // A new request starts a new stall time: the samples of the one before count no longer.
    void startBeginsANewStallTime()
    {
        CStallClock clock([] { return qint64(0); });
        clock.SetTimeout(1000);
        clock.Start();
        for (int sample = 1; sample < 10; ++sample)
            QVERIFY(!clock.Sample());
        clock.Start();
        for (int sample = 1; sample < 10; ++sample)
            QVERIFY2(!clock.Sample(), "stalled before a whole stall time since the start");
        QVERIFY(clock.Sample());
    }

    void samplesEveryTenthOfTheStallTime_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<QString>("reason");

        QTest::newRow("default") << CStallClock::DefaultTimeoutMs << 6000
                                 << QStringLiteral("timed out after 60 s without progress");
        QTest::newRow("fraction of a second")
            << 300 << 30 << QStringLiteral("timed out after 0.3 s without progress");
        QTest::newRow("shorter than ten milliseconds")
            << 5 << 1 << QStringLiteral("timed out after 0.005 s without progress");
        QTest::newRow("zero is a millisecond")
            << 0 << 1 << QStringLiteral("timed out after 0.001 s without progress");
    }

    void samplesEveryTenthOfTheStallTime()
    {
        QFETCH(int, timeoutMs);
        QFETCH(int, intervalMs);
        QFETCH(QString, reason);

        CStallClock clock([] { return qint64(0); });
        clock.SetTimeout(timeoutMs);
        QCOMPARE(clock.IntervalMs(), intervalMs);
        QCOMPARE(clock.Reason().English(), reason);
    }
};

QTEST_GUILESS_MAIN(TestStallClock)
#include "tst_stallclock.moc"
