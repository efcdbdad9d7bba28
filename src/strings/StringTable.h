#pragma once

#include <QLocale>
#include <QString>
#include <QVariant>

#include <initializer_list>

// The string table: every user-visible and log text is looked up here by its number.
// Texts keep their printf-style placeholders; QbexFormat fills them.
//
// Translations are tables of the same kind, resources/strings.<language>.txt, keyed by
// the same numbers. Every text already has its number, so a table per language keeps the
// single lookup by number, leaves the English table and its bytes exactly as they are, and
// keeps the placeholders beside the text they belong to. A number a translation leaves
// out shows its English text.

// The text with this number in the user's language, or an empty text when the table has
// none. The language is the default locale's (QLocale(), the system's unless set
// otherwise) when the first text is looked up, or the one given to QbexSetUiLanguage.
[[nodiscard]] QString QbexString(int id);

// The English text with this number, whatever the user's language: the log's texts.
[[nodiscard]] QString QbexStringEnglish(int id);

// Chooses the translation for the locale's languages, in the locale's order of
// preference; English when the first one we have a table for is English or there is none.
// Call it before the user sees a text, while no other thread looks up texts.
void QbexSetUiLanguage(const QLocale& locale);

// The language whose table is in use: "de" or the like, empty for English.
[[nodiscard]] QString QbexUiLanguage();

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

// The English text with this number, its placeholders filled with the arguments.
template <typename... Args>
[[nodiscard]] QString QbexFormatIdEnglish(int id, Args&&... args)
{
    return QbexFormat(QbexStringEnglish(id), {QVariant::fromValue(std::forward<Args>(args))...});
}
