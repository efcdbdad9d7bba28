// The real window and dialogs under a German locale: the design's texts and Qt's own
// (message box buttons) in German, and no text control too small for its text in German
// or English, since the layout is fixed in dialog units.
#include "CMainWindowFixture.h"
#include "app/CUiLanguage.h"
#include "log/CLogger.h"
#include "strings/StringTable.h"
#include "ui/CAboutDlg.h"
#include "ui/CHostnamesDlg.h"
#include "ui/CMnemonics.h"
#include "ui/CSettingsDlg.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

// The room a text needs inside its control, against the room the control gives it.
QString Clipped(const QWidget& control)
{
    // Stays 0 for a control that is none of the three kinds below, and such a control is then
    // never reported.
    int needed = 0;
    int room = control.width();
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(&control)) {
        text = label->text();
        needed = label->sizeHint().width();
    } else if (const auto* box = qobject_cast<const QCheckBox*>(&control)) {
        text = box->text();
        needed = box->sizeHint().width();
    } else if (const auto* button = qobject_cast<const QPushButton*>(&control)) {
        // Styles give every button a least width; what counts is the text beside the icon
        // (above it on the start button) within the button's frame.
        text = button->text();
        // The style works out the contents rectangle from this option, so it must carry the same
        // text, icon and icon size as the button itself.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        const int textWidth = button->fontMetrics().size(Qt::TextShowMnemonic, text).width();
        // With the icon above, only the text takes up width. Beside the text, the icon and a gap
        // of 4 are added: a text 60 wide with an icon 16 wide needs 60 + 16 + 4 = 80.
        const bool iconAbove = button->objectName() == QLatin1String("startButton");
        needed =
            iconAbove || button->icon().isNull() ? textWidth : textWidth + button->iconSize().width() + 4;
    }
    // An exact fit counts as enough room. The empty result means that nothing is wrong, and
    // ClippedControls relies on that.
    if (text.isEmpty() || needed <= room)
        return QString();
    return QStringLiteral("'%1' needs %2 px, has %3").arg(text).arg(needed).arg(room);
}

// QAbstractButton takes in push buttons and check boxes alike. Other widgets give an empty text,
// by which ClippedControls leaves them out.
QString TextOf(const QWidget& control)
{
    if (const auto* label = qobject_cast<const QLabel*>(&control))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control))
        return button->text();
    return QString();
}

// Each text control that is too small, reaches out of its window or into another one (a
// control widened for its text must not cover its neighbour).
QStringList ClippedControls(const QWidget& window)
{
    QStringList found;
    // Holds the text controls already looked at. Each new one is compared with these before it
    // joins them, so a pair is tested once and no control is tested against itself.
    QList<const QWidget*> texts;
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        // Visibility depends on the window being shown: before that, every control would be
        // skipped and the result would be empty without anything having been measured.
        if (TextOf(*control).isEmpty() || !control->isVisible())
            continue;
        if (const QString clipped = Clipped(*control); !clipped.isEmpty())
            found << clipped;
        // A control's own position is relative to its parent, so it is mapped to the window first.
        // Otherwise a control inside a group would be measured from the wrong corner.
        const QRect inWindow(control->mapTo(&window, QPoint(0, 0)), control->size());
        if (!window.rect().contains(inWindow))
            found << QStringLiteral("'%1' reaches out of the window").arg(TextOf(*control));
        for (const QWidget* other : std::as_const(texts)) {
            // Geometries can be compared directly only between children of one parent, as they
            // share a coordinate system. Controls with different parents are not tested for
            // overlap.
            if (other->parentWidget() == control->parentWidget() &&
                other->geometry().intersects(control->geometry()))
                found << QStringLiteral("'%1' overlaps '%2'").arg(TextOf(*control), TextOf(*other));
        }
        texts << control;
    }
    return found;
}

} // namespace

// Runs with German set up once for all tests. A test that needs another language must put German
// back before it ends, as nothingIsClipped does.
class tst_German final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void windowShowsGermanTexts_data();
    void windowShowsGermanTexts();
    void menusAreGerman();
    void messageBoxButtonsAreQtsGerman();
    void fileErrorsAreGermanOnScreenAndEnglishInTheLog();
    void nothingIsClipped_data();
    void nothingIsClipped();

private:
    std::unique_ptr<CUiLanguage> m_pLanguage;
};

void tst_German::initTestCase()
{
    // Held in a member and not in a local, so that it lives until cleanupTestCase. Qt runs this
    // function before the first test, and a failure here keeps the tests from running.
    m_pLanguage = std::make_unique<CUiLanguage>(QLocale(QLocale::German, QLocale::Germany));
    QVERIFY2(m_pLanguage->HasQtTranslations(),
             "Qt's German translations (qt6-translations-l10n) are missing");
}

void tst_German::cleanupTestCase()
{
    // The language object goes first, then the program's own texts return to the C locale, which
    // nothingIsClipped uses for English.
    m_pLanguage.reset();
    QbexSetUiLanguage(QLocale::c());
}

void tst_German::windowShowsGermanTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    QTest::newRow("start button") << "startButton"
                                  << "Hochladen";
    QTest::newRow("add files") << "addFilesButton"
                               << "Hinzufügen";
    QTest::newRow("check availability") << "checkAvailabilityButton"
                                        << "Server prüfen";
    QTest::newRow("clear all") << "clearAllButton"
                               << "Alle löschen";
}

void tst_German::windowShowsGermanTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    CMainWindowFixture fixture;
    const QAbstractButton* button = fixture.Find<QAbstractButton>(name);
    QVERIFY(button);
    // With the Alt key the German letters give it.
    QCOMPARE(CMnemonics::Plain(button->text()), text);
    // The plain text compared above has no marker, so the presence of an Alt key needs a check of
    // its own. Which letter it is does not matter here.
    QVERIFY2(!CMnemonics::MnemonicOf(button->text()).isNull(), qPrintable(button->text()));
}

void tst_German::menusAreGerman()
{
    CMainWindowFixture fixture;
    const QMenuBar* menuBar = fixture.Window().findChild<QMenuBar*>();
    QVERIFY(menuBar);
    QStringList captions;
    // The order of the captions counts, as the whole list is compared: the file menu comes before
    // the help menu.
    for (const QAction* action : menuBar->actions())
        captions << action->text();
    // The table's "Datei" gets its Alt key where it is shown.
    QCOMPARE(captions, QStringList({"&Datei", "&Hilfe"}));
    QCOMPARE(fixture.Find<QAction>(QStringLiteral("settingsAction"))->text(),
             QStringLiteral("&Einstellungen..."));
    QCOMPARE(fixture.Find<QAction>(QStringLiteral("exitAction"))->text(), QStringLiteral("&Beenden"));
}

void tst_German::messageBoxButtonsAreQtsGerman()
{
    // The box is never shown: the button texts can be read as soon as it is built. They come from
    // Qt and not from the program's string table, so they show whether Qt's translations are in
    // use.
    QMessageBox box(QMessageBox::Question, QStringLiteral("qbex"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
    QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Nein"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Abbrechen"));
}

// A file that cannot be queued: the user reads why in German, the log keeps English.
void tst_German::fileErrorsAreGermanOnScreenAndEnglishInTheLog()
{
    CMainWindowFixture fixture;
    const QString log = fixture.home.DataFolder() + QLatin1String("/applog.txt");
    QVERIFY(theLogger.Open(log, [] { return true; }));
    const QString pipe = fixture.home.Path() + QLatin1String("/a pipe");
    // A named pipe exists on disk but is no regular file, which makes it an entry that AddFiles
    // must refuse. It is created in the fixture's home folder.
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    fixture.app->AddFiles({pipe});
    // Closed before the file is read below, so that nothing written is still held back by the
    // logger.
    theLogger.Close();

    // The count comes first, because first() must not be called on an empty list.
    QCOMPARE(fixture.ui.m_messages.size(), 1);
    QVERIFY2(fixture.ui.m_messages.first().text.contains(
                 QStringLiteral("Der Zugriff auf %1 wurde verweigert.").arg(pipe)),
             qPrintable(fixture.ui.m_messages.first().text));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    // Tabs and the CR LF ending are part of the expected text, so the layout of the log line is
    // checked along with its language.
    QVERIFY2(
        written.contains(QStringLiteral("\tERROR:\tFile I/O error: Access to %1 was denied..\r\n").arg(pipe)),
        qPrintable(written));
}

void tst_German::nothingIsClipped_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("german");
    // Two languages with four windows each give eight rows. The language is part of the row name,
    // which keeps the names distinct.
    for (const bool german : {true, false}) {
        const char* language = german ? "German" : "English";
        QTest::addRow("main window, %s", language) << "main" << german;
        QTest::addRow("settings, %s", language) << "settings" << german;
        QTest::addRow("manage hostnames, %s", language) << "hostnames" << german;
        QTest::addRow("about, %s", language) << "about" << german;
    }
}

void tst_German::nothingIsClipped()
{
    QFETCH(QString, window);
    QFETCH(bool, german);
    // Set before the fixture and the dialog are built, so that they are created with the texts of
    // this language.
    QbexSetUiLanguage(german ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c());
    // A guard and not a plain call at the end, because a failing QVERIFY leaves the function early
    // and German must be back for the next row in that case too.
    const auto restore = qScopeGuard([] { QbexSetUiLanguage(QLocale(QLocale::German, QLocale::Germany)); });
    CMainWindowFixture fixture;
    // Declared after the fixture and so destroyed before it. It stays null for the main window.
    std::unique_ptr<QDialog> dialog;
    if (window == u"settings")
        dialog = std::make_unique<CSettingsDlg>();
    else if (window == u"hostnames")
        dialog = std::make_unique<CHostnamesDlg>();
    else if (window == u"about")
        dialog = std::make_unique<CAboutDlg>();
    QWidget& shown = dialog ? *dialog : fixture.Window();
    shown.show();
    // The controls are measured only once the window is really on screen, when its layout has been
    // applied and its children count as visible.
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    const QStringList clipped = ClippedControls(shown);
    // All findings are joined into one failure message, so a single run names every control that
    // does not fit.
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u'\n')));
}

QTEST_MAIN(tst_German)
#include "tst_german.moc"
