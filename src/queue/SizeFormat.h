#pragma once

#include <QString>
#include <QtGlobal>

// A whole number with comma groups of three digits: 1234567 -> "1,234,567".
[[nodiscard]] QString FormatThousands(quint64 value);

// A byte count in B, KB, MB or GB (powers of 1024) with two truncated decimals,
// where ".00" is dropped: 1536 -> "1.50 KB", 1048576 -> "1 MB".
[[nodiscard]] QString FormatSize(quint64 value);

class QLocale;

// The same in a locale's digit groups and decimal mark: German "1.234.567" and
// "13,03 KB". The C and English locales give the texts above.
[[nodiscard]] QString FormatThousands(quint64 value, const QLocale& locale);
[[nodiscard]] QString FormatSize(quint64 value, const QLocale& locale);
