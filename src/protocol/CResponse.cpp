/*
 * Sorts an answer by its command and result fields and writes its fields out as text.
 */
#include "protocol/CResponse.h"

CResponse::Kind CResponse::Classify() const
{
    const QString result = m_fields.Get(QStringLiteral("result"));
    if (m_fields.Get(QStringLiteral("command")).isEmpty() || result.isEmpty())
        return unrecognised;
    return result == QLatin1String("success") ? success : error;
}

QString CResponse::Dump() const
{
    QString text = QStringLiteral("Response:");
    // A single field result holding success gives "Response: result: 'success'".
    for (const auto& [name, value] : m_fields.Items())
        text += QLatin1Char(' ') + name + QLatin1String(": '") + value + QLatin1Char('\'');
    return text;
}
