/*
 * Gives pages as raw bytes, with a Content-Type value, to CHtmlSpanReader::ReadSpans and checks
 * the ids and texts of the spans that come back, in the order of their start tags. The first three
 * tests are table-driven: Qt Test calls the slot ending in _data, then runs the slot of the same
 * name once per row, where QFETCH fetches the columns by name and type, so both slots must agree
 * on these. FlatSpans turns the result into one string list that a row can spell out. The
 * remaining tests build very long or very deep pages with Repeat and check counts, lengths and the
 * innermost text. No test leaves state behind for another.
 */
#include "common/FlatSpans.h"
#include "transport/CHtmlSpanReader.h"

#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

namespace {

QByteArray Repeat(const QByteArray& piece, int count)
{
    return piece.repeated(count);
}

} // namespace

class TestHtmlSpanReader final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsSpansAsTheBrowserRendersThem_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QStringList>("spans"); // id, text, id, text, ...

        // Only what stands inside a span is expected: the title, the th cells and the note do not
        // appear in the list.
        QTest::newRow("reference server answer")
            << QByteArray(
                   "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
                   "<title>Qbex reference server</title>\n</head>\n<body>\n<table>\n"
                   "<tr><th>command</th><td><span id=\"command\">GET_INFO</span></td></tr>\n"
                   "<tr><th>result</th><td><span id=\"result\">success</span></td></tr>\n"
                   "<tr><th>server_name</th><td><span id=\"server_name\">Qbex &amp; Co</span></td></tr>\n"
                   "</table>\n<p>A note</p>\n</body>\n</html>\n")
            << QStringList{"command", "GET_INFO", "result", "success", "server_name", "Qbex & Co"};
        QTest::newRow("no spans") << QByteArray("<html><body><p>nothing</p></body></html>") << QStringList();
        // A missing id and an empty one both come out as an empty string, so the result does not
        // tell them apart.
        QTest::newRow("span without id") << QByteArray("<span>x</span>") << QStringList{"", "x"};
        QTest::newRow("empty id") << QByteArray("<span id=\"\">x</span>") << QStringList{"", "x"};
        QTest::newRow("empty span") << QByteArray("<span id=result></span>") << QStringList{"result", ""};
        // Duplicates are neither merged nor dropped; whoever looks up an id has to choose between
        // them.
        QTest::newRow("equal ids in document order")
            << QByteArray("<span id=result>error</span><span id=result>success</span>")
            << QStringList{"result", "error", "result", "success"};
        // The outer span comes first because its start tag does, although it ends last. Its text
        // includes that of the inner one: "a " + "b" + " c".
        QTest::newRow("nested spans") << QByteArray("<span id=outer>a <span id=inner>b</span> c</span>")
                                      << QStringList{"outer", "a b c", "inner", "b"};
        // The z follows the last end tag and so belongs to no span. The y stands after c has
        // closed but before b does, so a and b have it and c does not.
        QTest::newRow("nested three deep")
            << QByteArray("<span id=a><span id=b><span id=c>x</span>y</span></span>z")
            << QStringList{"a", "xy", "b", "xy", "c", "x"};
        QTest::newRow("spans at any depth")
            << QByteArray("<div><ul><li><b><span id=deep>d</span></b></li></ul></div><span id=top>t</span>")
            << QStringList{"deep", "d", "top", "t"};
        // EF BB BF is a byte order mark only at the very start of a page. Here it stands further
        // in, so it must survive in the id and in the text.
        QTest::newRow("a leading U+FEFF is a character")
            << QByteArray("<span id=\xEF\xBB\xBFs>\xEF\xBB\xBFx</span>")
            << QStringList{QStringLiteral("\uFEFFs"), QStringLiteral("\uFEFFx")};
        // Blanks at both edges vanish, and each run of white space between words becomes one
        // space.
        QTest::newRow("white space collapses")
            << QByteArray("<span id=s>\n   two\t\twords \r\n </span>") << QStringList{"s", "two words"};
        QTest::newRow("line breaks") << QByteArray("<span id=s>one <br>two<br/>  three</span>")
                                     << QStringList{"s", "one\ntwo\nthree"};
        // A div puts one line feed on each side of its text; the p of the next row puts two, which
        // shows as an empty line.
        QTest::newRow("block inside")
            << QByteArray("<span id=s>a<div> b </div>c</span>") << QStringList{"s", "a\nb\nc"};
        QTest::newRow("paragraph inside")
            << QByteArray("<span id=s>a<p>b</p>c</span>") << QStringList{"s", "a\n\nb\n\nc"};
        QTest::newRow("blocks at the edges leave no line feeds")
            << QByteArray("<span id=s><div><p>only</p></div></span>") << QStringList{"s", "only"};
        // The span tag inside the script is raw text and must not open an element, so no span with
        // the id "no" is expected.
        QTest::newRow("script and style left out")
            << QByteArray("<span id=s>a<script>var t = \"<span id=no>\";</script><style>b{}</style>b</span>")
            << QStringList{"s", "ab"};
        // References are decoded in the id as well as in the text. Hexadecimal 20AC and decimal
        // 8364 are the same euro sign, the no-break space is not collapsed like an ordinary blank,
        // and &copy counts even without its semicolon.
        QTest::newRow("entities decoded")
            << QByteArray(
                   "<span id=\"a&amp;b\">&amp;&lt;&gt;&quot;&#39;&eacute;&#x20AC;&#8364;&nbsp;|&copy</span>")
            << QStringList{"a&b", QString::fromUtf8("&<>\"'é€€\u00A0|©")};
        // Only names ignore case; the id value keeps its capital R. In an unquoted value the slash
        // is part of the value, not the end of the tag.
        QTest::newRow("tag and attribute names in any case")
            << QByteArray("<SPAN ID='Result'>ok</SPAN><sPaN iD=x/y>z</span>")
            << QStringList{"Result", "ok", "x/y", "z"};
        QTest::newRow("preformatted text keeps its white space")
            << QByteArray("<span id=s><pre>a  b\n c</pre></span>") << QStringList{"s", "a  b\n c"};
        // Cells are parted by a tab and rows by a line feed, while the blanks written between the
        // table's tags and around b disappear.
        QTest::newRow("table cells and rows")
            << QByteArray(
                   "<span id=s><table> <tr> <td>a</td> <td> b </td> </tr>\n<tr><td>c</td><td>d</td></tr>"
                   "</table></span>")
            << QStringList{"s", "a\tb\nc\td"};
        // The blank before y is kept because x precedes it on the same line. The blank between the
        // two spans lies outside both, so neither text has it.
        QTest::newRow("blank before an inline span belongs to it")
            << QByteArray("<p>x<span id=own> y</span> <span id=other>z</span></p>")
            << QStringList{"own", " y", "other", "z"};
        // A hidden element has no layout, so nothing collapses and the br adds no line feed: "  a
        // " + "b" + " ".
        QTest::newRow("hidden span gives its plain text")
            << QByteArray("<span id=s hidden>  a  <b>b</b><br> </span>") << QStringList{"s", "  a  b "};
        QTest::newRow("span written in the head moves to the body")
            << QByteArray("<html><head><title>t</title><span id=s>x</span></head><body></body></html>")
            << QStringList{"s", "x"};
        QTest::newRow("template contents are no part of the page")
            << QByteArray("<template><span id=t>x</span></template><span id=s>y</span>")
            << QStringList{"s", "y"};
        // Markup inside these two elements is plain text to an HTML parser, so the expected list
        // is empty.
        QTest::newRow("title and textarea hold no elements")
            << QByteArray("<title><span id=t>x</span></title><textarea><span id=u>y</span></textarea>")
            << QStringList();
        QTest::newRow("comment left out")
            << QByteArray("<span id=s>a<!-- <span id=c>b</span> -->c</span>") << QStringList{"s", "ac"};
        // The </div> matches nothing open and is ignored, so </span> closes b and c opens inside
        // a. The end of the page closes the rest, and the unfinished tag at the end is dropped: a
        // gets "one" + "two" + "three".
        QTest::newRow("malformed and unclosed")
            << QByteArray("<span id=a>one<span id=b>two</div></span><span id=c>thr<i>ee<span")
            << QStringList{"a", "onetwothree", "b", "two", "c", "three"};
        // The open quote swallows the rest of the page, so the second tag never ends and yields no
        // span.
        QTest::newRow("attribute without quotes or end")
            << QByteArray("<span id=ok>fine</span><span id=\"broken>lost") << QStringList{"ok", "fine"};
    }

    void readsSpansAsTheBrowserRendersThem()
    {
        QFETCH(QByteArray, page);
        QFETCH(QStringList, spans);
        QCOMPARE(FlatSpans(CHtmlSpanReader::ReadSpans(page, "text/html")), spans);
    }

    void decodesThePageByItsCharset_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("text");

        // C3 A9 is "é" in UTF-8 and "Ã©" in Windows-1252: which of the two comes out shows
        // which encoding was chosen.
        const QByteArray utf8Bytes = "<span id=s>\xC3\xA9</span>";
        const QString asUtf8 = QString::fromUtf8("é");
        const QString as1252 = QString::fromUtf8("Ã©");

        QTest::newRow("Windows-1252 by header")
            << QByteArray("<span id=s>caf\xE9 \x80 \x93q\x94</span>")
            << QByteArray("text/html; charset=windows-1252") << QString::fromUtf8("café € “q”");
        // In true ISO-8859-1 the byte 80 is a control character; the euro sign shows that the
        // label was taken for Windows-1252, as browsers do.
        QTest::newRow("ISO-8859-1 read as Windows-1252")
            << QByteArray("<span id=s>caf\xE9 \x80</span>") << QByteArray("text/html;charset=ISO-8859-1")
            << QString::fromUtf8("café €");
        QTest::newRow("header charset quoted")
            << utf8Bytes << QByteArray("text/html; charset=\"Windows-1252\"") << as1252;
        QTest::newRow("header charset overrides detection")
            << utf8Bytes << QByteArray("text/html; charset=latin1") << as1252;
        QTest::newRow("meta charset")
            << "<meta charset=\"windows-1252\">" + utf8Bytes << QByteArray("text/html") << as1252;
        QTest::newRow("meta http-equiv")
            << "<head><META HTTP-EQUIV=Content-Type CONTENT='text/html; charset=iso-8859-1'></head>" +
                   utf8Bytes
            << QByteArray() << as1252;
        // Same content value as in the row before. Without http-equiv it must be ignored, and the
        // bytes are then detected as UTF-8.
        QTest::newRow("meta content without http-equiv is no declaration")
            << "<meta content='text/html; charset=iso-8859-1'>" + utf8Bytes << QByteArray() << asUtf8;
        QTest::newRow("meta inside a comment is no declaration")
            << "<!-- <meta charset=windows-1252> -->" + utf8Bytes << QByteArray() << asUtf8;
        // The meta tag begins at byte 3 + 1100 + 4 = 1107, past the 1024 that are searched.
        QTest::newRow("meta after the first 1024 bytes is not seen")
            << "<p>" + QByteArray(1100, 'x') + "</p><meta charset=windows-1252>" + utf8Bytes << QByteArray()
            << asUtf8;
        QTest::newRow("header wins over meta")
            << "<meta charset=windows-1252>" + utf8Bytes << QByteArray("text/html; charset=utf-8") << asUtf8;
        // Together with the rows above this fixes the order of precedence: byte order mark,
        // header, meta, then detection.
        QTest::newRow("byte order mark wins over header")
            << "\xEF\xBB\xBF" + utf8Bytes << QByteArray("text/html; charset=windows-1252") << asUtf8;
        QTest::newRow("undeclared valid UTF-8") << utf8Bytes << QByteArray("text/html") << asUtf8;
        // E9 opens a three-byte UTF-8 sequence, but only one continuation byte follows before the
        // "<". Detection therefore rejects UTF-8 and takes Windows-1252.
        QTest::newRow("undeclared bytes that are not UTF-8")
            << QByteArray("<span id=s>\xE9\x80</span>") << QByteArray() << QString::fromUtf8("é€");
        QTest::newRow("unknown label falls back to detection")
            << utf8Bytes << QByteArray("text/html; charset=no-such-thing") << asUtf8;
        // With UTF-8 declared there is no fallback to Windows-1252. FF is never valid and C3 lacks
        // its second byte, so each becomes one U+FFFD and the z is kept.
        QTest::newRow("broken UTF-8 becomes replacement characters")
            << QByteArray("<span id=s>a\xFF\xC3z</span>") << QByteArray("text/html; charset=UTF-8")
            << QString::fromUtf8("a\uFFFD\uFFFDz");
        const QString utf16Page = QString::fromUtf8("<span id=s>é€</span>");
        // FF FE announces little-endian order, and utf16() gives the units in the machine's own
        // order, so the row relies on a little-endian machine. The size is doubled because it
        // counts 16-bit units, not bytes.
        QTest::newRow("UTF-16 with byte order mark")
            << "\xFF\xFE" + QByteArray(reinterpret_cast<const char*>(utf16Page.utf16()), utf16Page.size() * 2)
            << QByteArray("text/html") << QString::fromUtf8("é€");
    }

    void decodesThePageByItsCharset()
    {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, text);
        QCOMPARE(FlatSpans(CHtmlSpanReader::ReadSpans(page, contentType)), (QStringList{"s", text}));
    }

    void readsWhatIsNoHtmlWithoutHarm_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("contentType");

        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("plain text") << QByteArray("Internal Server Error\n") << QByteArray("text/plain");
        QTest::newRow("json") << QByteArray("{\"result\": \"success\"}") << QByteArray("application/json");
        QTest::newRow("zero bytes") << QByteArray(4096, '\0') << QByteArray();
        QTest::newRow("lone angle brackets") << QByteArray("<<<<>>>></</<!<?") << QByteArray();
        // The fixed seed makes the noise the same in each run, so a failure can be repeated. The
        // last row depends on it too: other bytes could hold an unclosed "<!" that swallows the
        // start of the appended span.
        QRandomGenerator random(4242);
        QByteArray noise(1 << 20, Qt::Uninitialized);
        for (char& c : noise)
            c = char(random.bounded(256));
        QTest::newRow("a megabyte of random bytes") << noise << QByteArray("text/html");
        QTest::newRow("random bytes with a span") << noise.left(5000) + "<span id=s>v</span>" << QByteArray();
    }

    void readsWhatIsNoHtmlWithoutHarm()
    {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, contentType);
        // The rows carry no expected result; what can be checked is derived from the page itself,
        // and for the others it is enough that the call returns.
        const QList<CSpanElement> spans = CHtmlSpanReader::ReadSpans(page, contentType);
        if (!page.contains("<span"))
            QVERIFY(spans.isEmpty());
        if (page.endsWith("<span id=s>v</span>"))
            QVERIFY(!spans.isEmpty() && spans.constLast().m_strText.endsWith(QLatin1Char('v')));
    }

    void readsPagesOfManyMegabytes()
    {
        const QByteArray words = Repeat("word ", 2'000'000);
        const QList<CSpanElement> one =
            CHtmlSpanReader::ReadSpans("<span id=big>" + words + "</span>", "text/html");
        QCOMPARE(one.size(), 1);
        // The page holds 2,000,000 times five characters. Only the blank after the last word is
        // dropped, which leaves 9,999,999, so a single long text is not cut.
        QCOMPARE(one[0].m_strText.size(), words.size() - 1);

        QByteArray flat = "<html><body>";
        // The line feed is added after the end tag, outside the span, and so must not show up in
        // the texts.
        for (int i = 0; i < 100'000; ++i)
            flat += "<span id=f" + QByteArray::number(i) + ">value " + QByteArray::number(i) + "</span>\n";
        const QList<CSpanElement> many = CHtmlSpanReader::ReadSpans(flat, "text/html");
        QCOMPARE(many.size(), 100'000);
        QCOMPARE(many.constLast().m_strId, QStringLiteral("f99999"));
        QCOMPARE(many.constLast().m_strText, QStringLiteral("value 99999"));
    }

    // The text of each span is a slice of one laid-out text, so nesting costs nothing
    // extra until the texts themselves add up: thousands of levels come out whole.
    void nestedSpansComeOutWhole()
    {
        constexpr int depth = 3000;
        const QList<CSpanElement> spans =
            CHtmlSpanReader::ReadSpans(Repeat("<span id=n>x", depth) + Repeat("</span>", depth), "text/html");
        QCOMPARE(spans.size(), depth);
        // Span i holds its own x and those of the levels below it: 3000 characters for the first,
        // 1 for the last. That is 4,501,500 in all, still without a cut.
        for (int i = 0; i < depth; ++i)
            QCOMPARE(spans[i].m_strText.size(), depth - i);
    }

    // A page nested a hundred thousand deep would repeat its text into billions of
    // characters; the longest texts are cut to one common length instead.
    void spanTextsOfAPathologicalPageStayWithinBudget()
    {
        constexpr int depth = 100'000;
        // No span is closed, so each one reaches to the end of the page. Uncut, the texts would
        // add up to 100,000 * 100,001 / 2 = 5,000,050,000 characters.
        const QList<CSpanElement> spans = CHtmlSpanReader::ReadSpans(Repeat("<span>x", depth), "text/html");
        QCOMPARE(spans.size(), depth);
        qsizetype total = 0;
        for (const CSpanElement& span : spans) {
            QVERIFY(!span.m_strText.contains(QLatin1Char(' ')));
            total += span.m_strText.size();
        }
        // The limit is the fixed budget plus an allowance of two characters for each span.
        QVERIFY(total <= CHtmlSpanReader::FixedTextBudget + 2 * depth);
        // The outermost text is shortened, not emptied, and the innermost, shorter than the common
        // length, stays whole.
        QVERIFY(spans.constFirst().m_strText.size() > 100);
        QCOMPARE(spans.constLast().m_strText, QStringLiteral("x"));
    }

    // Cut texts end between characters: a cut never keeps half of a surrogate pair. With
    // 4,999 spans around 7,000 characters of two units each, the common length is odd.
    void cutTextsEndBetweenCharacters()
    {
        constexpr int depth = 4999;
        // Four bytes in UTF-8 but two units in a QString. Each pair starts at an even index, so a
        // cut at an odd length would leave half a pair at the end.
        const QByteArray emoji = QStringLiteral("\U0001F600").toUtf8();
        const QList<CSpanElement> spans =
            CHtmlSpanReader::ReadSpans(Repeat("<span>", depth) + Repeat(emoji, 7000), "text/html");
        QCOMPARE(spans.size(), depth);
        // Without a cut the loop below would prove nothing, since the full text of 14,000 units is
        // valid anyway.
        QVERIFY(spans.constFirst().m_strText.size() < 2 * 7000); // the texts were cut
        for (const CSpanElement& span : spans)
            QVERIFY2(span.m_strText.isValidUtf16(), qPrintable(QString::number(span.m_strText.size())));
    }

    // Neither the parse nor its release may recurse once per level of nesting: on a
    // small stack a deep page would overflow it.
    void readsADeepPageOnASmallStack()
    {
        // The 512 KiB stack set below leaves under nine bytes for each of the 60,000 levels, too
        // little for even one call per level.
        constexpr int depth = 60'000;
        const QByteArray page = Repeat("<span id=d>", depth) + "deepest";
        qsizetype count = 0;
        QString innermost;
        // The results are copied to the outer variables because the list itself is destroyed on
        // the small stack as well. The thread writes them and the test reads them only after
        // wait(), so no lock is needed.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            const QList<CSpanElement> spans = CHtmlSpanReader::ReadSpans(page, "text/html");
            count = spans.size();
            innermost = spans.isEmpty() ? QString() : spans.constLast().m_strText;
        }));
        // The stack size takes effect only if it is set before start().
        thread->setStackSize(512 * 1024);
        thread->start();
        QVERIFY(thread->wait());
        QCOMPARE(count, depth);
        QCOMPARE(innermost, QStringLiteral("deepest"));
    }
};

QTEST_GUILESS_MAIN(TestHtmlSpanReader)
#include "tst_htmlspanreader.moc"
