// The translations of the string table: which table a locale gets, that the German table
// covers every text a user sees with the same placeholders in the same order, and that
// English and the log's texts stay as they are whatever the language.
#include "strings/CText.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

// Checks the translations from two sides: some tests read the resource files straight from the
// source tree, the others ask the program's own lookup functions under a chosen language. The
// language is one setting for the whole process, so a test that needs German sets it first and
// cleanup() puts it back. Rows of test data carry a CText as well as plain strings, which is why
// the type is registered here with Qt's meta-type system.
Q_DECLARE_METATYPE(CText)

namespace {

// The source table's entries by number, texts as written (escapes not undone).
QMap<int, QString> ReadSource(const QString& name)
{
    // A file that can't be opened gives an empty map, so callers must check that they got
    // something. A line such as "12", a tab and "Resume" becomes key 12 with the value "Resume".
    // Lines without a tab, or with nothing before it, are skipped, and a number that occurs twice
    // keeps its last text.
    QMap<int, QString> table;
    QFile file(QStringLiteral(QBEX_SOURCE_DIR "/resources/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return table;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const qsizetype tab = line.indexOf(u'\t');
        if (line.startsWith(u'#') || tab <= 0)
            continue;
        table.insert(line.left(tab).toInt(), line.mid(tab + 1));
    }
    return table;
}

// The placeholders of a text in order, as QbexFormat and the path filling read them.
QStringList Placeholders(const QString& text)
{
    // The order of the alternatives matters. "%%" comes first so that an escaped percent sign is
    // taken whole: in "100%%d" the match is "%%", and the "d" after it is plain text. Without that
    // branch the second "%" would pair with the "d" and count as a placeholder.
    static const QRegularExpression placeholder(
        QStringLiteral("%%|%[-+ 0#']*\\d*(?:\\.\\d+)?(?:I64|I32|ll|l|h|q|z)*[sciduxX]|%1"));
    QStringList found;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        QString match = it.next().captured();
        // Digit groups are the language's choice: "%'i" stands for the same number as "%i".
        match.remove(QLatin1Char('\''));
        // "%%" prints a percent sign and takes no argument, so a translation may use more or fewer
        // of them.
        if (match != u"%%")
            found << match;
    }
    return found;
}

// Texts only the log shows, and the help address: they stay English.
bool StaysEnglish(int id)
{
    // Both ends of each range are included. The ranges depend on how the ids are numbered: a new
    // log text with an id outside them is treated as a user's text, and
    // germanCoversEveryUserText() then demands a German version.
    return (id >= IDS_LOG_LINE && id <= IDS_LOG_PREFIX_BASE + 4) || (id >= IDS_LOG_STARTED && id <= 1199) ||
           id == IDS_HELP_URL;
}

} // namespace

// Qt Test pairs each _data slot with the slot of the same name without the suffix and runs that
// test once per row.
class tst_Translation final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void choosesTableByLocale_data();
    void choosesTableByLocale();
    void germanCoversEveryUserText();
    void germanTextsReplaceEnglishOnes_data();
    void germanTextsReplaceEnglishOnes();
    void reasonShownTranslatedLoggedEnglish_data();
    void reasonShownTranslatedLoggedEnglish();
};

void tst_Translation::cleanup()
{
    // Qt Test calls this after each row, also after one that failed. A comparison that fails
    // leaves its test at once, before any reset of its own, and German would otherwise stay on for
    // the next test.
    QbexSetUiLanguage(QLocale::c());
}

void tst_Translation::choosesTableByLocale_data()
{
    // An empty language name stands for the built-in English texts.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language");

    QTest::newRow("German, Germany") << "de_DE"
                                     << "de";
    QTest::newRow("German, Austria") << "de_AT"
                                     << "de";
    QTest::newRow("German, Switzerland") << "de_CH"
                                         << "de";
    QTest::newRow("English, US") << "en_US"
                                 << "";
    // The language part decides, not the country: a locale of Germany with English as its language
    // gets no German table.
    QTest::newRow("English, Germany") << "en_DE"
                                      << "";
    QTest::newRow("French: no table") << "fr_FR"
                                      << "";
    QTest::newRow("C") << "C"
                       << "";
}

void tst_Translation::choosesTableByLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, language);
    QbexSetUiLanguage(QLocale(locale));
    // Compares the name of the table in use, so "de_AT" must end up as plain "de".
    QCOMPARE(QbexUiLanguage(), language);
}

void tst_Translation::germanCoversEveryUserText()
{
    const QMap<int, QString> english = ReadSource(QStringLiteral("strings.txt"));
    const QMap<int, QString> german = ReadSource(QStringLiteral("strings.de.txt"));
    // Guards the loop below: with an unreadable file the map would be empty, the loop would run
    // zero times and the test would pass without checking anything.
    QVERIFY(english.size() > 100);
    for (auto it = english.cbegin(); it != english.cend(); ++it) {
        const QByteArray id = QByteArray::number(it.key());
        if (StaysEnglish(it.key())) {
            // A German entry for a log text is a failure too, not just needless work, since the
            // log is meant to read the same in every language.
            QVERIFY2(!german.contains(it.key()),
                     ("translated, though only the log shows it: " + id).constData());
            continue;
        }
        QVERIFY2(german.contains(it.key()) && !german.value(it.key()).isEmpty(),
                 ("no German text: " + id).constData());
        // The lists are compared in order as well as in content. Arguments are handed over by
        // position, so "%s ... %lu" translated as "%lu ... %s" would put each value in the wrong
        // place.
        QVERIFY2(Placeholders(german.value(it.key())) == Placeholders(it.value()),
                 ("placeholders differ: " + id).constData());
    }
    // The loop above walks the English ids and can't see a German entry whose number has no
    // English text, such as one left behind after a removal.
    for (const int id : german.keys())
        QVERIFY2(english.contains(id),
                 ("German text without an English one: " + QByteArray::number(id)).constData());
}

void tst_Translation::germanTextsReplaceEnglishOnes_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("german");
    QTest::addColumn<QString>("english");

    QTest::newRow("button") << int(IDS_BUTTON_RESUME) << "Fortsetzen"
                            << "Resume";
    // The resource file writes line breaks and tabs as escapes, while the expected texts hold the
    // real characters. "%s" stays, because the lookup returns the text before any formatting.
    QTest::newRow("escapes undone")
        << int(IDS_SERVER_INFO)
        << "Der Server ist verfügbar und betriebsbereit!\n\nWeitere Informationen:\n\n"
           "Servername:\t%s\nProtokollversion:\t%s"
        << "The server is available and operational!\n\nThe additional information:\n\n"
           "Server name:\t%s\nProtocol version:\t%s";
    QTest::newRow("menu") << TemplateText(130, 2) << "&Hilfe"
                          << "&Help";
    // Both columns are the same for log texts: even with German set, the lookup has to fall back
    // to English.
    QTest::newRow("log message") << int(IDS_LOG_SENDING_FILE)
                                 << "Sending file '%s' (%lu bytes total, starting at byte %lu)."
                                 << "Sending file '%s' (%lu bytes total, starting at byte %lu).";
    QTest::newRow("log prefix") << int(IDS_LOG_PREFIX_BASE + 3) << "ERROR:"
                                << "ERROR:";
}

void tst_Translation::germanTextsReplaceEnglishOnes()
{
    QFETCH(int, id);
    QFETCH(QString, german);
    QFETCH(QString, english);

    QbexSetUiLanguage(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(QbexString(id), german);
    // This lookup must ignore the language, which is still German here.
    QCOMPARE(QbexStringEnglish(id), english);
    const QString help = QbexString(IDS_HELP_URL);
    QVERIFY2(help.endsWith(QLatin1String("/onlinehelp/qbex_help.php")) && !help.contains(u'@'),
             qPrintable(help));
    QCOMPARE(help, QbexStringEnglish(IDS_HELP_URL));

    // Switching back within the same test shows that the lookup follows the current language and
    // doesn't hold on to the text it returned first.
    QbexSetUiLanguage(QLocale::c());
    QCOMPARE(QbexString(id), english);
}

// A failure's reason travels unformatted: the window shows it in German, the log in English,
// each with the same arguments in their numbered places.
void tst_Translation::reasonShownTranslatedLoggedEnglish_data()
{
    QTest::addColumn<CText>("reason");
    QTest::addColumn<QString>("german");
    QTest::addColumn<QString>("english");

    QTest::newRow("one argument") << CText(IDS_REASON_REFUSED, {QStringLiteral("example.org")})
                                  << "Verbindung von example.org abgelehnt"
                                  << "connection refused by example.org";
    // The text names its second argument alone, so the host is passed but doesn't appear in the
    // result.
    QTest::newRow("only the second argument used")
        << CText(IDS_REASON_TIMED_OUT, {QStringLiteral("example.org"), QStringLiteral("after 5 s")})
        << "Zeitüberschreitung: after 5 s"
        << "timed out: after 5 s";
    // Arguments must go in together, in one pass. Filled one after the other, "%1: %2" would first
    // become "%2.example.org: %2" and then "%1.example.org: %1".
    QTest::newRow("an argument holding a placeholder stays as it is")
        << CText(IDS_REASON_PROTOCOL, {QStringLiteral("%2.example.org"), QStringLiteral("%1")})
        << "keine gültige Antwort von %2.example.org: %1"
        << "no valid answer from %2.example.org: %1";
    QTest::newRow("missing argument left visible")
        << CText(IDS_REASON_REFUSED) << "Verbindung von %1 abgelehnt"
        << "connection refused by %1";
    QTest::newRow("plain text, the same in every language")
        << CText::Plain(QStringLiteral("HTTP 404 Not Found")) << "HTTP 404 Not Found"
        << "HTTP 404 Not Found";
}

void tst_Translation::reasonShownTranslatedLoggedEnglish()
{
    QFETCH(CText, reason);
    QFETCH(QString, german);
    QFETCH(QString, english);

    // The reason was built in the data function, before German was set. That it still reads German
    // shows that the text is looked up when Shown() is called, not when the object is made.
    QbexSetUiLanguage(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(reason.Shown(), german);
    QCOMPARE(reason.English(), english);
    QbexSetUiLanguage(QLocale::c());
    QCOMPARE(reason.Shown(), english);
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_Translation)
#include "tst_translation.moc"
