/*
 * Checks the way from the bytes of an answer page to a classified CResponse. LoadedPage reads the
 * spans with the real CHtmlSpanReader and adds a fixed address, ParseResponse turns both into
 * fields, and Classify judges the outcome from them. The expected fields are listed in the order
 * in which the array is walked, so that order is tested along with the contents. A last slot
 * checks the text that Dump makes of the same fields.
 */
#include "transport/CHtmlSpanReader.h"
#include "protocol/CResponse.h"
#include "transport/ParseResponse.h"

#include <QtTest>

// Lets Kind be used as a column type and be fetched again by QFETCH. The macro has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(CResponse::Kind)

namespace {

// Nothing is requested from this address; it only has to reappear unchanged as the field _URL.
const QString kUrl = QStringLiteral("http://127.0.0.1:8080/intranet/documents/zem_handle.php");

// The page as the browser reports it: its address and its spans.
CLoadedPage LoadedPage(const QByteArray& html, const QByteArray& contentType)
{
    CLoadedPage page;
    page.m_strUrl = kUrl;
    page.m_spans = CHtmlSpanReader::ReadSpans(html, contentType);
    return page;
}

// Keeps the walk order of the array, which need not be that of the page: in the row "nested spans"
// result comes before command in the page, but after it in the fields.
QStringList Flatten(const CAssociativeArray& fields)
{
    QStringList flat;
    for (const auto& [name, value] : fields.Items())
        flat << name << value;
    return flat;
}

} // namespace

class TestParseResponse final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answerPagesBecomeFields_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QStringList>("fields"); // name, value, ... in walk order
        QTest::addColumn<CResponse::Kind>("kind");

        // This is the content type that most rows share, not a page.
        const QByteArray html = "text/html; charset=UTF-8";
        // Without spans not even _URL is set, so the response has no fields at all.
        QTest::newRow("no spans") << QByteArray("<html><body><h1>Not Found</h1></body></html>") << html
                                  << QStringList() << CResponse::unrecognised;
        QTest::newRow("command and result only")
            << QByteArray("<span id=command>GET_INFO</span><span id=result>success</span>") << html
            << QStringList{"_URL", kUrl, "command", "GET_INFO", "result", "success"} << CResponse::success;
        // The comparison is exact. A result that is neither empty nor "success" counts as an
        // error, whatever it says.
        QTest::newRow("Success is an error")
            << QByteArray("<span id=command>GET_INFO</span><span id=result>Success</span>") << html
            << QStringList{"_URL", kUrl, "command", "GET_INFO", "result", "Success"} << CResponse::error;
        // The blank follows "Result:" on the same line, so the reader keeps it and the value is "
        // success". It is neither trimmed here nor accepted as success.
        QTest::newRow("blank before success is an error")
            << QByteArray("<p>Result:<span id=result> success</span> <span id=command>GET_INFO</span></p>")
            << html << QStringList{"_URL", kUrl, "command", "GET_INFO", "result", " success"}
            << CResponse::error;
        QTest::newRow("error without message")
            << QByteArray("<span id=command>SET_FILE_SEND</span><span id=result>error</span>") << html
            << QStringList{"_URL", kUrl, "command", "SET_FILE_SEND", "result", "error"} << CResponse::error;
        // An empty result counts as unrecognised rather than as an error, yet the field itself is
        // kept with its empty value.
        QTest::newRow("empty result")
            << QByteArray("<span id=command>SET_FILE_SEND</span><span id=result></span>") << html
            << QStringList{"_URL", kUrl, "command", "SET_FILE_SEND", "result", ""} << CResponse::unrecognised;
        // The reader delivers both results in page order, and the second replaces the first, so
        // the answer turns from error into success.
        QTest::newRow("later of equal ids wins")
            << QByteArray("<span id=result>error</span><span id=command>GET_INFO</span><span "
                          "id=result>success</span>")
            << html << QStringList{"_URL", kUrl, "command", "GET_INFO", "result", "success"}
            << CResponse::success;
        // The inner text counts twice: as part of "Disk full" in message and alone as result,
        // where "full" makes the answer an error.
        QTest::newRow("nested spans")
            << QByteArray("<span id=message>Disk <span id=result>full</span></span><span id=command>X</span>")
            << html << QStringList{"_URL", kUrl, "message", "Disk full", "command", "X", "result", "full"}
            << CResponse::error;
        // A span without an id becomes a field with an empty name and does not disturb the others.
        QTest::newRow("span without id")
            << QByteArray(
                   "<span>free text</span><span id=command>GET_INFO</span><span id=result>success</span>")
            << html << QStringList{"", "free text", "_URL", kUrl, "command", "GET_INFO", "result", "success"}
            << CResponse::success;
        QTest::newRow("entities and characters beyond ASCII")
            << QByteArray("<span id=command>GET_INFO</span><span id=result>success</span>"
                          "<span id=server_name>R&amp;D &lt;main&gt; &eacute; \xE4\xB8\xAD</span>")
            << html << QStringList{"server_name", QString::fromUtf8("R&D <main> é 中"),
                                   "_URL",        kUrl,
                                   "command",     "GET_INFO",
                                   "result",      "success"}
            << CResponse::success;
        // In Windows-1252 byte 96 is the en dash and DF is the sharp s. Neither is valid UTF-8
        // here, so the right text shows that the content type reached the reader.
        QTest::newRow("Windows-1252 page")
            << QByteArray("<span id=command>SET_FILE_INIT</span><span id=result>error</span>"
                          "<span id=message>Datei \x96 zu gro\xDF</span>")
            << QByteArray("text/html; charset=windows-1252")
            << QStringList{"_URL",    kUrl,
                           "message", QString::fromUtf8("Datei – zu groß"),
                           "command", "SET_FILE_INIT",
                           "result",  "error"}
            << CResponse::error;
        // The command span is never closed, so result lies inside it and command reads
        // "GET_INFOsuccess". The missing comma between the two literals in the list is intended:
        // they form that one value. The stray end tags are ignored.
        QTest::newRow("malformed HTML")
            << QByteArray("<html><span id=command>GET_INFO<span id=result>success</b></td>") << html
            << QStringList{"_URL",
                           kUrl,
                           "command",
                           "GET_INFO"
                           "success",
                           "result",
                           "success"}
            << CResponse::success;
        // The address of the page takes precedence over a span with the id _URL. The span still
        // counts as one, so unlike a page without spans this one has a field, but no result to
        // classify.
        QTest::newRow("a span cannot pose as the address")
            << QByteArray("<span id=_URL>http://elsewhere/</span>") << html << QStringList{"_URL", kUrl}
            << CResponse::unrecognised;
        // The labels in the th cells and the title lie outside the spans and leave no trace in the
        // fields.
        QTest::newRow("reference server answer to GET_INFO")
            << QByteArray(
                   "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
                   "<title>Qbex reference server</title>\n</head>\n<body>\n<table>\n"
                   "<tr><th>command</th><td><span id=\"command\">GET_INFO</span></td></tr>\n"
                   "<tr><th>result</th><td><span id=\"result\">success</span></td></tr>\n"
                   "<tr><th>server_name</th><td><span id=\"server_name\">Qbex reference</span></td></tr>\n"
                   "<tr><th>protocol_version</th><td><span id=\"protocol_version\">1.0</span></td></tr>\n"
                   "</table>\n</body>\n</html>\n")
            << html << QStringList{"server_name", "Qbex reference",   "_URL", kUrl,     "command",
                                   "GET_INFO",    "protocol_version", "1.0",  "result", "success"}
            << CResponse::success;
    }

    void answerPagesBecomeFields()
    {
        QFETCH(QByteArray, html);
        QFETCH(QByteArray, contentType);
        QFETCH(QStringList, fields);
        QFETCH(CResponse::Kind, kind);

        // Each row starts from a fresh response, so no field can be left over from the row before.
        CResponse response;
        ParseResponse(LoadedPage(html, contentType), response);
        QCOMPARE(Flatten(response.m_fields), fields);
        // Reached only if the fields matched, since a failed QCOMPARE leaves the function. A wrong
        // kind reported here therefore points to Classify and not to the parsing.
        QCOMPARE(response.Classify(), kind);
    }

    void dumpOfAParsedAnswer()
    {
        CResponse response;
        ParseResponse(
            LoadedPage("<span id=command>GET_INFO</span><span id=result>success</span>", "text/html"),
            response);
        // Each field is written as its name, a colon and the value in single quotes, in walk
        // order, with one blank between fields and none at the end.
        QCOMPARE(response.Dump(), "Response: _URL: '" + kUrl + "' command: 'GET_INFO' result: 'success'");
    }
};

QTEST_GUILESS_MAIN(TestParseResponse)
#include "tst_parseresponse.moc"
