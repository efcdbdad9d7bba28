#include "strings/CText.h"

#include "strings/StringTable.h"

CText CText::Plain(const QString& text)
{
    CText plain;
    plain.m_plain = text;
    return plain;
}

QString CText::Shown() const
{
    return m_id == 0 ? m_plain : Filled(QbexString(m_id));
}

QString CText::English() const
{
    return m_id == 0 ? m_plain : Filled(QbexStringEnglish(m_id));
}

QString CText::Filled(const QString& format) const
{
    // %N takes the Nth argument; a text may leave some out ("timed out: %2"), which
    // QString::arg's "lowest number first" would get wrong. An argument is never read
    // again for placeholders, whatever it holds.
    QString text;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('%') && i + 1 < format.size() && format.at(i + 1).isDigit()) {
            const int n = format.at(i + 1).digitValue();
            if (n >= 1 && n <= m_args.size()) {
                text += m_args.at(n - 1);
                ++i;
                continue;
            }
        }
        text += c;
    }
    return text;
}
