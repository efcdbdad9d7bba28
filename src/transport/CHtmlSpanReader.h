#pragma once

#include "transport/IWebBrowser.h"

#include <QByteArray>
#include <QList>

// Reads the span elements of an answer page the way a browser's document shows them:
// the page is decoded by its declared or detected encoding and parsed as HTML5, and
// every span at any depth yields, in document order, its id attribute and its text as
// innerText renders it. No script runs and no author style applies: the default style
// sheet alone decides what is a block and what is not rendered. A page plain enough for
// CSimpleSpanScanner is read by it, with the same result, in a fraction of the time.
class CHtmlSpanReader final
{
public:
    // The whole span texts of a page together are kept within a budget of characters:
    // 32 Mi plus twice the page's own text. Only spans nested thousands deep reach it;
    // then the longest texts are cut to one common length so that the total fits.
    static constexpr qsizetype FixedTextBudget = 32 * 1024 * 1024;

    [[nodiscard]] static QList<CSpanElement> ReadSpans(const QByteArray& body,
                                                       const QByteArray& contentTypeHeader);
    // The full reading of a page already decoded to UTF-8: the HTML5 parse and the
    // layout of innerText, whatever the page holds.
    [[nodiscard]] static QList<CSpanElement> ParseSpans(const QByteArray& utf8Page);
};
