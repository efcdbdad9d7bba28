#include "config/CConfigValue.h"

CConfigValue::CConfigValue(qint32 defaultNumber)
    : m_kind(valueNumber), m_number(defaultNumber), m_defaultNumber(defaultNumber)
{
}

CConfigValue::CConfigValue(const QString& defaultText)
    : m_kind(valueText), m_text(defaultText), m_defaultText(defaultText)
{
}

void CConfigValue::SetNumber(qint32 value)
{
    m_kind = valueNumber;
    m_number = value;
}

void CConfigValue::SetText(const QString& text)
{
    m_kind = valueText;
    m_text = text;
}

void CConfigValue::ResetToDefault()
{
    if (m_kind == valueNumber)
        m_number = m_defaultNumber;
    else
        m_text = m_defaultText;
}
