// Feeds arbitrary bytes to the reader of the server's answer pages the way the browser
// hands it a loaded page: the body with its Content-Type header, then the spans into a
// response's fields. Besides "no crash, no sanitizer report" it checks what the program
// after it relies on:
// - the decoded page is valid UTF-8, as gumbo needs it;
// - every span's id and text is well-formed UTF-16, so that no half character reaches
//   the fields and the log;
// - a page has no more spans than span tags;
// - the span texts together stay within the reader's budget;
// - the response holds, for every id, the last text given to it, and the page's address,
//   each once and in the walk order of its table;
// - a page that the quick scanner of plain pages accepts reads there exactly as the full
//   HTML5 parse reads it.

#include "protocol/CResponse.h"
#include "transport/CHtmlSpanReader.h"
#include "transport/CPageDecoder.h"
#include "transport/CSimpleSpanScanner.h"
#include "transport/ParseResponse.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// The header is picked by the low four bits of the input's first byte, so that a seed
// file names it with one of "0123456789:;<=>?": none; the reference server's; labels the
// decoder reads itself; encodings Qt decodes by name, multi-byte and stateful ones among
// them; and labels that must fall back to the page's own declaration or detection.
constexpr std::array<const char*, 16> kContentTypes = {"",
                                                       "text/html; charset=UTF-8",
                                                       "text/html",
                                                       "text/html; charset=windows-1252",
                                                       "text/html;charset=ISO-8859-1",
                                                       "text/html; charset=utf-16",
                                                       "text/html; charset=UTF-16BE",
                                                       "text/html; charset=\"Shift_JIS\"",
                                                       "text/html; charset=koi8-r",
                                                       "text/html; charset=gb18030",
                                                       "text/html; charset=big5",
                                                       "text/html; charset=euc-kr",
                                                       "text/html; charset=iso-2022-jp",
                                                       "text/html; charset=no-such-thing",
                                                       "text/html; charset=",
                                                       "application/json; charset='utf-8"};

// How many characters of laid-out text one byte of the decoded page can become at most.
// Most bytes give at most one; but a tag of three bytes can give two line feeds, a named
// entity of four bytes two characters, and gumbo expands the nine bytes of <isindex> into
// a prompt of some fifty.
constexpr qsizetype kTextPerPageByte = 8;

const QString kUrl = QStringLiteral("http://127.0.0.1:8080/intranet/documents/zem_handle.php");

void Require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "Broken: %s\n", what);
    std::abort();
}

bool IsValidUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// The tree builder neither makes nor clones a span element (it is no formatting
// element), so every span stands for a "<span" of the decoded page.
qsizetype CountSpanTags(const QByteArray& page)
{
    qsizetype count = 0;
    for (qsizetype at = page.indexOf('<'); at >= 0; at = page.indexOf('<', at + 1))
        count += page.mid(at + 1, 4).compare("span", Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

// As the fields keep a text: a leading U+FEFF is a character of it, not a byte-order mark.
QString Local8Bit(const QString& text)
{
    QStringDecoder decode(QStringDecoder::System, QStringDecoder::Flag::ConvertInitialBom);
    return decode(text.toLocal8Bit());
}

void CheckSpans(const QList<CSpanElement>& spans, const QByteArray& page)
{
    Require(spans.size() <= CountSpanTags(page), "no more spans than span tags");
    qsizetype total = 0;
    qsizetype longest = 0;
    for (const CSpanElement& span : spans) {
        total += span.m_strText.size();
        longest = std::max(longest, span.m_strText.size());
    }
    // 32 Mi plus twice the page's text, and the page's text is bounded by its size.
    Require(total <= CHtmlSpanReader::FixedTextBudget + 2 * kTextPerPageByte * (page.size() + 1),
            "span texts within the budget");
    for (const CSpanElement& span : spans) {
        Require(span.m_strId.isValidUtf16(), "ids are whole UTF-16");
        Require(span.m_strText.isValidUtf16(), "texts are whole UTF-16");
    }
}

// The fields must walk bucket by bucket, each name once, each holding the last text of
// its id as the local 8-bit encoding keeps it, and "_URL" the page's address.
void CheckResponse(const QList<CSpanElement>& spans)
{
    CResponse response;
    ParseResponse(CLoadedPage{kUrl, spans}, response);
    const CAssociativeArray& fields = response.m_fields;
    if (spans.isEmpty()) {
        Require(fields.IsEmpty(), "a page without spans gives no fields");
        return;
    }
    QHash<QString, QString> expected;
    for (const CSpanElement& span : spans)
        expected.insert(Local8Bit(span.m_strId), Local8Bit(span.m_strText));
    expected.insert(QStringLiteral("_URL"), kUrl);
    Require(fields.GetCount() == expected.size(), "one field per id and the address");

    const auto items = fields.Items();
    Require(items.size() == size_t(fields.GetCount()), "the walk visits every field");
    QSet<QString> seen;
    int bucket = 0;
    for (const auto& [name, value] : items) {
        const auto found = expected.constFind(name);
        Require(found != expected.constEnd() && found.value() == value, "a field holds its id's last text");
        Require(!seen.contains(name), "each field once");
        seen.insert(name);
        const int nameBucket = CAssociativeArray::BucketOf(name.toLocal8Bit());
        Require(nameBucket >= bucket, "fields in bucket order");
        bucket = nameBucket;
    }
}

void CheckQuickReading(const QByteArray& page)
{
    const std::optional<QList<CSpanElement>> scanned = CSimpleSpanScanner::Scan(page);
    if (scanned)
        Require(*scanned == CHtmlSpanReader::ParseSpans(page), "the quick reading is the full one");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray contentType(kContentTypes[data[0] & 0x0F]);
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const QByteArray page = CPageDecoder::ToUtf8(body, contentType);
    Require(IsValidUtf8(page), "the decoded page is valid UTF-8");
    const QList<CSpanElement> spans = CHtmlSpanReader::ReadSpans(body, contentType);
    CheckSpans(spans, page);
    CheckResponse(spans);
    CheckQuickReading(page);
    return 0;
}
