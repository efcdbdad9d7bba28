#pragma once

#include <QString>
#include <QtGlobal>

// One setting: a number or a text that carries its own default.
class CConfigValue final
{
public:
    enum Kind : qint32 { valueNumber = 0, valueText = 1 };

    explicit CConfigValue(qint32 defaultNumber);
    explicit CConfigValue(const QString& defaultText);

    void SetNumber(qint32 value);
    void SetText(const QString& text);
    [[nodiscard]] QString GetText() const { return m_text; }
    void ResetToDefault();

    // Flags: any non-zero number is on.
    [[nodiscard]] bool IsOn() const { return m_number != 0; }

    Kind m_kind;
    qint32 m_number = 0;
    qint32 m_defaultNumber = 0;
    QString m_text;
    QString m_defaultText;
};
