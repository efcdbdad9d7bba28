/*
 * Checks the generator against a known sequence, the bounds of its values and the sharing of its
 * process-wide instance. The first two tests own their generators, while the last one advances the
 * shared instance by one draw.
 */
#include "protocol/CLcgRandom.h"

#include <QtTest>

class TestLcgRandom final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void drawsTheClassicSequenceFromSeedOne()
    {
        // The first values of the C standard's example rand() after srand(1).
        const QList<int> expected = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
        CLcgRandom generator;
        QList<int> drawn;
        for (int i = 0; i < expected.size(); ++i)
            drawn.append(generator.Next());
        QCOMPARE(drawn, expected);
    }

    void staysWithinZeroTo32767()
    {
        CLcgRandom generator(0xFFFFFFFFu);
        int lowest = CLcgRandom::MaxValue, highest = 0;
        for (int i = 0; i < 100000; ++i) {
            const int value = generator.Next();
            lowest = qMin(lowest, value);
            highest = qMax(highest, value);
        }
        QVERIFY(lowest >= 0);
        QVERIFY(highest <= CLcgRandom::MaxValue);
        QVERIFY(highest > 32000); // the whole range is reached, not a narrower one
    }

    void processGeneratorIsOneSharedInstance()
    {
        CLcgRandom& first = CLcgRandom::Process();
        CLcgRandom& second = CLcgRandom::Process();
        QCOMPARE(&first, &second);
        // A generator started from the current state foretells the next draw without advancing the
        // shared instance. Drawing through one reference and reading the state through the other
        // shows that both act on it.
        CLcgRandom probe(first.State());
        const int expected = probe.Next();
        QCOMPARE(second.Next(), expected);
        QCOMPARE(first.State(), probe.State());
    }
};

QTEST_GUILESS_MAIN(TestLcgRandom)
#include "tst_lcgrandom.moc"
