#pragma once

#include "transport/IWebBrowser.h"

#include <QByteArrayView>
#include <QList>

#include <optional>

// Reads the spans of an answer page that is plain enough for its span texts to be
// certain without building the document: a page of a few elements (the structure of a
// document, blocks, paragraphs and headings, lists, tables, a few inline elements),
// each closed where it was opened and placed where the HTML5 tree builder leaves it,
// whose spans hold nothing but text, with single spaces between words and only the
// character references that answer pages use. A server script's answer, a table of
// fields, is such a page. Reading it this way takes microseconds, where the HTML5
// parse and the layout of innerText take tens, and a transfer waits for that on every
// answer, twice a file.
//
// Anything else is declined, and the page is then read in full: another element, a
// comment it does not know the end of, a span with markup or with white space that
// would collapse, a construct that the tree builder would move, close or open again
// (text or a span between the rows of a table, a block inside a paragraph), an element
// that is not rendered. What it accepts, it reads exactly as the full reader does.
class CSimpleSpanScanner final
{
public:
    // page: the page decoded to UTF-8. nullopt when it is not plain enough.
    [[nodiscard]] static std::optional<QList<CSpanElement>> Scan(QByteArrayView page);
};
