/*
 * Finds, reserves and assigns mnemonic letters. m_taken holds them in lower case, so "&File" and
 * "&find" count as a clash. Results depend on the order of calls: texts with fixed marks should be
 * taken before others are added.
 */
#include "ui/CMnemonics.h"

namespace {

// Where the mnemonic of a text is marked: the index of its single "&", or -1.
qsizetype MarkOf(const QString& text)
{
    // In "Save && &Exit" the pair at 5 and 6 is skipped and the mark found at 8. An "&" at the
    // very end marks nothing.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != u'&')
            continue;
        if (text.at(i + 1) != u'&')
            return i;
        ++i; // "&&" is a literal ampersand
    }
    return -1;
}

} // namespace

QChar CMnemonics::MnemonicOf(const QString& text)
{
    const qsizetype mark = MarkOf(text);
    return mark < 0 ? QChar() : text.at(mark + 1);
}

QString CMnemonics::Plain(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        plain += text.at(i);
    }
    return plain;
}

bool CMnemonics::IsFree(QChar letter) const
{
    return letter.isLetterOrNumber() && !m_taken.contains(letter.toLower());
}

void CMnemonics::Take(const QString& text)
{
    const QChar letter = MnemonicOf(text);
    if (!letter.isNull())
        m_taken.insert(letter.toLower());
}

QString CMnemonics::Add(const QString& text)
{
    // A text's own mark is kept even when its letter is already reserved.
    if (MarkOf(text) >= 0) {
        Take(text);
        return text;
    }
    qsizetype chosen = -1;
    for (qsizetype i = 0; i < text.size() && chosen < 0; ++i) {
        const bool startsWord = i == 0 || !text.at(i - 1).isLetterOrNumber();
        if (startsWord && IsFree(text.at(i)))
            chosen = i;
    }
    for (qsizetype i = 0; i < text.size() && chosen < 0; ++i) {
        if (IsFree(text.at(i)))
            chosen = i;
    }
    if (chosen < 0)
        return text;
    m_taken.insert(text.at(chosen).toLower());
    QString marked = text;
    marked.insert(chosen, QLatin1Char('&'));
    return marked;
}
