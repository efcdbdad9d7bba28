#include "queue/SizeFormat.h"

#include <QLocale>

QString FormatThousands(quint64 value)
{
    QString text = QString::number(value);
    for (qsizetype n = text.size() - 3; n > 0; n -= 3)
        text.insert(n, QLatin1Char(','));
    return text;
}

QString FormatSize(quint64 value)
{
    constexpr quint64 KB = 1024, MB = KB * 1024, GB = MB * 1024;
    if (value < KB)
        return FormatThousands(value) + QLatin1String(" B");
    const quint64 unit = value < MB ? KB : value < GB ? MB : GB;
    const char* name = value < MB ? " KB" : value < GB ? " MB" : " GB";
    // value * 100 would overflow near 2^64; split it so the hundredths stay exact.
    const quint64 hundredths = ((value % unit) * 100 / unit) % 100;
    QString text =
        QStringLiteral("%1.%2").arg(FormatThousands(value / unit)).arg(hundredths, 2, 10, QLatin1Char('0')) +
        QLatin1String(name);
    text.remove(QLatin1String(".00"));
    return text;
}

QString FormatThousands(quint64 value, const QLocale& locale)
{
    QString text = QString::number(value);
    const QString separator = locale.groupSeparator();
    for (qsizetype n = text.size() - 3; n > 0; n -= 3)
        text.insert(n, separator);
    return text;
}

// From the design's text, whose only marks are its groups' commas and one decimal point.
QString FormatSize(quint64 value, const QLocale& locale)
{
    QString text = FormatSize(value);
    const QString group = locale.groupSeparator();
    const QString decimal = locale.decimalPoint();
    if (group == QLatin1String(",") && decimal == QLatin1String("."))
        return text;
    for (QChar& c : text) {
        if (c == QLatin1Char(','))
            c = QChar(0xE000); // a mark of its own while the decimal point changes
    }
    text.replace(QLatin1Char('.'), decimal);
    text.replace(QChar(0xE000), group);
    return text;
}
