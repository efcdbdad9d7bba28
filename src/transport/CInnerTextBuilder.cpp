/*
 * Collapses white space as text arrives and holds back separators: a collapsed space or required
 * line feeds stay pending until content follows, so neither trails at the end. Ranges are offsets
 * into the one text, and a range's start also waits for that content. Flush settles breaks, space
 * and waiting starts in one go.
 */
#include "transport/CInnerTextBuilder.h"

#include <algorithm>

namespace {

bool IsCollapsible(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r') || c == QLatin1Char('\f');
}

} // namespace

int CInnerTextBuilder::OpenRange()
{
    const int range = int(m_ranges.size());
    m_ranges.emplace_back(-1, -1);
    m_waitingStarts.push_back(range);
    return range;
}

void CInnerTextBuilder::CloseRange(int range)
{
    m_ranges[size_t(range)].second = m_strText.size();
    // The end lies before the pending space; if Flush writes that space, it moves the end by one:
    // "a " closed before "b" goes from 1 to 2.
    if (m_bPendingSpace)
        m_endsAfterSpace.push_back(range);
}

void CInnerTextBuilder::AppendText(QStringView text, bool preserveWhiteSpace)
{
    for (const QChar c : text) {
        if (preserveWhiteSpace) {
            AppendContent(c);
            // Must follow AppendContent, which clears the flag.
            m_bAtLineStart = c == QLatin1Char('\n');
        } else if (!IsCollapsible(c)) {
            AppendContent(c);
        } else if (!m_bAtLineStart && !m_bPendingSpace) {
            SetPendingSpace();
        }
    }
}

void CInnerTextBuilder::AppendBreak(QChar character)
{
    DropPendingSpace();
    AppendContent(character);
    m_bAtLineStart = true;
}

void CInnerTextBuilder::RequireLineBreaks(int count)
{
    DropPendingSpace();
    // Adjacent requirements merge instead of adding up: 2 and then 1 give two line feeds.
    m_nPendingBreaks = std::max(m_nPendingBreaks, count);
    m_bAtLineStart = true;
}

void CInnerTextBuilder::EndLine()
{
    DropPendingSpace();
    m_bAtLineStart = true;
}

void CInnerTextBuilder::AppendAtomicInline()
{
    // Writes a pending space although no character follows, since the box itself counts as
    // content.
    Flush();
    m_bAtLineStart = false;
}

qsizetype CInnerTextBuilder::RangeLength(int range) const
{
    const auto [start, end] = m_ranges[size_t(range)];
    // A range without content keeps start -1, or gets one from later text that can lie past its
    // end; both count as 0.
    return start >= 0 && end > start ? end - start : 0;
}

QString CInnerTextBuilder::RangeText(int range, qsizetype maxLength) const
{
    return m_strText.mid(m_ranges[size_t(range)].first, std::min(RangeLength(range), maxLength));
}

void CInnerTextBuilder::SetPendingSpace()
{
    m_bPendingSpace = true;
    // Ranges already waiting here will include the space, later ones begin after it: with "a"
    // written, the start becomes 1 or 2.
    m_nStartsBeforeSpace = m_waitingStarts.size();
}

void CInnerTextBuilder::DropPendingSpace()
{
    m_bPendingSpace = false;
    m_nStartsBeforeSpace = 0;
    m_endsAfterSpace.clear();
}

void CInnerTextBuilder::Flush()
{
    if (m_nPendingBreaks > 0) {
        // Line feeds before the first text of the page lead nowhere.
        if (!m_strText.isEmpty())
            m_strText.append(QString(m_nPendingBreaks, QLatin1Char('\n')));
        m_nPendingBreaks = 0;
    }
    const qsizetype spacePosition = m_strText.size();
    const bool space = m_bPendingSpace;
    if (space) {
        m_strText.append(QLatin1Char(' '));
        for (const int range : m_endsAfterSpace)
            ++m_ranges[size_t(range)].second;
    }
    for (size_t i = 0; i < m_waitingStarts.size(); ++i) {
        const bool spaceInside = space && i < m_nStartsBeforeSpace;
        m_ranges[size_t(m_waitingStarts[i])].first = spaceInside ? spacePosition : m_strText.size();
    }
    m_waitingStarts.clear();
    DropPendingSpace();
}

void CInnerTextBuilder::AppendContent(QChar character)
{
    if (m_nPendingBreaks > 0 || m_bPendingSpace || !m_waitingStarts.empty())
        Flush();
    m_strText.append(character);
    m_bAtLineStart = false;
}
