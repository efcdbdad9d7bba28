/*
 * Checks how a CResponse judges a server's answer from its fields and how it prints those fields
 * as one line. Both tests put fields straight into m_fields with SetAt, so no parsing of an answer
 * is involved, and then make a single call to Classify or Dump. Each row starts with a fresh
 * CResponse, so no state passes between rows.
 */
#include "protocol/CResponse.h"

#include <QtTest>

// Lets the enum travel through a test data column; it has to come before addColumn and QFETCH use
// the type.
Q_DECLARE_METATYPE(CResponse::Kind)

class TestResponse final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows fix this rule: a missing or empty command or result is unrecognised, the exact text
    // "success" is success, and any other result is an error. The command's value and the message
    // do not alter the outcome.
    void classifiesByCommandAndResult_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("withMessage");
        QTest::addColumn<CResponse::Kind>("kind");

        // A null text stands for a field that is not there at all.
        QTest::newRow("no fields") << QString() << QString() << false << CResponse::unrecognised;
        QTest::newRow("result missing") << "GET_INFO" << QString() << false << CResponse::unrecognised;
        QTest::newRow("command missing") << QString() << "success" << false << CResponse::unrecognised;
        QTest::newRow("command empty") << ""
                                       << "success" << false << CResponse::unrecognised;
        QTest::newRow("result empty") << "SET_FILE_SEND"
                                      << "" << true << CResponse::unrecognised;
        QTest::newRow("success") << "GET_INFO"
                                 << "success" << false << CResponse::success;
        QTest::newRow("error without message") << "SET_FILE_SEND"
                                               << "error" << false << CResponse::error;
        QTest::newRow("error with message") << "SET_FILE_INIT"
                                            << "error" << true << CResponse::error;
        // The comparison is exact: a capital letter or a blank at either end turns success into an
        // error.
        QTest::newRow("Success is not success") << "GET_INFO"
                                                << "Success" << false << CResponse::error;
        QTest::newRow("leading blank") << "GET_INFO"
                                       << " success" << false << CResponse::error;
        QTest::newRow("trailing blank") << "GET_INFO"
                                        << "success " << false << CResponse::error;
        QTest::newRow("unknown command still judged by result") << "NOPE"
                                                                << "success" << false << CResponse::success;
    }

    void classifiesByCommandAndResult()
    {
        QFETCH(QString, command);
        QFETCH(QString, result);
        QFETCH(bool, withMessage);
        QFETCH(CResponse::Kind, kind);

        CResponse response;
        // Tests for null and not for empty, so the rows with "" do set the field, to an empty
        // text.
        if (!command.isNull())
            response.m_fields.SetAt(QStringLiteral("command"), command);
        if (!result.isNull())
            response.m_fields.SetAt(QStringLiteral("result"), result);
        if (withMessage)
            response.m_fields.SetAt(QStringLiteral("message"), QStringLiteral("disk full"));
        QCOMPARE(response.Classify(), kind);
    }

    void dumpListsFieldsInWalkOrder_data()
    {
        QTest::addColumn<QStringList>("fields"); // name, value, name, value, ...
        QTest::addColumn<QString>("dump");

        QTest::newRow("empty") << QStringList() << "Response:";
        // The fields go in as command, _URL, result, server_name but are expected in another
        // order, so the dump follows the map's own walk and not the order of insertion.
        QTest::newRow("answer to GET_INFO")
            << QStringList{"command", "GET_INFO", "_URL",        "http://h/x.php",
                           "result",  "success",  "server_name", "KOLV"}
            << "Response: server_name: 'KOLV' _URL: 'http://h/x.php' command: 'GET_INFO' result: 'success'";
        // Quotes inside a value are not escaped, and an empty name leaves just the colon after the
        // blank.
        QTest::newRow("empty name and value")
            << QStringList{"", "", "result", "it's"} << "Response: : '' result: 'it's'";
    }

    void dumpListsFieldsInWalkOrder()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, dump);
        CResponse response;
        // Steps over name and value pairs; an empty list sets nothing.
        for (qsizetype i = 0; i + 1 < fields.size(); i += 2)
            response.m_fields.SetAt(fields[i], fields[i + 1]);
        QCOMPARE(response.Dump(), dump);
    }
};

QTEST_GUILESS_MAIN(TestResponse)
#include "tst_response.moc"
