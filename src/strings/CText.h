#pragma once

#include <QString>
#include <QStringList>

// A text of the string table kept with its arguments rather than formatted, so that the
// window shows it in the user's language while the log writes it in English. The
// arguments replace %1 to %9; a text without a number is the same in
// every language (a server's status line, a library's message).
class CText
{
public:
    CText() = default;
    CText(int id, QStringList args = {}) : m_id(id), m_args(std::move(args)) {}
    [[nodiscard]] static CText Plain(const QString& text);

    [[nodiscard]] QString Shown() const;   // in the user's language
    [[nodiscard]] QString English() const; // for the log
    [[nodiscard]] bool IsEmpty() const { return m_id == 0 && m_plain.isEmpty(); }

private:
    [[nodiscard]] QString Filled(const QString& format) const;

    int m_id = 0;
    QStringList m_args;
    QString m_plain;
};
