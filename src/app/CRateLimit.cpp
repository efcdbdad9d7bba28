/*
 * Converts a typed byte rate to a number and back. Parse cuts a trailing unit letter off the
 * digits, has UnitOf turn it into a factor and multiplies only once the result is known to fit.
 * Text tries the same factors from the largest down.
 */
#include "app/CRateLimit.h"

#include <algorithm>

namespace {

constexpr quint64 KiB = 1024;
// Far beyond any link, and far from overflowing anything a rate is multiplied with.
constexpr quint64 Largest = quint64(1) << 50;

quint64 UnitOf(QChar letter)
{
    switch (letter.toUpper().unicode()) {
    case u'K': return KiB;
    case u'M': return KiB * KiB;
    case u'G': return KiB * KiB * KiB;
    default: return 0;
    }
}

} // namespace

std::optional<quint64> CRateLimit::Parse(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.isEmpty())
        return quint64(0);
    quint64 unit = 1;
    if (!digits.back().isDigit()) {
        unit = UnitOf(digits.back());
        digits.chop(1);
    }
    bool ok = false;
    const quint64 number = digits.toULongLong(&ok);
    // toULongLong takes a sign and blanks; a rate is digits only.
    const bool onlyDigits = !digits.isEmpty() && std::all_of(digits.cbegin(), digits.cend(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    // A zero unit is tested first because it would be the divisor. Dividing the bound keeps the
    // product below from overflowing: with G, numbers up to 2^50 / 2^30 = 1048576 pass.
    if (unit == 0 || !ok || !onlyDigits || number > Largest / unit)
        return std::nullopt;
    const quint64 rate = number * unit;
    if (rate != 0 && rate < Minimum)
        return std::nullopt;
    return rate;
}

QString CRateLimit::Text(quint64 bytesPerSecond)
{
    if (bytesPerSecond == 0)
        return QString();
    for (const char* letter : {"G", "M", "K"}) {
        const quint64 unit = UnitOf(QLatin1Char(*letter));
        if (bytesPerSecond % unit == 0)
            return QString::number(bytesPerSecond / unit) + QLatin1String(letter);
    }
    return QString::number(bytesPerSecond);
}
