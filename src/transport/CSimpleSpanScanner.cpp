#include "transport/CSimpleSpanScanner.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// What an element is to the scanner: where it may stand and what it may hold.
enum class Kind : std::uint8_t
{
    html,
    head,
    body,
    title,     // text only, not rendered
    meta,      // void, not rendered
    span,      // text only: the scanner reads it
    lineBreak, // br: void, inline
    rule,      // hr: void, a block
    block,     // div
    paragraph, // p, h1 to h6: inline content only
    inlineBox, // b, i, em, strong, u, small, code: inline content only
    table,
    tableSection, // thead, tbody, tfoot
    row,
    cell,
    list,
    listItem
};

// What an open element may hold.
enum class Holds : std::uint8_t
{
    root, // html: a head, then a body
    head,
    flow,
    phrasing,
    table,
    tableSection,
    row,
    list
};

struct ElementName
{
    const char* name;
    Kind kind;
};

constexpr std::array<ElementName, 33> kElements = {{
    {"html", Kind::html},
    {"head", Kind::head},
    {"body", Kind::body},
    {"title", Kind::title},
    {"meta", Kind::meta},
    {"span", Kind::span},
    {"br", Kind::lineBreak},
    {"hr", Kind::rule},
    {"div", Kind::block},
    {"p", Kind::paragraph},
    {"h1", Kind::paragraph},
    {"h2", Kind::paragraph},
    {"h3", Kind::paragraph},
    {"h4", Kind::paragraph},
    {"h5", Kind::paragraph},
    {"h6", Kind::paragraph},
    {"b", Kind::inlineBox},
    {"i", Kind::inlineBox},
    {"em", Kind::inlineBox},
    {"strong", Kind::inlineBox},
    {"u", Kind::inlineBox},
    {"small", Kind::inlineBox},
    {"code", Kind::inlineBox},
    {"table", Kind::table},
    {"thead", Kind::tableSection},
    {"tbody", Kind::tableSection},
    {"tfoot", Kind::tableSection},
    {"tr", Kind::row},
    {"td", Kind::cell},
    {"th", Kind::cell},
    {"ul", Kind::list},
    {"ol", Kind::list},
    {"li", Kind::listItem},
}};

bool IsVoid(Kind kind)
{
    return kind == Kind::meta || kind == Kind::lineBreak || kind == Kind::rule;
}

Holds HoldsOf(Kind kind)
{
    switch (kind) {
    case Kind::html:
        return Holds::root;
    case Kind::head:
        return Holds::head;
    case Kind::paragraph:
    case Kind::inlineBox:
        return Holds::phrasing;
    case Kind::table:
        return Holds::table;
    case Kind::tableSection:
        return Holds::tableSection;
    case Kind::row:
        return Holds::row;
    case Kind::list:
        return Holds::list;
    default:
        return Holds::flow;
    }
}

bool IsPhrasing(Kind kind)
{
    return kind == Kind::title || kind == Kind::meta || kind == Kind::span || kind == Kind::lineBreak ||
           kind == Kind::inlineBox;
}

bool IsFlow(Kind kind)
{
    return IsPhrasing(kind) || kind == Kind::rule || kind == Kind::block || kind == Kind::paragraph ||
           kind == Kind::table || kind == Kind::list;
}

// Whether an element of kind may open in an element that holds this, without the tree
// builder closing, moving or ignoring anything. The root's head and body are its own.
bool Fits(Holds holds, Kind kind)
{
    switch (holds) {
    case Holds::flow:
        return IsFlow(kind);
    case Holds::phrasing:
        return IsPhrasing(kind);
    case Holds::head:
        return kind == Kind::meta || kind == Kind::title;
    case Holds::table:
        return kind == Kind::tableSection || kind == Kind::row;
    case Holds::tableSection:
        return kind == Kind::row;
    case Holds::row:
        return kind == Kind::cell;
    case Holds::list:
        return kind == Kind::listItem;
    case Holds::root:
        return false;
    }
    return false;
}

bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAttributeNameCharacter(char c)
{
    return IsLetter(c) || IsDigit(c) || c == '-' || c == '_' || c == ':' || c == '.';
}

// Any C0 control character, white space among them, and DEL.
bool IsControl(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool EqualsCaseless(QByteArrayView text, const char* lowerCase)
{
    qsizetype i = 0;
    for (; lowerCase[i] != '\0'; ++i) {
        if (i >= text.size() || Lower(text[i]) != lowerCase[i])
            return false;
    }
    return i == text.size();
}

const ElementName* FindElement(QByteArrayView name)
{
    if (name.isEmpty())
        return nullptr;
    const char first = Lower(name[0]);
    for (const ElementName& element : kElements) {
        if (element.name[0] == first && EqualsCaseless(name, element.name))
            return &element;
    }
    return nullptr;
}

bool IsNoncharacter(char32_t code)
{
    return (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
}

// The characters a reference may stand for here: none that collapses as white space,
// none that the tokenizer replaces (C1 controls, surrogates, beyond U+10FFFF).
bool IsPlainCharacter(char32_t code)
{
    if (code >= 0x21 && code <= 0x7E)
        return true;
    return code >= 0xA0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) && !IsNoncharacter(code);
}

bool NamedReference(QByteArrayView name, char32_t& code)
{
    static constexpr std::array<std::pair<const char*, char32_t>, 5> kNames = {
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
    for (const auto& [known, character] : kNames) {
        if (name == QByteArrayView(known)) {
            code = character;
            return true;
        }
    }
    return false;
}

bool NumericReference(QByteArrayView digits, char32_t& code)
{
    const bool hex = digits.startsWith('x') || digits.startsWith('X');
    if (hex)
        digits = digits.sliced(1);
    if (digits.isEmpty() || digits.size() > (hex ? 6 : 7))
        return false;
    code = 0;
    for (const char c : digits) {
        const int value = IsDigit(c)                                  ? c - '0'
                          : hex && Lower(c) >= 'a' && Lower(c) <= 'f' ? Lower(c) - 'a' + 10
                                                                      : -1;
        if (value < 0)
            return false;
        code = code * (hex ? 16 : 10) + char32_t(value);
    }
    return IsPlainCharacter(code);
}

// The character of the reference at text[at] ('&') with its ';', one of the few that
// answer pages use; at moves to the ';'.
bool ReadReference(QByteArrayView text, qsizetype& at, char32_t& code)
{
    const qsizetype semicolon = text.indexOf(';', at);
    if (semicolon < 0 || semicolon - at > 10)
        return false;
    const QByteArrayView name = text.sliced(at + 1, semicolon - at - 1);
    if (!(name.startsWith('#') ? NumericReference(name.sliced(1), code) : NamedReference(name, code)))
        return false;
    at = semicolon;
    return true;
}

// As the full reader takes texts: a leading U+FEFF is a character, not a byte-order mark.
QString FromUtf8(QByteArrayView text)
{
    if (!text.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(text);
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decode(text);
}

// The text, unless it holds a character that the tokenizer reports and may treat
// otherwise (C1 controls, noncharacters).
std::optional<QString> Plain(QString text)
{
    const QChar* const units = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = units[i].unicode();
        if (code < 0x80)
            continue;
        if (units[i].isHighSurrogate() && i + 1 < text.size()) {
            code = QChar::surrogateToUcs4(units[i], units[i + 1]);
            ++i;
        }
        if (code <= 0x9F || IsNoncharacter(code))
            return std::nullopt;
    }
    return text;
}

// The text with its references decoded, unless one is beyond the few known here or the
// text holds a character that the tokenizer reports.
std::optional<QString> Decoded(QByteArrayView raw)
{
    QString text;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const qsizetype reference = raw.indexOf('&', i);
        const qsizetype end = reference < 0 ? raw.size() : reference;
        text += FromUtf8(raw.sliced(i, end - i));
        i = end;
        if (reference < 0)
            break;
        char32_t code = 0;
        if (!ReadReference(raw, i, code))
            return std::nullopt;
        text += QChar::fromUcs4(code);
    }
    return Plain(std::move(text));
}

// A span's text as innerText renders it, for text that needs no layout: words with
// single spaces between them, no space at either end, no other white space.
std::optional<QString> SpanText(QByteArrayView raw)
{
    bool afterSpace = true; // at the start, a space would be a leading one
    for (const char c : raw) {
        if ((c == ' ' && afterSpace) || (c != ' ' && IsControl(c)))
            return std::nullopt;
        afterSpace = c == ' ';
    }
    if (afterSpace && !raw.isEmpty())
        return std::nullopt;
    return Decoded(raw);
}

// An id attribute's value as it stands, its references decoded; no control character.
std::optional<QString> IdText(QByteArrayView raw)
{
    for (const char c : raw) {
        if (IsControl(c))
            return std::nullopt;
    }
    return Decoded(raw);
}

// One pass over the page with a stack of the open elements, which must close in order.
class CScan final
{
public:
    explicit CScan(QByteArrayView page) : m_page(page) {}

    [[nodiscard]] bool Run();
    [[nodiscard]] QList<CSpanElement> TakeSpans() { return std::move(m_spans); }

private:
    struct Frame
    {
        Kind kind;
        Holds holds;
        const char* name;
    };

    struct Tag
    {
        const ElementName* element = nullptr;
        bool selfClosing = false;
        bool hidden = false;
        bool hasId = false;
        QString id;
    };

    bool Text(qsizetype end);
    bool Markup();
    bool Comment();
    bool Doctype();
    bool StartTag();
    bool Admit(Kind kind);
    bool AdmitAtTop(Kind kind);
    bool AdmitInRoot(Kind kind);
    bool EndTag();
    bool ReadAttributes(Tag& tag);
    bool ReadAttribute(Tag& tag);
    bool ReadValue(QByteArrayView& value);
    bool ReadSpan(const Tag& tag);
    bool SkipTitle();
    bool ReadEndTagOf(const char* expected);
    // "</name>" or "</name >", name being its letters and digits.
    bool ReadEndTag(QByteArrayView& name);
    bool SkipWhiteSpace();

    [[nodiscard]] char At(qsizetype at) const { return at < m_page.size() ? m_page[at] : '\0'; }
    [[nodiscard]] bool AtEnd() const { return m_at >= m_page.size(); }

    QByteArrayView m_page;
    qsizetype m_at = 0;
    std::vector<Frame> m_stack;
    QList<CSpanElement> m_spans;
    // The page has no html element: the body's content stands at the top.
    bool m_bBare = false;
    bool m_bHtmlSeen = false;
    bool m_bHeadSeen = false;
    bool m_bBodySeen = false;
    // Anything but white space and comments has come: a doctype now is out of place.
    bool m_bTokenSeen = false;
};

bool CScan::Run()
{
    if (!m_page.isValidUtf8() || m_page.startsWith("\xEF\xBB\xBF"))
        return false;
    while (!AtEnd()) {
        const qsizetype next = m_page.indexOf('<', m_at);
        const qsizetype end = next < 0 ? m_page.size() : next;
        if (end > m_at && !Text(end))
            return false;
        m_at = end;
        if (!AtEnd() && !Markup())
            return false;
    }
    return true;
}

// Text outside the spans matters only where it would make the tree builder move things:
// anywhere but in a body's content it must be white space.
bool CScan::Text(qsizetype end)
{
    bool whiteSpace = true;
    for (qsizetype i = m_at; i < end && whiteSpace; ++i)
        whiteSpace = IsWhiteSpace(m_page[i]);
    if (whiteSpace)
        return true;
    m_bTokenSeen = true;
    if (m_stack.empty()) {
        m_bBare = m_bBare || !m_bHtmlSeen;
        return m_bBare;
    }
    const Holds holds = m_stack.back().holds;
    return holds == Holds::flow || holds == Holds::phrasing;
}

bool CScan::Markup()
{
    if (At(m_at + 1) == '!' && At(m_at + 2) == '-' && At(m_at + 3) == '-')
        return Comment();
    if (At(m_at + 1) == '!')
        return Doctype();
    if (At(m_at + 1) == '/' && IsLetter(At(m_at + 2)))
        return EndTag();
    if (IsLetter(At(m_at + 1)))
        return StartTag();
    return false;
}

// A comment ends at the first "-->", unless the tokenizer ends it earlier ("<!-->",
// "<!--->", "--!>"); those are declined, as is a comment that never ends.
bool CScan::Comment()
{
    const qsizetype start = m_at + 4;
    const QByteArrayView rest = m_page.sliced(start);
    if (rest.startsWith(">") || rest.startsWith("->"))
        return false;
    const qsizetype end = rest.indexOf("-->");
    if (end < 0 || rest.first(end).contains("--!>"))
        return false;
    m_at = start + end + 3;
    return true;
}

// Whatever it says, a doctype ends at its first '>'; it only counts before anything else.
bool CScan::Doctype()
{
    const QByteArrayView rest = m_page.sliced(m_at);
    if (m_bTokenSeen || rest.size() < 9 || !EqualsCaseless(rest.first(9), "<!doctype"))
        return false;
    const qsizetype end = rest.indexOf('>');
    if (end < 0)
        return false;
    m_bTokenSeen = true;
    m_at += end + 1;
    return true;
}

bool CScan::StartTag()
{
    qsizetype end = m_at + 1;
    while (IsLetter(At(end)) || IsDigit(At(end)))
        ++end;
    Tag tag;
    tag.element = FindElement(m_page.sliced(m_at + 1, end - m_at - 1));
    m_at = end;
    if (!tag.element || !ReadAttributes(tag) || tag.hidden)
        return false;
    m_bTokenSeen = true;
    const Kind kind = tag.element->kind;
    if (!Admit(kind))
        return false;
    if (IsVoid(kind))
        return true;
    // A "/>" leaves any other element open, which the page hardly means.
    if (tag.selfClosing)
        return false;
    if (kind == Kind::span)
        return ReadSpan(tag);
    if (kind == Kind::title)
        return SkipTitle();
    m_stack.push_back(Frame{kind, HoldsOf(kind), tag.element->name});
    return true;
}

bool CScan::Admit(Kind kind)
{
    if (m_stack.empty())
        return AdmitAtTop(kind);
    if (m_stack.back().holds == Holds::root)
        return AdmitInRoot(kind);
    return Fits(m_stack.back().holds, kind);
}

// The first element decides: an html element, or the body's content without one.
bool CScan::AdmitAtTop(Kind kind)
{
    if (!m_bBare && !m_bHtmlSeen && kind == Kind::html) {
        m_bHtmlSeen = true;
        return true;
    }
    m_bBare = m_bBare || !m_bHtmlSeen;
    return m_bBare && Fits(Holds::flow, kind);
}

bool CScan::AdmitInRoot(Kind kind)
{
    if (kind == Kind::head && !m_bHeadSeen && !m_bBodySeen) {
        m_bHeadSeen = true;
        return true;
    }
    if (kind == Kind::body && !m_bBodySeen) {
        m_bBodySeen = true;
        return true;
    }
    return false;
}

// Only the end tag of the element open last, as written by hand: "</name>" or "</name >".
bool CScan::EndTag()
{
    QByteArrayView name;
    if (!ReadEndTag(name) || m_stack.empty() || !EqualsCaseless(name, m_stack.back().name))
        return false;
    m_stack.pop_back();
    return true;
}

// From the end of the tag's name to its '>'. Attributes stand apart by white space, and a
// '/' only comes right before the '>'.
bool CScan::ReadAttributes(Tag& tag)
{
    while (true) {
        const bool spaced = SkipWhiteSpace();
        if (AtEnd())
            return false;
        if (At(m_at) == '>') {
            ++m_at;
            return true;
        }
        if (At(m_at) == '/') {
            tag.selfClosing = true;
            m_at += 2;
            return At(m_at - 1) == '>';
        }
        if (!spaced || !ReadAttribute(tag))
            return false;
    }
}

bool CScan::ReadAttribute(Tag& tag)
{
    const qsizetype start = m_at;
    while (IsAttributeNameCharacter(At(m_at)))
        ++m_at;
    const QByteArrayView name = m_page.sliced(start, m_at - start);
    const char after = At(m_at);
    if (name.isEmpty() || !(IsWhiteSpace(after) || after == '=' || after == '>' || after == '/'))
        return false;
    tag.hidden = tag.hidden || EqualsCaseless(name, "hidden");
    qsizetype equals = m_at;
    while (IsWhiteSpace(At(equals)))
        ++equals;
    QByteArrayView value;
    if (At(equals) == '=') {
        m_at = equals + 1;
        if (!ReadValue(value))
            return false;
    }
    if (!EqualsCaseless(name, "id"))
        return true;
    // The first of several ids would count; a page with two is declined instead.
    if (tag.hasId)
        return false;
    const std::optional<QString> id = IdText(value);
    tag.hasId = true;
    tag.id = id.value_or(QString());
    return id.has_value();
}

bool CScan::ReadValue(QByteArrayView& value)
{
    SkipWhiteSpace();
    const char quote = At(m_at);
    if (quote == '"' || quote == '\'') {
        const qsizetype end = m_page.indexOf(quote, m_at + 1);
        if (end < 0)
            return false;
        value = m_page.sliced(m_at + 1, end - m_at - 1);
        m_at = end + 1;
        return true;
    }
    const qsizetype start = m_at;
    while (!AtEnd() && !IsWhiteSpace(At(m_at)) && At(m_at) != '>') {
        if (QByteArrayView("\"'<=`").contains(At(m_at)))
            return false;
        ++m_at;
    }
    value = m_page.sliced(start, m_at - start);
    return !value.isEmpty();
}

// The span's text up to its end tag; any markup inside it declines the page.
bool CScan::ReadSpan(const Tag& tag)
{
    const qsizetype end = m_page.indexOf('<', m_at);
    if (end < 0)
        return false;
    std::optional<QString> text = SpanText(m_page.sliced(m_at, end - m_at));
    m_at = end;
    if (!text || !ReadEndTagOf("span"))
        return false;
    m_spans.append(CSpanElement{tag.id, std::move(*text)});
    return true;
}

// A title is not rendered and holds text only (no '<' here, to leave its end certain).
bool CScan::SkipTitle()
{
    const qsizetype end = m_page.indexOf('<', m_at);
    if (end < 0)
        return false;
    m_at = end;
    return ReadEndTagOf("title");
}

bool CScan::ReadEndTagOf(const char* expected)
{
    QByteArrayView name;
    return ReadEndTag(name) && EqualsCaseless(name, expected);
}

bool CScan::ReadEndTag(QByteArrayView& name)
{
    if (At(m_at) != '<' || At(m_at + 1) != '/')
        return false;
    qsizetype end = m_at + 2;
    while (IsLetter(At(end)) || IsDigit(At(end)))
        ++end;
    name = m_page.sliced(m_at + 2, end - m_at - 2);
    m_at = end;
    SkipWhiteSpace();
    if (At(m_at) != '>')
        return false;
    ++m_at;
    return true;
}

bool CScan::SkipWhiteSpace()
{
    const qsizetype start = m_at;
    while (!AtEnd() && IsWhiteSpace(m_page[m_at]))
        ++m_at;
    return m_at > start;
}

} // namespace

std::optional<QList<CSpanElement>> CSimpleSpanScanner::Scan(QByteArrayView page)
{
    CScan scan(page);
    if (!scan.Run())
        return std::nullopt;
    return scan.TakeSpans();
}
