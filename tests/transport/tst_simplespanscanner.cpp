// The quick reading of plain answer pages: what it accepts it must read exactly as the
// HTML5 parse and the layout of innerText do; whatever could read otherwise it declines.
#include "common/FlatSpans.h"
#include "transport/CHtmlSpanReader.h"
#include "transport/CSimpleSpanScanner.h"

#include <QtTest>

namespace {

// An answer of the reference server, its rows given as "id", "escaped value", ...
QByteArray ServerPage(const QList<QByteArray>& rows, const QByteArray& notes = {})
{
    QByteArray table;
    for (qsizetype i = 0; i + 1 < rows.size(); i += 2)
        table += "<tr><th>" + rows[i] + "</th><td><span id=\"" + rows[i] + "\">" + rows[i + 1] +
                 "</span></td></tr>\n";
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
           "<title>Qbex reference server</title>\n</head>\n<body>\n<table>\n" +
           table + "</table>\n" + notes + "</body>\n</html>\n";
}

} // namespace

class TestSimpleSpanScanner final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsPlainPagesAsTheFullReaderDoes_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QStringList>("spans"); // id, text, id, text, ...

        QTest::newRow("announcement answered")
            << ServerPage(
                   {"command", "SET_FILE_INIT", "result", "success", "fileid", "1141093913", "max_block_size",
                    "209707008", "digest_name", "xxh64"},
                   "<p>File &quot;scan 1.pdf&quot; of 1024 bytes is stored as file id 1141093913.</p>\n")
            << QStringList{"command",    "SET_FILE_INIT",  "result",    "success",     "fileid",
                           "1141093913", "max_block_size", "209707008", "digest_name", "xxh64"};
        QTest::newRow("error with every escape of the server")
            << ServerPage({"command", "SET_FILE_SEND", "result", "error", "message",
                           "File &quot;a&amp;b&quot; &lt;1&gt; isn&apos;t known"})
            << QStringList{"command", "SET_FILE_SEND", "result",
                           "error",   "message",       "File \"a&b\" <1> isn't known"};
        QTest::newRow("bare spans") << QByteArray(
                                           "<span id=command>GET_INFO</span><span id=result>success</span>")
                                    << QStringList{"command", "GET_INFO", "result", "success"};
        QTest::newRow("text around bare spans")
            << QByteArray("Result: <span id=result>success</span>, really &amp; truly\n")
            << QStringList{"result", "success"};
        QTest::newRow("empty span and span without id")
            << QByteArray("<p><span id=e></span><span>x</span><span id>y</span></p>")
            << QStringList{"e", "", "", "x", "", "y"};
        QTest::newRow("equal ids in document order")
            << QByteArray("<span id=result>error</span><span id=result>success</span>")
            << QStringList{"result", "error", "result", "success"};
        QTest::newRow("names in any case, values quoted either way or not")
            << QByteArray(
                   "<DIV Class=x><SPAN ID='Result'>ok</SPAN><sPaN iD=x/y data-v=\"a>b\">z</span ></DIV>")
            << QStringList{"Result", "ok", "x/y", "z"};
        QTest::newRow("references in id and text")
            << QByteArray("<span id=\"a&amp;b&#35;\">&#39;&#x20AC;&#8364;&#X1F600;&#0000065;</span>")
            << QStringList{"a&b#", QString::fromUtf8("'€€\U0001F600A")};
        QTest::newRow("characters beyond ASCII as they are")
            << QByteArray("<span id=s>Gr\xC3\xBC\xC3\x9F"
                          "e\xC2\xA0\xE2\x82\xAC \xF0\x9F\x98\x80</span>")
            << QStringList{"s", QString::fromUtf8("Grüße\u00A0€ \U0001F600")};
        QTest::newRow("a leading U+FEFF is a character")
            << QByteArray("<span id=\xEF\xBB\xBFs>\xEF\xBB\xBFx</span>")
            << QStringList{QStringLiteral("\uFEFFs"), QStringLiteral("\uFEFFx")};
        QTest::newRow("blocks, lists, tables in cells, inline boxes")
            << QByteArray("<!doctype html><html><body><h1>Upload</h1><div><ul>\n<li><b><i><span id=a>1</span>"
                          "</i></b></li><li><p>x<br>y<span id=b>2</span></p></li></ul></div><hr/>\n"
                          "<table><thead><tr><th>k</th></tr></thead><tbody>\n<tr><td><table><tr><td>"
                          "<span id=c>3</span></td></tr></table></td></tr></tbody></table></body></html>")
            << QStringList{"a", "1", "b", "2", "c", "3"};
        QTest::newRow("comments, a title and meta in the body")
            << QByteArray(
                   "<!-- top --><html><!----><head><!-- - -- ---></head><body><title>t</title>"
                   "<meta name=x><table><!-- in a table --><tr><td><span id=s>v</span></td></tr></table>"
                   "</body><!-- after --></html>\n<!-- end -->")
            << QStringList{"s", "v"};
        QTest::newRow("unclosed at the end")
            << QByteArray("<html><body><div><span id=s>v</span>") << QStringList{"s", "v"};
        QTest::newRow("no spans") << QByteArray("<html><body><p>nothing</p></body></html>") << QStringList();
        QTest::newRow("empty page") << QByteArray() << QStringList();
    }

    void readsPlainPagesAsTheFullReaderDoes()
    {
        QFETCH(QByteArray, page);
        QFETCH(QStringList, spans);
        const std::optional<QList<CSpanElement>> scanned = CSimpleSpanScanner::Scan(page);
        QVERIFY2(scanned.has_value(), "declined");
        QCOMPARE(FlatSpans(*scanned), spans);
        QCOMPARE(FlatSpans(CHtmlSpanReader::ParseSpans(page)), spans);
    }

    void declinesWhatCouldReadOtherwise_data()
    {
        QTest::addColumn<QByteArray>("page");

        // Span texts that need the layout of innerText, or references it does not know.
        QTest::newRow("markup in a span") << QByteArray("<span id=s>a<b>b</b></span>");
        QTest::newRow("nested spans") << QByteArray("<span id=a><span id=b>x</span></span>");
        QTest::newRow("leading space") << QByteArray("<span id=s> x</span>");
        QTest::newRow("trailing space") << QByteArray("<span id=s>x </span>");
        QTest::newRow("two spaces") << QByteArray("<span id=s>a  b</span>");
        QTest::newRow("only a space") << QByteArray("<span id=s> </span>");
        QTest::newRow("line feed") << QByteArray("<span id=s>a\nb</span>");
        QTest::newRow("tab") << QByteArray("<span id=s>a\tb</span>");
        QTest::newRow("carriage return") << QByteArray("<span id=s>a\rb</span>");
        QTest::newRow("zero byte") << QByteArray("<span id=s>a\0b</span>", 21);
        QTest::newRow("C1 control") << QByteArray("<span id=s>a\xC2\x85</span>");
        QTest::newRow("noncharacter") << QByteArray("<span id=s>\xEF\xB7\x90</span>");
        QTest::newRow("named reference beyond the few") << QByteArray("<span id=s>&eacute;</span>");
        QTest::newRow("nbsp reference") << QByteArray("<span id=s>a&nbsp;b</span>");
        QTest::newRow("reference without semicolon") << QByteArray("<span id=s>&amp b</span>");
        QTest::newRow("reference to a space") << QByteArray("<span id=s>a&#32;b</span>");
        QTest::newRow("reference to zero") << QByteArray("<span id=s>&#0;</span>");
        QTest::newRow("reference to a C1 code") << QByteArray("<span id=s>&#x80;</span>");
        QTest::newRow("reference to a surrogate") << QByteArray("<span id=s>&#xD800;</span>");
        QTest::newRow("reference beyond Unicode") << QByteArray("<span id=s>&#x110000;</span>");
        QTest::newRow("reference in capitals") << QByteArray("<span id=s>&AMP;</span>");
        QTest::newRow("control in an id") << QByteArray("<span id=\"a\tb\">x</span>");
        QTest::newRow("two ids") << QByteArray("<span id=a id=b>x</span>");
        QTest::newRow("unknown reference in an id") << QByteArray("<span id=\"&copy;\">x</span>");
        QTest::newRow("span that is not closed") << QByteArray("<span id=s>x");
        QTest::newRow("span closed by another tag") << QByteArray("<p><span id=s>x</p>");
        QTest::newRow("self-closed span") << QByteArray("<span id=\"s\"/>x</span>");
        // Where the tree builder would move, reopen or hide a span.
        QTest::newRow("span in a table")
            << QByteArray("<table><span id=s>x</span><tr><td>y</td></tr></table>");
        QTest::newRow("span in a row") << QByteArray("<table><tr><span id=s>x</span></tr></table>");
        QTest::newRow("text between rows")
            << QByteArray("<table>x<tr><td><span id=s>v</span></td></tr></table>");
        QTest::newRow("cell outside a row") << QByteArray("<td><span id=s>v</span></td>");
        QTest::newRow("item outside a list") << QByteArray("<li><span id=s>v</span></li>");
        QTest::newRow("block in a paragraph") << QByteArray("<p><div><span id=s>v</span></div></p>");
        QTest::newRow("table in a paragraph") << QByteArray("<p><table><tr><td>v</td></tr></table></p>");
        QTest::newRow("paragraph in a paragraph") << QByteArray("<p>a<p><span id=s>v</span></p></p>");
        QTest::newRow("misnested inline boxes") << QByteArray("<b><i><span id=s>v</span></b></i>");
        QTest::newRow("stray end tag") << QByteArray("</div><span id=s>v</span>");
        QTest::newRow("end tag with attribute") << QByteArray("<div><span id=s>v</span></div id=x>");
        QTest::newRow("span in the head") << QByteArray("<html><head><span id=s>v</span></head></html>");
        QTest::newRow("text in the head") << QByteArray("<html><head>x</head><body></body></html>");
        QTest::newRow("text between head and body")
            << QByteArray("<html><head></head>x<body><span id=s>v</span></body></html>");
        QTest::newRow("content after the body")
            << QByteArray("<html><body></body><span id=s>v</span></html>");
        QTest::newRow("content after the page")
            << QByteArray("<html><body></body></html><span id=s>v</span>");
        QTest::newRow("html after content") << QByteArray("<span id=s>v</span><html></html>");
        QTest::newRow("body without html") << QByteArray("<body><span id=s>v</span></body>");
        QTest::newRow("two bodies") << QByteArray("<html><body></body><body></body></html>");
        QTest::newRow("hidden attribute") << QByteArray("<div hidden><span id=s>v</span></div>");
        QTest::newRow("hidden span") << QByteArray("<span id=s hidden>v</span>");
        QTest::newRow("preformatted") << QByteArray("<pre><span id=s>v</span></pre>");
        QTest::newRow("script") << QByteArray("<script>x</script><span id=s>v</span>");
        QTest::newRow("template") << QByteArray("<template><span id=s>v</span></template>");
        QTest::newRow("link") << QByteArray("<a href=x><span id=s>v</span></a>");
        QTest::newRow("title holding markup") << QByteArray("<title><span id=s>v</span></title>");
        // The tokenizer's own edges.
        QTest::newRow("abrupt empty comment") << QByteArray("<!--><span id=s>v</span>-->");
        QTest::newRow("abrupt comment with dash") << QByteArray("<!---><span id=s>v</span>-->");
        QTest::newRow("comment ended by --!>") << QByteArray("<!-- a --!><span id=s>v</span>-->");
        QTest::newRow("comment without end") << QByteArray("<span id=s>v</span><!-- a");
        QTest::newRow("doctype after content") << QByteArray("<span id=s>v</span><!DOCTYPE html>");
        QTest::newRow("CDATA") << QByteArray("<![CDATA[x]]><span id=s>v</span>");
        QTest::newRow("processing instruction") << QByteArray("<?xml version=\"1.0\"?><span id=s>v</span>");
        QTest::newRow("angle bracket as text") << QByteArray("a < b <span id=s>v</span>");
        QTest::newRow("bogus end tag") << QByteArray("</ x><span id=s>v</span>");
        QTest::newRow("unknown element") << QByteArray("<span1 id=s>v</span1>");
        QTest::newRow("attribute without white space before it")
            << QByteArray("<span id=\"a\"class=b>v</span>");
        QTest::newRow("quote in an unquoted value") << QByteArray("<span id=a\"b>v</span>");
        QTest::newRow("empty unquoted value") << QByteArray("<span id=>v</span>");
        QTest::newRow("quote not closed") << QByteArray("<span id=\"s>v</span>");
        QTest::newRow("page ends in a tag") << QByteArray("<span id=s>v</span><div");
        QTest::newRow("byte-order mark at the start") << QByteArray("\xEF\xBB\xBF<span id=s>v</span>");
        QTest::newRow("broken UTF-8") << QByteArray("<span id=s>\xC3</span>");
    }

    void declinesWhatCouldReadOtherwise()
    {
        QFETCH(QByteArray, page);
        const std::optional<QList<CSpanElement>> scanned = CSimpleSpanScanner::Scan(page);
        QVERIFY2(!scanned.has_value(),
                 qPrintable(FlatSpans(scanned.value_or(QList<CSpanElement>())).join('|')));
    }

    // A page it declines is still read, in full, through the same call.
    void declinedPagesAreReadInFull()
    {
        const QByteArray page = "<p><span id=s> two\n words </span></p><p><span id=t>&eacute;</span></p>";
        QVERIFY(!CSimpleSpanScanner::Scan(page).has_value());
        QCOMPARE(FlatSpans(CHtmlSpanReader::ReadSpans(page, "text/html; charset=UTF-8")),
                 (QStringList{"s", "two words", "t", QString::fromUtf8("é")}));
    }
};

QTEST_GUILESS_MAIN(TestSimpleSpanScanner)
#include "tst_simplespanscanner.moc"
