#pragma once

#include <QString>
#include <QVariant>

#include <initializer_list>

// The string table: every user-visible and log text is looked up here by its number.
// Texts keep their printf-style placeholders; QbexFormat fills them.

// The text with this number, or an empty text when the table has none.
[[nodiscard]] QString QbexString(int id);

// printf-style formatting over QVariant arguments. Understands flags, width,
// precision, the length marks h, l, ll, I64, I32, q and z, and the conversions
// s, c, d, i, u, x, X and %%. A missing argument formats as empty text or 0.
[[nodiscard]] QString QbexFormat(const QString& format, std::initializer_list<QVariant> args);

// The text with this number, its placeholders filled with the arguments.
template <typename... Args>
[[nodiscard]] QString QbexFormatId(int id, Args&&... args)
{
    return QbexFormat(QbexString(id), {QVariant::fromValue(std::forward<Args>(args))...});
}
