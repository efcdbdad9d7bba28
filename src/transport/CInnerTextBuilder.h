#pragma once

#include <QString>
#include <QStringView>

#include <utility>
#include <vector>

// Lays out the text of a whole page once, the way a browser renders it for innerText
// with no author style sheet and lines of unlimited width: white space collapses across
// element boundaries and vanishes at the start and end of a line, blocks need line
// breaks, <br> and table cells and rows put in their own characters. Elements whose
// text is wanted are marked as ranges while the page is walked; the text of a range is
// then a slice of the one laid-out text. That keeps the walk linear however deeply the
// ranges nest: an outer range simply has a wider slice.
class CInnerTextBuilder final
{
public:
    // Opens a range at the current point and returns its number.
    int OpenRange();
    void CloseRange(int range);

    // A text node. Without preserveWhiteSpace its white space collapses; with it, every
    // character counts and a line feed ends the line.
    void AppendText(QStringView text, bool preserveWhiteSpace);
    // A character of its own: "\n" for <br> and between table rows, "\t" between cells.
    void AppendBreak(QChar character);
    // The start or end of a block: at least count line feeds separate its text from any
    // text outside it. Line feeds at the start or end of a range are dropped.
    void RequireLineBreaks(int count);
    // The start or end of a box that is laid out alone (a table cell) without a line
    // break of its own.
    void EndLine();
    // An image or form control: no text, but it keeps the white space around it apart.
    void AppendAtomicInline();

    [[nodiscard]] qsizetype TextLength() const { return m_strText.size(); }
    [[nodiscard]] qsizetype RangeLength(int range) const;
    // The first maxLength characters of the range's text.
    [[nodiscard]] QString RangeText(int range, qsizetype maxLength) const;

private:
    void SetPendingSpace();
    void DropPendingSpace();
    // Writes what content needs before it: pending line feeds and a pending space; fixes
    // where ranges that were waiting for their first content begin.
    void Flush();
    void AppendContent(QChar character);

    QString m_strText;
    // (start, end) of every range in m_strText; start is -1 until its first content.
    std::vector<std::pair<qsizetype, qsizetype>> m_ranges;
    // Ranges opened since the last content; their start is the next content.
    std::vector<int> m_waitingStarts;
    // How many of m_waitingStarts were opened before the pending space, which then
    // belongs to them.
    size_t m_nStartsBeforeSpace = 0;
    // Ranges closed while a space was pending: if the space is written, it lies before
    // their end.
    std::vector<int> m_endsAfterSpace;
    int m_nPendingBreaks = 0;
    bool m_bPendingSpace = false;
    bool m_bAtLineStart = true;
};
