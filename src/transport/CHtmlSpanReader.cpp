#include "transport/CHtmlSpanReader.h"

#include "transport/CInnerTextBuilder.h"
#include "transport/CPageDecoder.h"
#include "transport/CSimpleSpanScanner.h"

#include <gumbo.h>

#include <QByteArrayView>
#include <QStringDecoder>

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The page's texts as they are: a U+FEFF at the start of a text node or an id is a
// character (the page's own byte-order mark went with its decoding).
QString FromUtf8(const char* text)
{
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decode(QByteArrayView(text));
}

} // namespace

namespace {

// Every allocation of one parse, released together when the heap goes. gumbo's own
// release of a tree recurses once per level and overflows the stack on a page nested a
// few hundred thousand levels deep, so it is never called.
class CGumboHeap final
{
public:
    CGumboHeap() { m_head.prev = m_head.next = &m_head; }
    ~CGumboHeap()
    {
        for (Block* block = m_head.next; block != &m_head;) {
            Block* const next = block->next;
            std::free(block);
            block = next;
        }
    }
    CGumboHeap(const CGumboHeap&) = delete;
    CGumboHeap& operator=(const CGumboHeap&) = delete;

    [[nodiscard]] GumboOptions Options()
    {
        GumboOptions options = kGumboDefaultOptions;
        options.allocator = &Allocate;
        options.deallocator = &Release;
        options.userdata = this;
        // Each recorded parse error copies the whole stack of open elements, which makes
        // deeply nested pages quadratic; nothing here reads the errors.
        options.max_errors = 0;
        return options;
    }

private:
    struct alignas(std::max_align_t) Block
    {
        Block* prev;
        Block* next;
    };

    static void* Allocate(void* userdata, size_t size)
    {
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (!block)
            qFatal("Out of memory while reading an answer page");
        Block& head = static_cast<CGumboHeap*>(userdata)->m_head;
        block->prev = &head;
        block->next = head.next;
        head.next->prev = block;
        head.next = block;
        return block + 1;
    }

    static void Release(void*, void* pointer)
    {
        if (!pointer)
            return;
        Block* const block = static_cast<Block*>(pointer) - 1;
        block->prev->next = block->next;
        block->next->prev = block->prev;
        std::free(block);
    }

    Block m_head{};
};

bool IsHtml(const GumboElement& element)
{
    return element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

// A set of HTML tags, looked up by the tag's number.
class CTagSet final
{
public:
    CTagSet(std::initializer_list<GumboTag> tags)
    {
        for (const GumboTag tag : tags)
            m_tags.set(size_t(tag));
    }
    [[nodiscard]] bool Contains(const GumboElement& element) const
    {
        return IsHtml(element) && m_tags.test(size_t(element.tag));
    }

private:
    std::bitset<size_t(GUMBO_TAG_LAST) + 1> m_tags;
};

// Elements a browser does not render by default (display: none).
const CTagSet kHiddenTags = {GUMBO_TAG_HEAD,     GUMBO_TAG_TITLE,    GUMBO_TAG_SCRIPT,  GUMBO_TAG_STYLE,
                             GUMBO_TAG_META,     GUMBO_TAG_LINK,     GUMBO_TAG_BASE,    GUMBO_TAG_BASEFONT,
                             GUMBO_TAG_NOEMBED,  GUMBO_TAG_NOFRAMES, GUMBO_TAG_PARAM,   GUMBO_TAG_RP,
                             GUMBO_TAG_DATALIST, GUMBO_TAG_AREA,     GUMBO_TAG_TEMPLATE};

// Images, form fields, embedded content: a box of their own whose children are not text.
const CTagSet kReplacedTags = {GUMBO_TAG_IMG,      GUMBO_TAG_IMAGE, GUMBO_TAG_INPUT,  GUMBO_TAG_TEXTAREA,
                               GUMBO_TAG_IFRAME,   GUMBO_TAG_EMBED, GUMBO_TAG_OBJECT, GUMBO_TAG_APPLET,
                               GUMBO_TAG_VIDEO,    GUMBO_TAG_AUDIO, GUMBO_TAG_CANVAS, GUMBO_TAG_METER,
                               GUMBO_TAG_PROGRESS, GUMBO_TAG_KEYGEN};

const CTagSet kPreformattedTags = {GUMBO_TAG_PRE, GUMBO_TAG_LISTING, GUMBO_TAG_XMP, GUMBO_TAG_PLAINTEXT};

// Block-level boxes of the default style sheet; a paragraph needs two line feeds, these one.
const CTagSet kBlockTags = {
    GUMBO_TAG_HTML,       GUMBO_TAG_BODY,   GUMBO_TAG_ADDRESS,   GUMBO_TAG_ARTICLE,  GUMBO_TAG_ASIDE,
    GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER, GUMBO_TAG_DD,        GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,
    GUMBO_TAG_DIV,        GUMBO_TAG_DL,     GUMBO_TAG_DT,        GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION,
    GUMBO_TAG_FIGURE,     GUMBO_TAG_FOOTER, GUMBO_TAG_FORM,      GUMBO_TAG_FRAMESET, GUMBO_TAG_H1,
    GUMBO_TAG_H2,         GUMBO_TAG_H3,     GUMBO_TAG_H4,        GUMBO_TAG_H5,       GUMBO_TAG_H6,
    GUMBO_TAG_HEADER,     GUMBO_TAG_HGROUP, GUMBO_TAG_HR,        GUMBO_TAG_LEGEND,   GUMBO_TAG_LI,
    GUMBO_TAG_LISTING,    GUMBO_TAG_MAIN,   GUMBO_TAG_MENU,      GUMBO_TAG_NAV,      GUMBO_TAG_OL,
    GUMBO_TAG_OPTGROUP,   GUMBO_TAG_OPTION, GUMBO_TAG_PLAINTEXT, GUMBO_TAG_PRE,      GUMBO_TAG_SECTION,
    GUMBO_TAG_SUMMARY,    GUMBO_TAG_UL,     GUMBO_TAG_XMP,       GUMBO_TAG_CAPTION};

// Tables and rows drop the white space between their cells.
const CTagSet kTableStructureTags = {GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD,
                                     GUMBO_TAG_TFOOT, GUMBO_TAG_TR,    GUMBO_TAG_COLGROUP};

bool IsTag(const GumboElement& element, GumboTag tag)
{
    return IsHtml(element) && element.tag == tag;
}

bool IsHidden(const GumboElement& element)
{
    return kHiddenTags.Contains(element) ||
           (IsHtml(element) && gumbo_get_attribute(&element.attributes, "hidden") != nullptr);
}

bool IsReplaced(const GumboElement& element)
{
    return element.tag == GUMBO_TAG_SVG || element.tag == GUMBO_TAG_MATH || kReplacedTags.Contains(element);
}

int BlockLineBreaks(const GumboElement& element)
{
    return IsTag(element, GUMBO_TAG_P) ? 2 : kBlockTags.Contains(element) ? 1 : 0;
}

bool DropsWhiteSpace(const GumboNode* node)
{
    return node->type == GUMBO_NODE_ELEMENT && kTableStructureTags.Contains(node->v.element);
}

const GumboVector* Children(const GumboNode* node)
{
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
        return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
        return &node->v.element.children;
    default:
        return nullptr;
    }
}

// Cuts the longest lengths to one common length so that all of them add up to at most
// budget; returns that length, or the largest qsizetype when nothing needs cutting.
qsizetype CommonCut(std::vector<qsizetype> lengths, qsizetype budget)
{
    std::sort(lengths.begin(), lengths.end());
    qsizetype remaining = budget;
    for (size_t i = 0; i < lengths.size(); ++i) {
        const auto count = qsizetype(lengths.size() - i);
        if (lengths[i] > remaining / count)
            return remaining / count;
        remaining -= lengths[i];
    }
    return std::numeric_limits<qsizetype>::max();
}

// One walk over the parsed page in document order, with a stack of its own instead of
// recursion so that no nesting depth can exhaust the call stack.
class CSpanWalk final
{
public:
    void Run(const GumboNode* document);
    [[nodiscard]] QList<CSpanElement> Spans() const;

private:
    enum class Close
    {
        none,
        block,
        cell,
        row,
        table
    };

    struct Frame
    {
        const GumboNode* node = nullptr;
        unsigned nextChild = 0;
        bool renderChildren = true;
        bool preserveWhiteSpace = false;
        int span = -1;
        int lineBreaks = 0;
        Close close = Close::none;
    };

    struct Span
    {
        QString id;
        int range = -1;                     // in m_text when the span is rendered
        qsizetype rawStart = 0, rawEnd = 0; // in m_strRaw when it is not
    };

    void EnterText(const GumboNode* node, const Frame& parent);
    void EnterElement(const GumboNode* node, const Frame& parent);
    void OpenBox(const GumboElement& element, Frame& frame);
    // Marks that a row or cell begins in the innermost table or row; true when one
    // began there before.
    bool FollowsSibling();
    void Leave(const Frame& frame);
    int OpenSpan(const GumboElement& element, bool rendered);
    void CloseSpan(int span);
    [[nodiscard]] qsizetype SpanLength(const Span& span) const;

    CInnerTextBuilder m_text;
    // The text of everything that is not rendered; a span among it reads its plain
    // text content, as innerText does for an element that is not rendered.
    QString m_strRaw;
    std::vector<Span> m_spans;
    // For every open table and row: whether a row, or a cell, has begun in it.
    std::vector<bool> m_tableStarted;
    std::vector<Frame> m_stack;
};

void CSpanWalk::Run(const GumboNode* document)
{
    m_stack.push_back(Frame{document});
    while (!m_stack.empty()) {
        const Frame parent = m_stack.back();
        const GumboVector* children = Children(parent.node);
        if (parent.nextChild >= children->length) {
            Leave(parent);
            m_stack.pop_back();
            continue;
        }
        ++m_stack.back().nextChild;
        const auto* child = static_cast<const GumboNode*>(children->data[parent.nextChild]);
        if (child->type == GUMBO_NODE_ELEMENT)
            EnterElement(child, parent);
        else if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
                 child->type == GUMBO_NODE_CDATA)
            EnterText(child, parent);
        // Comments yield nothing; template contents are no part of the document.
    }
}

void CSpanWalk::EnterText(const GumboNode* node, const Frame& parent)
{
    const QString text = FromUtf8(node->v.text.text);
    if (!parent.renderChildren)
        m_strRaw += text;
    else if (node->type != GUMBO_NODE_WHITESPACE || !DropsWhiteSpace(parent.node))
        m_text.AppendText(text, parent.preserveWhiteSpace);
}

void CSpanWalk::EnterElement(const GumboNode* node, const Frame& parent)
{
    const GumboElement& element = node->v.element;
    Frame frame;
    frame.node = node;
    frame.renderChildren = parent.renderChildren && !IsHidden(element);
    frame.preserveWhiteSpace = parent.preserveWhiteSpace || kPreformattedTags.Contains(element);
    if (IsTag(element, GUMBO_TAG_SPAN))
        frame.span = OpenSpan(element, frame.renderChildren);
    if (frame.renderChildren)
        OpenBox(element, frame);
    m_stack.push_back(frame);
}

void CSpanWalk::OpenBox(const GumboElement& element, Frame& frame)
{
    if (IsReplaced(element)) {
        m_text.AppendAtomicInline();
        frame.renderChildren = false;
    } else if (IsTag(element, GUMBO_TAG_BR)) {
        m_text.AppendBreak(QLatin1Char('\n'));
    } else if (IsTag(element, GUMBO_TAG_TD) || IsTag(element, GUMBO_TAG_TH)) {
        // A tab separates a cell from the one before it in its row.
        if (FollowsSibling())
            m_text.AppendBreak(QLatin1Char('\t'));
        m_text.EndLine();
        frame.close = Close::cell;
    } else if (IsTag(element, GUMBO_TAG_TR)) {
        if (FollowsSibling())
            m_text.AppendBreak(QLatin1Char('\n'));
        m_tableStarted.push_back(false);
        frame.close = Close::row;
    } else if (IsTag(element, GUMBO_TAG_TABLE)) {
        m_text.RequireLineBreaks(1);
        m_tableStarted.push_back(false);
        frame.close = Close::table;
    } else if ((frame.lineBreaks = BlockLineBreaks(element)) > 0) {
        m_text.RequireLineBreaks(frame.lineBreaks);
        frame.close = Close::block;
    }
}

bool CSpanWalk::FollowsSibling()
{
    if (m_tableStarted.empty())
        return false;
    const bool before = m_tableStarted.back();
    m_tableStarted.back() = true;
    return before;
}

void CSpanWalk::Leave(const Frame& frame)
{
    switch (frame.close) {
    case Close::block:
        m_text.RequireLineBreaks(frame.lineBreaks);
        break;
    case Close::cell:
        m_text.EndLine();
        break;
    case Close::row:
        m_tableStarted.pop_back();
        break;
    case Close::table:
        m_tableStarted.pop_back();
        m_text.RequireLineBreaks(1);
        break;
    case Close::none:
        break;
    }
    if (frame.span >= 0)
        CloseSpan(frame.span);
}

int CSpanWalk::OpenSpan(const GumboElement& element, bool rendered)
{
    Span span;
    if (const GumboAttribute* id = gumbo_get_attribute(&element.attributes, "id"))
        span.id = FromUtf8(id->value);
    if (rendered)
        span.range = m_text.OpenRange();
    else
        span.rawStart = m_strRaw.size();
    m_spans.push_back(span);
    return int(m_spans.size() - 1);
}

void CSpanWalk::CloseSpan(int index)
{
    Span& span = m_spans[size_t(index)];
    if (span.range >= 0)
        m_text.CloseRange(span.range);
    else
        span.rawEnd = m_strRaw.size();
}

qsizetype CSpanWalk::SpanLength(const Span& span) const
{
    return span.range >= 0 ? m_text.RangeLength(span.range) : span.rawEnd - span.rawStart;
}

QList<CSpanElement> CSpanWalk::Spans() const
{
    // Nested spans repeat their inner text, so the texts of a page nested thousands
    // deep would grow with the square of its size; a budget keeps them linear.
    std::vector<qsizetype> lengths;
    lengths.reserve(m_spans.size());
    for (const Span& span : m_spans)
        lengths.push_back(SpanLength(span));
    const qsizetype budget = CHtmlSpanReader::FixedTextBudget + 2 * (m_text.TextLength() + m_strRaw.size());
    const qsizetype cut = CommonCut(lengths, budget);

    QList<CSpanElement> spans;
    spans.reserve(qsizetype(m_spans.size()));
    for (const Span& span : m_spans) {
        QString text = span.range >= 0 ? m_text.RangeText(span.range, cut)
                                       : m_strRaw.mid(span.rawStart, std::min(SpanLength(span), cut));
        // A cut falls between characters, never inside a surrogate pair.
        if (text.size() == cut && SpanLength(span) > cut && text.back().isHighSurrogate())
            text.chop(1);
        spans.append(CSpanElement{span.id, text});
    }
    return spans;
}

} // namespace

QList<CSpanElement> CHtmlSpanReader::ReadSpans(const QByteArray& body, const QByteArray& contentTypeHeader)
{
    const QByteArray page = CPageDecoder::ToUtf8(body, contentTypeHeader);
    if (std::optional<QList<CSpanElement>> spans = CSimpleSpanScanner::Scan(page))
        return std::move(*spans);
    return ParseSpans(page);
}

// Cost: the walk and the slicing of the span texts are linear in the page, and
// the texts together stay within the budget. gumbo's tree builder is linear for pages of
// bounded nesting; for some tags it scans its stack of open elements, so a page whose
// elements (other than spans) nest tens of thousands deep costs size times depth there.
QList<CSpanElement> CHtmlSpanReader::ParseSpans(const QByteArray& page)
{
    CGumboHeap heap;
    const GumboOptions options = heap.Options();
    const GumboOutput* output = gumbo_parse_with_options(&options, page.constData(), size_t(page.size()));
    if (!output || !output->document)
        return {};
    CSpanWalk walk;
    walk.Run(output->document);
    return walk.Spans();
}
