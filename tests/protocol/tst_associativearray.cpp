/*
 * Checks a map of named text fields: SetAt adds or replaces a name's value, Lookup and Get read it
 * back, and Items gives the pairs in walk order. Each test fills its own CAssociativeArray, so
 * nothing is shared and the tests may run in any order. The walk goes by rising bucket number and,
 * within a bucket, from the newest name to the oldest, which makes the order repeatable for the
 * same additions. Get cannot tell a missing name from an empty value; Lookup can, by its result.
 */
#include "protocol/CAssociativeArray.h"

#include <QtTest>

using Items = std::vector<std::pair<QString, QString>>;

class TestAssociativeArray final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missingFieldReadsAsEmptyText()
    {
        CAssociativeArray fields;
        fields.SetAt(QStringLiteral("result"), QStringLiteral("success"));
        QCOMPARE(fields.Get(QStringLiteral("message")), QString());
        QString value = QStringLiteral("untouched");
        QVERIFY(!fields.Lookup(QStringLiteral("message"), value));
        QVERIFY(fields.Lookup(QStringLiteral("result"), value));
        QCOMPARE(value, QStringLiteral("success"));
    }

    void emptyValueIsPresentButReadsEmpty()
    {
        CAssociativeArray fields;
        fields.SetAt(QStringLiteral("result"), QString());
        // Starts non-empty: isEmpty() below then proves that Lookup stored the empty value, which
        // Get alone could not show.
        QString value = QStringLiteral("x");
        QVERIFY(fields.Lookup(QStringLiteral("result"), value));
        QVERIFY(value.isEmpty());
        QCOMPARE(fields.GetCount(), 1);
    }

    void namesAreCaseSensitive()
    {
        CAssociativeArray fields;
        fields.SetAt(QStringLiteral("Result"), QStringLiteral("success"));
        QCOMPARE(fields.Get(QStringLiteral("result")), QString());
        QCOMPARE(fields.Get(QStringLiteral("Result")), QStringLiteral("success"));
    }

    void walkGoesByBucketNewestFirst_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("walk");

        // Buckets: "" 0, _URL 1, server_name 1, message 2, fileid 8, command 11,
        // startbyte 11, protocol_version 12, result 13.
        QTest::newRow("answer to GET_INFO")
            << QStringList{"command", "_URL", "result", "server_name", "protocol_version"}
            << QStringList{"server_name", "_URL", "command", "protocol_version", "result"};
        // command is added after startbyte here and so comes before it in bucket 11.
        QTest::newRow("same bucket, other order")
            << QStringList{"_URL", "server_name", "startbyte", "command"}
            << QStringList{"server_name", "_URL", "command", "startbyte"};
        // The hash takes bytes as signed: "é" (C3 A9) lands in bucket 9, after fileid.
        QTest::newRow("signed bytes")
            << QStringList{QString::fromUtf8("é"), "fileid"} << QStringList{"fileid", QString::fromUtf8("é")};
        QTest::newRow("empty name first")
            << QStringList{"result", "message", ""} << QStringList{"", "message", "result"};
    }

    void walkGoesByBucketNewestFirst()
    {
        QFETCH(QStringList, added);
        QFETCH(QStringList, walk);
        CAssociativeArray fields;
        for (const QString& name : added)
            fields.SetAt(name, name.toUpper());
        QStringList names;
        for (const auto& [name, value] : fields.Items()) {
            // Each value is its name in capitals, so a pair that mixes two entries is caught.
            QCOMPARE(value, name.toUpper());
            names.append(name);
        }
        QCOMPARE(names, walk);
    }

    void settingAgainReplacesValueInPlace()
    {
        CAssociativeArray fields;
        fields.SetAt(QStringLiteral("command"), QStringLiteral("GET_INFO"));
        fields.SetAt(QStringLiteral("startbyte"), QStringLiteral("0"));
        fields.SetAt(QStringLiteral("command"), QStringLiteral("SET_FILE_SEND"));
        QCOMPARE(fields.GetCount(), 2);
        // startbyte is the newer name in bucket 11 and stays first; had the second SetAt removed
        // and added command again, command would lead.
        QCOMPARE(fields.Items(), (Items{{"startbyte", "0"}, {"command", "SET_FILE_SEND"}}));
    }

    void manyFieldsStayReachable()
    {
        CAssociativeArray fields;
        for (int i = 0; i < 50000; ++i)
            fields.SetAt(QString::number(i), QString::number(i * 2));
        // Replaces "246" among 50000 distinct names, so the count must stay at 50000.
        fields.SetAt(QStringLiteral("123"), QStringLiteral("again"));
        QCOMPARE(fields.GetCount(), 50000);
        QCOMPARE(fields.Get(QStringLiteral("49999")), QStringLiteral("99998"));
        QCOMPARE(fields.Get(QStringLiteral("123")), QStringLiteral("again"));
        QCOMPARE(fields.Items().size(), size_t(50000));
    }
};

QTEST_GUILESS_MAIN(TestAssociativeArray)
#include "tst_associativearray.moc"
