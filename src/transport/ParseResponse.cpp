#include "transport/ParseResponse.h"

#include "protocol/CResponse.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// Every field is 8-bit text in the local encoding; what it cannot represent is lost
// here, once, rather than wherever a field is written out later.
QString Local8Bit(const QString& text)
{
    // ASCII passes through every local 8-bit encoding as it is, and answers are mostly ASCII.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return text;
    // A leading U+FEFF is part of the text, not a byte-order mark.
    QStringDecoder decode(QStringDecoder::System, QStringDecoder::Flag::ConvertInitialBom);
    return decode(text.toLocal8Bit());
}

} // namespace

void ParseResponse(const CLoadedPage& page, CResponse& response)
{
    if (page.m_spans.isEmpty())
        return;
    const QString url = Local8Bit(page.m_strUrl);
    for (const CSpanElement& span : page.m_spans) {
        response.m_fields.SetAt(Local8Bit(span.m_strId), Local8Bit(span.m_strText));
        // Set after every span, so that "_URL" takes its place in the walk right after
        // the first field and a span that calls itself "_URL" cannot hide the address.
        response.m_fields.SetAt(QStringLiteral("_URL"), url);
    }
}
