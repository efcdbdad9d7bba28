// Builds answer pages out of the pieces that plain pages are made of, and of pieces just
// beside them, so that most pages are close to what the quick scanner accepts: each byte
// of the input picks a piece. Whatever page the scanner accepts must read there exactly
// as the full HTML5 parse and the layout of innerText read it. Arbitrary bytes (the
// answer-page target) rarely make a page the scanner takes; these nearly always come
// close.

#include "transport/CHtmlSpanReader.h"
#include "transport/CSimpleSpanScanner.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

const char* const kPieces[] = {
    // The structure of a document.
    "<!DOCTYPE html>", "<!doctype html>", "<html lang=\"en\">", "</html>", "<head>", "</head>", "<body>",
    "</body>", "<title>t</title>", "<title>a<b</title>", "<meta charset=\"UTF-8\">", "<meta name=x/>",
    // Blocks, lists and tables.
    "<div>", "</div>", "<p>", "</p>", "<h1>", "</h1>", "<ul>", "</ul>", "<ol>", "</ol>", "<li>", "</li>",
    "<table>", "</table>", "<tbody>", "</tbody>", "<thead>", "</thead>", "<tr>", "</tr>", "<td>", "</td>",
    "<th>", "</th>", "<hr>", "<br>", "<br/>",
    // Inline boxes.
    "<b>", "</b>", "<i>", "</i>", "<strong>", "</strong>", "<code>", "</code>",
    // Spans, their attributes and their ends.
    "<span id=\"a\">", "<span id=b>", "<span id='c'>", "<span>", "<span id>", "<span class=x id=\"a\">",
    "<SPAN ID=A>", "<span id=\"&amp;&#39;\">", "<span id=a id=b>", "<span hidden id=h>", "<span id=\"s\"/>",
    "</span>", "</SPAN>", "</span >",
    // Texts.
    "x", "word", " ", "  ", "a b", "\n", "\t", "\r\n", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#39;",
    "&#x20AC;", "&#128512;", "&nbsp;", "&eacute;", "&amp", "&#32;", "&#x80;", "\xC3\xA9", "\xC2\xA0",
    "\xEF\xBB\xBF", "\xC2\x85", "<", "&",
    // Comments, and elements the scanner does not take.
    "<!-- c -->", "<!---->", "<!-->", "<!-- a --!> -->", "<pre>", "</pre>", "<a href=x>", "</a>",
    "<script>var s = '<span id=q>';</script>", "<div hidden>"};
constexpr size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);

void Require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "Broken: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray page;
    for (size_t i = 0; i < size; ++i)
        page += kPieces[data[i] % kPieceCount];
    const std::optional<QList<CSpanElement>> scanned = CSimpleSpanScanner::Scan(page);
    if (scanned)
        Require(*scanned == CHtmlSpanReader::ParseSpans(page), "the quick reading is the full one");
    return 0;
}
