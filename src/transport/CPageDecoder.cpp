/*
 * Converts the bytes of a loaded page to UTF-8 whatever encoding they arrived in.
 * CPageDecoder::ToUtf8 asks four sources in falling order of authority: a byte order mark, the
 * Content-Type header, a meta element near the start of the page, and finally the bytes
 * themselves. The first three yield a CharsetChoice or nothing, and nothing passes the question on
 * to the next source, so a label that cannot be resolved counts as no declaration. Header and meta
 * labels go through the same ResolveLabel, and ConvertToUtf8 then acts on the choice. The helpers
 * keep no state between calls.
 */
#include "transport/CPageDecoder.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

// The first four are decoded by fixed code paths; named covers whatever else Qt can look up by its
// label.
enum class Encoding
{
    utf8,
    windows1252,
    utf16le,
    utf16be,
    named
};

struct CharsetChoice
{
    Encoding encoding;
    QByteArray name; // for Encoding::named
};

constexpr qsizetype kPrescanLength = 1024;

// The bytes 0x80 to 0x9F; everything else in Windows-1252 equals its code point.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsAsciiWhiteSpace(char c)
{
    // Vertical tab is left out on purpose of the HTML definition, so the standard isspace would
    // not be an equal replacement.
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool LabelIn(const QByteArray& label, std::initializer_list<const char*> labels)
{
    return std::any_of(labels.begin(), labels.end(), [&label](const char* known) { return label == known; });
}

// Resolves an encoding label the way browsers do; labels Qt cannot decode are unknown.
std::optional<CharsetChoice> ResolveLabel(const QByteArray& rawLabel)
{
    // The label lists below are in lower case and compared exactly, so the trimming and lowering
    // here must come first.
    const QByteArray label = rawLabel.trimmed().toLower();
    if (LabelIn(label,
                {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"}))
        return CharsetChoice{Encoding::utf8, {}};
    // Latin-1 and ASCII labels count as Windows-1252, as on the web. This has to precede the Qt
    // lookup, which would take iso-8859-1 literally and turn 0x93 into a control character instead
    // of an opening quotation mark.
    if (LabelIn(label, {"windows-1252", "cp1252", "x-cp1252", "iso-8859-1", "iso8859-1", "iso88591",
                        "iso_8859-1", "iso_8859-1:1987", "iso-ir-100", "latin1", "l1", "csisolatin1",
                        "ibm819", "cp819", "us-ascii", "ascii", "ansi_x3.4-1968"}))
        return CharsetChoice{Encoding::windows1252, {}};
    if (LabelIn(label,
                {"utf-16", "utf-16le", "unicode", "unicodefeff", "ucs-2", "iso-10646-ucs-2", "csunicode"}))
        return CharsetChoice{Encoding::utf16le, {}};
    if (LabelIn(label, {"utf-16be", "unicodefffe"}))
        return CharsetChoice{Encoding::utf16be, {}};
    // Testing the label here lets ConvertToUtf8 build the same decoder later without checking it
    // again.
    if (label.isEmpty() || !QStringDecoder(label.constData()).isValid())
        return std::nullopt;
    return CharsetChoice{Encoding::named, label};
}

// The value after "charset=" in a Content-Type value or a meta content attribute.
QByteArray ExtractCharset(const QByteArray& text)
{
    const QByteArray lower = text.toLower();
    qsizetype position = 0;
    // The word may occur without an equals sign behind it; the search then goes on from where it
    // stopped. In "text/html; charset=utf-8" it is found at 11, the equals sign is at 18 and the
    // value starts at 19.
    while (true) {
        position = lower.indexOf("charset", position);
        if (position < 0)
            return {};
        position += 7;
        while (position < lower.size() && IsAsciiWhiteSpace(lower[position]))
            ++position;
        if (position < lower.size() && lower[position] == '=')
            break;
    }
    ++position;
    while (position < lower.size() && IsAsciiWhiteSpace(lower[position]))
        ++position;
    if (position >= lower.size())
        return {};
    const char first = lower[position];
    if (first == '"' || first == '\'') {
        // A quote that is never closed gives an empty label, which ResolveLabel treats as unknown.
        const qsizetype close = lower.indexOf(first, position + 1);
        return close < 0 ? QByteArray() : lower.mid(position + 1, close - position - 1);
    }
    qsizetype end = position;
    while (end < lower.size() && !IsAsciiWhiteSpace(lower[end]) && lower[end] != ';')
        ++end;
    return lower.mid(position, end - position);
}

// Reads the attributes of a tag in the first bytes of a page, as the encoding prescan
// of HTML does: names and values lowercased, quotes honoured.
class CAttributeScanner final
{
public:
    CAttributeScanner(const QByteArray& bytes, qsizetype position) : m_bytes(bytes), m_nPos(position) {}
    [[nodiscard]] qsizetype Position() const { return m_nPos; }

    // Reads the next attribute; false at the tag's end or the end of the bytes.
    bool Next(QByteArray& name, QByteArray& value)
    {
        name.clear();
        value.clear();
        while (More() && (IsAsciiWhiteSpace(Peek()) || Peek() == '/'))
            ++m_nPos;
        if (!More() || Peek() == '>')
            return false;
        while (More()) {
            const char c = Peek();
            // An equals sign in first place becomes part of the name, so each call that finds an
            // attribute moves forward.
            if (c == '=' && !name.isEmpty()) {
                ++m_nPos;
                return ReadValue(value);
            }
            // White space may stand between a name and its equals sign, so only AfterName can tell
            // whether a value follows.
            if (IsAsciiWhiteSpace(c))
                return AfterName(value);
            if (c == '/' || c == '>')
                return true;
            name += Lower(c);
            ++m_nPos;
        }
        return true;
    }

private:
    [[nodiscard]] bool More() const { return m_nPos < m_bytes.size(); }
    [[nodiscard]] char Peek() const { return m_bytes[m_nPos]; }
    static char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

    bool AfterName(QByteArray& value)
    {
        SkipWhiteSpace();
        if (!More() || Peek() != '=')
            return true;
        ++m_nPos;
        return ReadValue(value);
    }

    bool ReadValue(QByteArray& value)
    {
        SkipWhiteSpace();
        if (!More())
            return true;
        const char quote = Peek();
        if (quote == '"' || quote == '\'') {
            for (++m_nPos; More() && Peek() != quote; ++m_nPos)
                value += Lower(Peek());
            if (More())
                ++m_nPos;
            return true;
        }
        // The bracket is left unread with the value empty, so that the next call to Next sees the
        // end of the tag.
        if (quote == '>')
            return true;
        for (; More() && !IsAsciiWhiteSpace(Peek()) && Peek() != '>'; ++m_nPos)
            value += Lower(Peek());
        return true;
    }

    void SkipWhiteSpace()
    {
        while (More() && IsAsciiWhiteSpace(Peek()))
            ++m_nPos;
    }

    // Held by reference: the array must outlive the scanner.
    const QByteArray& m_bytes;
    qsizetype m_nPos;
};

// The charset of one <meta> element, or nothing when it declares none that is known.
std::optional<CharsetChoice> MetaCharset(CAttributeScanner& scanner)
{
    QByteArray name, value;
    std::vector<QByteArray> seen;
    bool gotPragma = false;
    // Unset while no attribute has offered a charset; true when it came from content, which counts
    // only together with http-equiv; false when it came from a charset attribute, which stands
    // alone.
    std::optional<bool> needPragma;
    std::optional<CharsetChoice> charset;
    while (scanner.Next(name, value)) {
        // The first of several attributes with the same name wins; later ones are ignored.
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        seen.push_back(name);
        if (name == "http-equiv" && value == "content-type") {
            gotPragma = true;
        } else if (name == "content" && !charset) {
            const QByteArray label = ExtractCharset(value);
            if (!label.isEmpty()) {
                charset = ResolveLabel(label);
                needPragma = true;
            }
        } else if (name == "charset") {
            // Replaces what content may have given, while content never replaces a charset already
            // resolved.
            charset = ResolveLabel(value);
            needPragma = false;
        }
    }
    if (!needPragma || (*needPragma && !gotPragma) || !charset)
        return std::nullopt;
    // A page that calls itself UTF-16 in ASCII bytes cannot be UTF-16.
    if (charset->encoding == Encoding::utf16le || charset->encoding == Encoding::utf16be)
        return CharsetChoice{Encoding::utf8, {}};
    return charset;
}

bool StartsWithAt(const QByteArray& bytes, qsizetype position, const char* text, bool ignoreCase)
{
    // Near the end of the bytes the piece comes out shorter than the text and does not match, so
    // callers need no bounds check.
    const QByteArray piece = bytes.mid(position, qsizetype(qstrlen(text)));
    return ignoreCase ? piece.compare(text, Qt::CaseInsensitive) == 0 : piece == text;
}

qsizetype SkipPast(const QByteArray& bytes, qsizetype position, const char* marker)
{
    const qsizetype found = bytes.indexOf(marker, position);
    return found < 0 ? bytes.size() : found + qsizetype(qstrlen(marker));
}

// The HTML encoding prescan over the page's first 1024 bytes.
std::optional<CharsetChoice> PrescanCharset(const QByteArray& body)
{
    const QByteArray head = body.left(kPrescanLength);
    qsizetype position = 0;
    while (position < head.size()) {
        // Comments must be tested before the general "<!" case, which would end them at the first
        // ">" and expose a meta element that is commented out.
        if (StartsWithAt(head, position, "<!--", false)) {
            // Starting two bytes in lets the opening dashes serve as the closing ones, so "<!-->"
            // is a complete comment.
            position = SkipPast(head, position + 2, "-->");
        } else if (StartsWithAt(head, position, "<meta", true) && position + 5 < head.size() &&
                   (IsAsciiWhiteSpace(head[position + 5]) || head[position + 5] == '/')) {
            CAttributeScanner scanner(head, position + 5);
            if (auto charset = MetaCharset(scanner))
                return charset;
            position = scanner.Position();
        } else if (head[position] == '<' && position + 1 < head.size() &&
                   (IsAsciiLetter(head[position + 1]) ||
                    (head[position + 1] == '/' && position + 2 < head.size() &&
                     IsAsciiLetter(head[position + 2])))) {
            while (position < head.size() && !IsAsciiWhiteSpace(head[position]) && head[position] != '>')
                ++position;
            CAttributeScanner scanner(head, position);
            QByteArray name, value;
            // The attributes are read only to find the real end of the tag: a ">" or "<meta"
            // inside a quoted value must not be taken for markup.
            while (scanner.Next(name, value)) {
            }
            position = scanner.Position() + 1;
        } else if (StartsWithAt(head, position, "<!", false) || StartsWithAt(head, position, "</", false) ||
                   StartsWithAt(head, position, "<?", false)) {
            position = SkipPast(head, position, ">");
        } else {
            ++position;
        }
    }
    return std::nullopt;
}

QString DecodeWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        // char may be signed; without the cast, bytes from 0x80 up would compare as negative. 0x93
        // gives index 19 of the table, 0x201C.
        const uchar value = uchar(byte);
        *out++ = value >= 0x80 && value < 0xA0 ? QChar(kWindows1252High[value - 0x80]) : QChar(value);
    }
    return text;
}

bool IsValidUtf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of a remainder kept for the
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode works lazily: the conversion to QString runs it, so hasError means something only
    // after this line, although the text itself is not used.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// UTF-8 as gumbo needs it: valid bytes pass unchanged, broken sequences become U+FFFD.
QByteArray CleanUtf8(QByteArrayView bytes)
{
    if (IsValidUtf8(bytes))
        return bytes.toByteArray();
    return QString::fromUtf8(bytes).toUtf8();
}

QByteArray DecodeWith(QStringDecoder decoder, QByteArrayView bytes)
{
    const QString text = decoder.decode(bytes);
    return text.toUtf8();
}

QByteArray ConvertToUtf8(QByteArrayView bytes, const CharsetChoice& choice)
{
    switch (choice.encoding) {
    case Encoding::utf8:
        return CleanUtf8(bytes);
    case Encoding::windows1252:
        return DecodeWindows1252(bytes).toUtf8();
    case Encoding::utf16le:
        return DecodeWith(QStringDecoder(QStringDecoder::Utf16LE), bytes);
    case Encoding::utf16be:
        return DecodeWith(QStringDecoder(QStringDecoder::Utf16BE), bytes);
    case Encoding::named:
        break;
    }
    return DecodeWith(QStringDecoder(choice.name.constData()), bytes);
}

std::optional<CharsetChoice> ByteOrderMark(const QByteArray& body, qsizetype& markLength)
{
    // The length also tells the caller how many bytes to cut off, so that the mark does not end up
    // in the text.
    markLength = body.startsWith("\xEF\xBB\xBF")                              ? 3
                 : body.startsWith("\xFE\xFF") || body.startsWith("\xFF\xFE") ? 2
                                                                              : 0;
    if (markLength == 3)
        return CharsetChoice{Encoding::utf8, {}};
    if (markLength == 2)
        return CharsetChoice{body[0] == '\xFE' ? Encoding::utf16be : Encoding::utf16le, {}};
    return std::nullopt;
}

} // namespace

QByteArray CPageDecoder::ToUtf8(const QByteArray& body, const QByteArray& contentTypeHeader)
{
    qsizetype markLength = 0;
    if (const auto bom = ByteOrderMark(body, markLength))
        return ConvertToUtf8(QByteArrayView(body).sliced(markLength), *bom);
    if (const auto declared = ResolveLabel(ExtractCharset(contentTypeHeader)))
        return ConvertToUtf8(body, *declared);
    if (const auto meta = PrescanCharset(body))
        return ConvertToUtf8(body, *meta);
    // Text in another encoding that uses bytes above 0x7F rarely forms valid UTF-8, so passing
    // this test is good evidence. A lone 0xE9 between ASCII letters fails it and is read as
    // Windows-1252, giving U+00E9. An empty or pure ASCII body passes unchanged.
    if (IsValidUtf8(body))
        return body;
    return ConvertToUtf8(body, CharsetChoice{Encoding::windows1252, {}});
}
