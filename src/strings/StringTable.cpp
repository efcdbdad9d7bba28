/*
 * Loads numbered texts from tab-separated resource files into hashes, and fills printf-style
 * placeholders in a text from QVariant arguments. The tables are built once, at the first lookup:
 * English is read first, then copied and overlaid with the translation, so that a lookup is one
 * hash access with no fallback step. Choosing another language rebuilds the overlay from the
 * English table still in memory. Only the first construction is guarded against other threads; a
 * later change of language is not. Formatting reads no table, only the default locale's group
 * separator.
 */
#include "strings/StringTable.h"

#include <QFile>
#include <QHash>
#include <QLocale>
#include <QStringList>

// Outside any namespace, as Q_INIT_RESOURCE needs; the table lives in a static library.
static void InitStringResource()
{
    Q_INIT_RESOURCE(strings);
}

namespace {

// Works in one pass, and a backslash takes the next character with it, so that an escaped
// backslash followed by n gives a backslash and the letter n, not a line break. A lone backslash
// at the very end is kept.
QString Unescape(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar next = text[++i];
        switch (next.unicode()) {
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case 'r':
            out += u'\r';
            break;
        default:
            out += next;
            break; // \" and \\ stand for themselves
        }
    }
    return out;
}

// An empty language stands for English, here as in Tables.
QString TablePath(const QString& language)
{
    return language.isEmpty() ? QStringLiteral(":/qbex/strings.txt")
                              : QStringLiteral(":/qbex/strings.%1.txt").arg(language);
}

// Reads a table into the given one, replacing the texts of the numbers it has.
void ReadTable(const QString& path, QHash<int, QString>& table)
{
    QFile file(path);
    // A table that cannot be opened leaves the given one as it was, so an overlay then still shows
    // English.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString all = QString::fromUtf8(file.readAll());
    // The lines are views into all, not copies, so all must stay alive and unchanged through the
    // loop.
    for (QStringView line : QStringView(all).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Only the first tab separates; later ones belong to the text. A tab at position 0 means
        // there is no number, and -1 means there is no tab: both lines are skipped.
        const qsizetype tab = line.indexOf(u'\t');
        if (line.isEmpty() || line.startsWith(u'#') || tab <= 0)
            continue;
        bool ok = false;
        const int id = line.left(tab).toInt(&ok);
        // Without the check a malformed number would be stored as 0. When a number occurs twice,
        // the later line wins.
        if (ok)
            table.insert(id, Unescape(line.mid(tab + 1)));
    }
}

// The table for the first of the locale's languages that is English or has a table, as
// QTranslator picks Qt's own translations: "de-AT" tries de_AT, then de.
QString ChooseLanguage(const QLocale& locale)
{
    // Every shorter form of one language is tried before the next language. With en-GB preferred
    // over de, en_GB has no table of its own unless one is added, then en ends the search, so a
    // German table further down the list is not taken.
    for (const QString& uiLanguage : locale.uiLanguages()) {
        QStringList parts = uiLanguage.split(u'-');
        for (; !parts.isEmpty(); parts.removeLast()) {
            const QString candidate = parts.join(u'_');
            if (candidate == u"C" || candidate == u"en")
                return QString();
            if (QFile::exists(TablePath(candidate)))
                return candidate;
        }
    }
    return QString();
}

struct Tables
{
    QHash<int, QString> english;
    QString language;
    QHash<int, QString> user; // the English table overlaid with the translation
};

void ChooseTable(Tables& tables, const QLocale& locale)
{
    tables.language = ChooseLanguage(locale);
    // Starting again from English removes the texts of the language chosen before, which a smaller
    // translation would otherwise leave behind.
    tables.user = tables.english;
    if (!tables.language.isEmpty())
        ReadTable(TablePath(tables.language), tables.user);
}

Tables& State()
{
    // The order matters: the resource must be registered before a table is read from it, and
    // English must be loaded before ChooseTable copies it. The language initialises a local static
    // once, even when several threads ask first.
    static Tables tables = [] {
        InitStringResource();
        Tables made;
        ReadTable(TablePath(QString()), made.english);
        ChooseTable(made, QLocale());
        return made;
    }();
    return tables;
}

struct Spec
{
    bool leftAlign = false;
    bool zeroPad = false;
    bool plusSign = false;
    bool space = false;
    bool group = false; // the ' flag: digits in the locale's groups, "2.024" in German
    int width = 0;
    // -1 means that no precision was given, since 0 is a precision of its own.
    int precision = -1;
};

// The width is a minimum: a longer body is returned whole. Left alignment wins over zero padding,
// and zeros are used for numbers only.
QString Pad(QString body, const Spec& spec, bool numeric)
{
    const int missing = spec.width - int(body.size());
    if (missing <= 0)
        return body;
    if (spec.leftAlign)
        return body + QString(missing, u' ');
    if (spec.zeroPad && numeric) {
        // Zeros go between the sign and the digits: "-5" at width 4 becomes "-005", not "00-5".
        const bool sign = !body.isEmpty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ');
        body.insert(sign ? 1 : 0, QString(missing, u'0'));
        return body;
    }
    return QString(missing, u' ') + body;
}

QString FormatSigned(qlonglong value, const Spec& spec)
{
    QString body = QString::number(value);
    // For a number the precision is the least count of digits, without the sign: -5 with precision
    // 3 becomes "-005".
    if (spec.precision >= 0 && body.size() - (value < 0 ? 1 : 0) < spec.precision)
        body.insert(value < 0 ? 1 : 0, QString(spec.precision - (body.size() - (value < 0 ? 1 : 0)), u'0'));
    if (spec.group) {
        const QString separator = QLocale().groupSeparator();
        // Goes from right to left, so that an insertion does not move the places still to come.
        // "-1234567" has 8 characters: separators go in at 5 and then at 2, giving "-1.234.567"
        // with a dot. The lower bound keeps one from following the minus sign directly, as in
        // "-123".
        for (qsizetype n = body.size() - 3; n > (value < 0 ? 1 : 0); n -= 3)
            body.insert(n, separator);
    }
    if (value >= 0 && spec.plusSign)
        body.prepend(u'+');
    else if (value >= 0 && spec.space)
        body.prepend(u' ');
    return body;
}

} // namespace

QString QbexString(int id)
{
    return State().user.value(id);
}

QString QbexStringEnglish(int id)
{
    return State().english.value(id);
}

void QbexSetUiLanguage(const QLocale& locale)
{
    ChooseTable(State(), locale);
}

QString QbexUiLanguage()
{
    return State().language;
}

QString QbexFormat(const QString& format, std::initializer_list<QVariant> args)
{
    QString out;
    out.reserve(format.size() + 32);
    auto arg = args.begin();
    // Arguments are taken strictly in the order of the placeholders.
    auto nextArg = [&]() -> QVariant { return arg != args.end() ? *arg++ : QVariant(); };

    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (format[i] != u'%') {
            out += format[i];
            continue;
        }
        if (i + 1 < n && format[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // The place of the percent sign is kept, so that a placeholder that cannot be filled can
        // be copied out unchanged.
        const qsizetype start = i++;
        Spec spec;
        // Flags come before the width, so in "%05d" the 0 is a flag and the 5 is the width.
        for (; i < n; ++i) {
            const QChar f = format[i];
            if (f == u'-')
                spec.leftAlign = true;
            else if (f == u'0')
                spec.zeroPad = true;
            else if (f == u'+')
                spec.plusSign = true;
            else if (f == u' ')
                spec.space = true;
            else if (f == u'\'')
                spec.group = true;
            else if (f != u'#')
                break;
        }
        for (; i < n && format[i].isDigit(); ++i)
            spec.width = spec.width * 10 + format[i].digitValue();
        if (i < n && format[i] == u'.') {
            // A dot without digits means precision 0, so "%.s" shows no text at all.
            spec.precision = 0;
            for (++i; i < n && format[i].isDigit(); ++i)
                spec.precision = spec.precision * 10 + format[i].digitValue();
        }
        // Length marks only say how wide the argument is; QVariant knows that already.
        while (i < n) {
            if (format.mid(i, 3) == u"I64" || format.mid(i, 3) == u"I32")
                i += 3;
            else if (QStringView(u"hlqzjtL").contains(format[i]))
                ++i;
            else
                break;
        }
        // The format ended inside a placeholder, as "50%" does: the rest is kept as it stands.
        if (i >= n) {
            out += format.mid(start);
            break;
        }
        const QChar conv = format[i];
        switch (conv.unicode()) {
        case 's': {
            QString text = nextArg().toString();
            // For text the precision is the greatest length, where for a number it is the least.
            if (spec.precision >= 0)
                text.truncate(spec.precision);
            out += Pad(text, spec, false);
            break;
        }
        case 'c':
            // The argument is the number of one UTF-16 unit, not a text: 65 gives "A".
            out += Pad(QString(QChar(char16_t(nextArg().toUInt()))), spec, false);
            break;
        case 'd':
        case 'i':
            out += Pad(FormatSigned(nextArg().toLongLong(), spec), spec, true);
            break;
        case 'u':
            out += Pad(QString::number(nextArg().toULongLong()), spec, true);
            break;
        case 'x':
            out += Pad(QString::number(nextArg().toULongLong(), 16), spec, true);
            break;
        case 'X':
            out += Pad(QString::number(nextArg().toULongLong(), 16).toUpper(), spec, true);
            break;
        default:
            // No argument is used up here, so the next placeholder still gets its own.
            out += format.mid(start, i - start + 1);
            break; // not ours: keep it as written
        }
    }
    return out;
}
