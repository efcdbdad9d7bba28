// The server host name box of the main window: the check and normalisation of a typed
// address, the known names kept in order and stored, and the way to the Manage
// Hostnames dialog.
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CHostSelector.h"
#include "ui/CHostnamesDlg.h"
#include "ui/CMainWindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <optional>

namespace {

// The full caption of the manage entry. Entries replaces it with a star, so its wording is
// compared in just one place.
const QString Manage = QStringLiteral("<Manage list of hostnames...>");

// The box's entries in order, the manage entry marked with a star.
QStringList Entries(const QComboBox& box)
{
    QStringList entries;
    // The manage entry is told by its item data and not by its text, so a host name that looked
    // like the caption would still be listed as a name.
    for (int index = 0; index < box.count(); ++index)
        entries << (box.itemData(index).toInt() == CHostSelector::ManageTag ? QStringLiteral("*")
                                                                            : box.itemText(index));
    return entries;
}

// Answers the Manage Hostnames dialog as soon as it runs: records the names it was
// handed, then ends it with OK and the given names, or cancels it.
class CHostnamesAnswer final
{
public:
    // An object of this class must exist before the dialog is opened. The dialog's exec blocks the
    // test, and only the timer, served by the dialog's own event loop, can then act. Without it
    // the test would wait for a user.
    explicit CHostnamesAnswer(std::optional<QStringList> result) : m_result(std::move(result))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Answer(); });
        // An interval of 0 makes the timer fire whenever the event loop has nothing else to do,
        // again and again until Answer stops it.
        m_timer.start(0);
    }

    // Meaningful only once m_bOpened is true. A dialog handed no names and a dialog that never
    // opened would otherwise look the same.
    QStringList m_shown;
    bool m_bOpened = false;

private:
    void Answer()
    {
        // The cast gives null both when no modal window is up and when another kind is, and in
        // either case the timer simply tries again.
        auto* dialog = qobject_cast<CHostnamesDlg*>(QApplication::activeModalWidget());
        if (!dialog)
            return; // not open yet
        // Stopped before the dialog is ended, so that one object answers exactly one dialog and
        // leaves a later one alone.
        m_timer.stop();
        m_bOpened = true;
        m_shown = dialog->m_hostnames;
        // No value stands for Cancel. An empty list is a different answer: OK with every name
        // removed.
        if (!m_result) {
            dialog->reject();
            return;
        }
        dialog->m_hostnames = *m_result;
        // The qualified call goes past virtual dispatch, so a done() of the dialog's own would not
        // run and could not replace the names set just above.
        dialog->QDialog::done(QDialog::Accepted); // the names as the dialog's OK leaves them
    }

    std::optional<QStringList> m_result;
    QTimer m_timer;
};

// The window over a stored list of names and a stored address.
void Start(CMainWindowFixture& fixture, const QString& storedList, const QString& storedHost)
{
    // Both values must be in the configuration before Window() is called. Its result is dropped,
    // as the call is made for its effect on the fixture.
    fixture.app->Config().m_hostnameList.SetText(storedList);
    fixture.app->Config().m_serverHostname.SetText(storedHost);
    fixture.Window();
}

// Picks the manage entry, the first in the box, with the keyboard: one entry up at a
// time, or down onto it when none is selected.
void PickManageEntry(QComboBox& box)
{
    // With nothing selected the index is -1, and one step down lands on entry 0, so the loop below
    // then has nothing to do.
    if (box.currentIndex() < 0)
        QTest::keyClick(&box, Qt::Key_Down);
    // The index is read once and counted down separately, because reaching the manage entry opens
    // the dialog, and the box may have other entries and another selection afterwards. From entry
    // 2 this sends two key presses: to 1, then to 0.
    for (int index = box.currentIndex(); index > 0; --index)
        QTest::keyClick(&box, Qt::Key_Up);
}

} // namespace

class tst_HostSelector final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalisesTypedAddresses_data();
    void normalisesTypedAddresses();
    void checkedAddressJoinsTheKnownNames_data();
    void checkedAddressJoinsTheKnownNames();
    void refusesATextThatNamesNoHost();
    void addressWhoseCheckFailedIsNotKept();
    void fillsTheBoxFromTheStoredNames_data();
    void fillsTheBoxFromTheStoredNames();
    void searchesIgnoreCaseAndBeginAfterTheFirstEntry();
    void manageEntryEditsTheNamesAndKeepsTheAddress_data();
    void manageEntryEditsTheNamesAndKeepsTheAddress();
    void manageCommandWorksDuringAnUpload();
    void savesTheAddressAsLastReadWhenTheWindowGoes();
};

// For a valid row, base is the scheme, an optional user, the host and an optional port, with the
// path and query gone. For an invalid row, base repeats the typed text, since a refused address
// must be left as it was.
void tst_HostSelector::normalisesTypedAddresses_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("base");
    QTest::newRow("name and domain") << "files.example.org" << true << "http://files.example.org";
    QTest::newRow("with a path") << "files.example.org/any/path" << true << "http://files.example.org";
    QTest::newRow("http with a path")
        << "http://files.example.org/docs/" << true << "http://files.example.org";
    QTest::newRow("with a port") << "files.example.org:8080/x" << true << "http://files.example.org:8080";
    // Only http and https are kept as schemes. Another one is replaced by http and not refused.
    QTest::newRow("another scheme") << "ftp://files.example.org" << true << "http://files.example.org";
    QTest::newRow("slashes alone") << "//files.example.org" << true << "http://files.example.org";
    QTest::newRow("scheme in capitals") << "HTTP://files.example.org" << true << "http://files.example.org";
    QTest::newRow("http kept") << "http://files.example.org" << true << "http://files.example.org";
    QTest::newRow("https kept") << "https://files.example.org" << true << "https://files.example.org";
    QTest::newRow("dotted address") << "192.168.10.20" << true << "http://192.168.10.20";
    // Intranet servers go by one label, and the machine itself by localhost.
    QTest::newRow("localhost") << "localhost" << true << "http://localhost";
    QTest::newRow("one label") << "intranet" << true << "http://intranet";
    QTest::newRow("one label, with a scheme") << "http://files/" << true << "http://files";
    // The part before the colon is a host here and not a scheme: "files:8080" must give host files
    // with port 8080.
    QTest::newRow("one label and a port") << "files:8080" << true << "http://files:8080";
    QTest::newRow("localhost, https and a port")
        << "https://localhost:8443/x?y" << true << "https://localhost:8443";
    QTest::newRow("blanks around") << "  files  " << true << "http://files";
    QTest::newRow("with a user") << "http://anna@files/x" << true << "http://anna@files";
    QTest::newRow("IPv6 in brackets") << "[::1]" << true << "http://[::1]";
    QTest::newRow("IPv6 with a port and a path")
        << "http://[fd00::1:20]:8080/docs" << true << "http://[fd00::1:20]:8080";
    // Every colon belongs to the address here, so none may be read as the start of a port. The
    // brackets are added to keep the two apart in the result.
    QTest::newRow("IPv6 without brackets") << "fe80::1" << true << "http://[fe80::1]";
    QTest::newRow("IPv6 with IPv4 inside") << "[::ffff:10.0.0.1]" << true << "http://[::ffff:10.0.0.1]";
    // Texts that name no host at all.
    QTest::newRow("the default address") << "http://" << false << "http://";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("blanks") << "   " << false << "   ";
    QTest::newRow("blank inside") << "files server" << false << "files server";
    QTest::newRow("scheme and a path only") << "http:///docs" << false << "http:///docs";
    // After a single label and a colon only a number is accepted, so this is neither a port nor a
    // scheme with a host.
    QTest::newRow("a port that is no number") << "files:http" << false << "files:http";
    QTest::newRow("empty brackets") << "http://[]:80" << false << "http://[]:80";
    QTest::newRow("brackets round no IPv6") << "[files]" << false << "[files]";
    QTest::newRow("user without a host") << "http://anna@/x" << false << "http://anna@/x";
}

void tst_HostSelector::normalisesTypedAddresses()
{
    QFETCH(QString, typed);
    QFETCH(bool, valid);
    QFETCH(QString, base);
    // Normalise changes its argument in place, so it works on a copy and the text is compared
    // afterwards along with the returned verdict.
    QString host = typed;
    QCOMPARE(CHostSelector::Normalise(host), valid);
    QCOMPARE(host, base);
}

// Through the Check Availability button, whose request goes to the normalised address.
void tst_HostSelector::checkedAddressJoinsTheKnownNames_data()
{
    QTest::addColumn<QString>("storedList");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("storedAfter");
    QTest::newRow("a new name") << ""
                                << "files.example.org"
                                << "http://files.example.org"
                                << "http://files.example.org;";
    // The order ignores letter case: C goes between b and d, whereas a comparison by character
    // code would put it before both. The typed capital is kept.
    QTest::newRow("kept in order") << "http://b.example.org;http://d.example.org;"
                                   << "C.example.org"
                                   << "http://C.example.org"
                                   << "http://b.example.org;http://C.example.org;http://d.example.org;";
    // The box shows the address as typed, but the stored spelling stays and no second entry is
    // added.
    QTest::newRow("known in another letter case") << "http://Files.Example.org;"
                                                  << "http://files.example.org"
                                                  << "http://files.example.org"
                                                  << "http://Files.Example.org;";
    // A stored name without a scheme gives way to its normalised form, so the list does not end up
    // with both spellings of one server.
    QTest::newRow("raw form replaced") << "files.example.org;"
                                       << "files.example.org"
                                       << "http://files.example.org"
                                       << "http://files.example.org;";
    QTest::newRow("scheme in capitals") << ""
                                        << "HTTP://files.example.org"
                                        << "http://files.example.org"
                                        << "http://files.example.org;";
    // Adding a name does not tidy the rest of the list: the two equal entries remain two.
    QTest::newRow("duplicates stay") << "http://a.example.org;http://a.example.org;"
                                     << "http://z.example.org"
                                     << "http://z.example.org"
                                     << "http://a.example.org;http://a.example.org;http://z.example.org;";
    // The path is cut before the list is searched, so the address is found and the list stays as
    // it was.
    QTest::newRow("already known") << "http://a.example.org;"
                                   << "http://a.example.org/path"
                                   << "http://a.example.org"
                                   << "http://a.example.org;";
}

void tst_HostSelector::checkedAddressJoinsTheKnownNames()
{
    QFETCH(QString, storedList);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, storedAfter);
    CMainWindowFixture fixture;
    Start(fixture, storedList, QStringLiteral("http://"));
    fixture.TypeHost(typed);
    QTest::mouseClick(fixture.Find<QPushButton>(QStringLiteral("checkAvailabilityButton")), Qt::LeftButton);
    // The box takes the normalised address on the click, before the server has replied. Only the
    // stored list waits for the reply.
    QCOMPARE(fixture.HostBox()->currentText(), shown);
    // Known only once the server has answered.
    QCOMPARE(fixture.app->Config().m_hostnameList.GetText(), storedList);
    // Plays the server's answer. This is the step after which the address counts as known.
    fixture.browser->Succeed(QStringLiteral("GET_INFO"),
                             {{"server_name", "files"}, {"protocol_version", "1"}});

    QCOMPARE(fixture.ui.m_messages.size(), 1);
    QCOMPARE(fixture.ui.m_messages.first().icon, MessageIcon::information);
    QCOMPARE(fixture.HostBox()->currentText(), shown);
    QCOMPARE(fixture.app->Config().m_hostnameList.GetText(), storedAfter);
    QCOMPARE(fixture.browser->m_navigations.size(), 1);
    // The request goes to the normalised address with the script path appended, so a path the user
    // typed never reaches the server.
    QCOMPARE(fixture.browser->m_navigations.first().url, shown + QString::fromLatin1(CQbexApp::ScriptPath));
    QCOMPARE(fixture.browser->LastCommand(), QStringLiteral("GET_INFO"));
    // The list has changed by now, and the manage entry must be there once, neither lost nor added
    // again.
    QCOMPARE(Entries(*fixture.HostBox()).count(QStringLiteral("*")), 1);
}

// A refusal must leave no trace: the message appears, while the box, its entries, the stored list
// and the browser stay as they were.
void tst_HostSelector::refusesATextThatNamesNoHost()
{
    CMainWindowFixture fixture;
    Start(fixture, QStringLiteral("http://a.example.org;"), QStringLiteral("http://"));
    fixture.TypeHost(QStringLiteral("http://"));
    QTest::mouseClick(fixture.Find<QPushButton>(QStringLiteral("checkAvailabilityButton")), Qt::LeftButton);
    QCOMPARE(fixture.ui.m_messages.size(), 1);
    // The design's message, and below it what an address looks like.
    QCOMPARE(fixture.ui.m_messages.first().text.section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("The hostname is invalid."));
    QVERIFY(fixture.ui.m_messages.first().text.contains(QStringLiteral("http://files:8080")));
    QCOMPARE(fixture.ui.m_messages.first().icon, MessageIcon::error);
    QCOMPARE(fixture.HostBox()->currentText(), QStringLiteral("http://"));
    QCOMPARE(Entries(*fixture.HostBox()), (QStringList{"*", "http://a.example.org"}));
    QCOMPARE(fixture.app->Config().m_hostnameList.GetText(), QStringLiteral("http://a.example.org;"));
    // No request was made at all: the text is refused before the browser is asked to go anywhere.
    QVERIFY(fixture.browser->m_navigations.isEmpty());
}

// A mistyped name must not stay among the known servers for ever.
void tst_HostSelector::addressWhoseCheckFailedIsNotKept()
{
    CMainWindowFixture fixture;
    Start(fixture, QStringLiteral("http://a.example.org;"), QStringLiteral("http://"));
    fixture.TypeHost(QStringLiteral("flies"));
    QTest::mouseClick(fixture.Find<QPushButton>(QStringLiteral("checkAvailabilityButton")), Qt::LeftButton);
    // Ends the check with an error in place of an answer, the other way out of the same button
    // click.
    fixture.browser->NavigationError(-2, QStringLiteral("host not found: flies"));
    QCOMPARE(fixture.ui.m_messages.size(), 1);
    // The normalised address stays in the box, so the user can correct it there, although it has
    // not joined the known names.
    QCOMPARE(fixture.HostBox()->currentText(), QStringLiteral("http://flies"));
    QCOMPARE(Entries(*fixture.HostBox()), (QStringList{"*", "http://a.example.org"}));
    QCOMPARE(fixture.app->Config().m_hostnameList.GetText(), QStringLiteral("http://a.example.org;"));
}

// The selected column is the box's index with the manage entry counted, and -1 where the stored
// address matches none of the names.
void tst_HostSelector::fillsTheBoxFromTheStoredNames_data()
{
    QTest::addColumn<QString>("storedList");
    QTest::addColumn<QString>("storedHost");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");
    // Empty at the first start, so that the box's example shows.
    QTest::newRow("nothing stored") << ""
                                    << "http://" << QStringList{"*"} << -1;
    QTest::newRow("no server yet, names known")
        << "http://a.example.org;"
        << "http://" << QStringList{"*", "http://a.example.org"} << -1;
    // Five pieces result from the separators, two of them empty. The other three sort to A, b, b
    // behind the manage entry. The stored address has a small a and still selects A at index 1, as
    // the match ignores case.
    QTest::newRow("sorted, empty pieces skipped, duplicates kept")
        << "http://b.example.org;;http://A.example.org;http://b.example.org;"
        << "http://a.example.org"
        << QStringList{"*", "http://A.example.org", "http://b.example.org", "http://b.example.org"} << 1;
    QTest::newRow("address not among the names")
        << "http://a.example.org;"
        << "http://other.example.org" << QStringList{"*", "http://a.example.org"} << -1;
    // The last name counts even without a semicolon after it, so a list written by hand is read in
    // full.
    QTest::newRow("no closing separator")
        << "http://a.example.org"
        << "http://a.example.org" << QStringList{"*", "http://a.example.org"} << 1;
}

void tst_HostSelector::fillsTheBoxFromTheStoredNames()
{
    QFETCH(QString, storedList);
    QFETCH(QString, storedHost);
    QFETCH(QStringList, entries);
    QFETCH(int, selected);
    CMainWindowFixture fixture;
    Start(fixture, storedList, storedHost);
    QComboBox* box = fixture.HostBox();
    QCOMPARE(Entries(*box), entries);
    // The star in the expected list gives the position at which the real caption must stand.
    QCOMPARE(box->itemText(entries.indexOf(QStringLiteral("*"))), Manage);
    QCOMPARE(box->currentIndex(), selected);
    // The box is left blank only when there are no names and the address is the bare scheme. With
    // names known, the bare scheme is shown as it is, and an address outside the list still
    // appears as text although nothing is selected.
    QCOMPARE(box->currentText(), storedList.isEmpty() && storedHost == "http://" ? QString() : storedHost);
    QVERIFY(!box->lineEdit()->placeholderText().isEmpty());
    QVERIFY(box->isEditable());
}

void tst_HostSelector::searchesIgnoreCaseAndBeginAfterTheFirstEntry()
{
    // A bare combo box is enough here, as the selector needs only the box it is given, neither
    // window nor configuration.
    QComboBox box;
    box.setEditable(true);
    CHostSelector selector(box);
    // The digit 1 sorts before the < of the manage entry, so this name comes first and the manage
    // entry moves to index 1. Code must therefore not take the manage entry to be at index 0.
    selector.Fill(QStringLiteral("10.0.0.1;http://a.example.org;http://a.example.org.uk;"));
    QCOMPARE(Entries(box), (QStringList{"10.0.0.1", "*", "http://a.example.org", "http://a.example.org.uk"}));
    QCOMPARE(selector.FindExact(QStringLiteral("HTTP://A.EXAMPLE.ORG")), 2);
    // An exact search must not accept the beginning of an entry, and a failed search gives -1.
    QCOMPARE(selector.FindExact(QStringLiteral("http://a.example")), -1);
    // Entries 2 and 3 both begin with this text, and the one met first wins. With the closing dot
    // added, below, only entry 3 fits.
    QCOMPARE(selector.FindPrefix(QStringLiteral("HTTP://A.EXAMPLE")), 2);
    QCOMPARE(selector.FindPrefix(QStringLiteral("http://a.example.org.")), 3);
    // The first entry is looked at last.
    QCOMPARE(selector.FindExact(QStringLiteral("10.0.0.1")), 0);
    // The search looks at entries 1, 2 and 3, none of which begins with 1, and then comes round to
    // entry 0.
    QCOMPARE(selector.FindPrefix(QStringLiteral("1")), 0);
    QCOMPARE(selector.FindPrefix(QStringLiteral("")), 1);
    // The manage entry is left out of the stored form and each name is closed by a semicolon, so
    // filling a box and storing it again gives the same list.
    QCOMPARE(selector.StoredList(), QStringLiteral("10.0.0.1;http://a.example.org;http://a.example.org.uk;"));
}

// result: the names the dialog ends with, or "cancel".
void tst_HostSelector::manageEntryEditsTheNamesAndKeepsTheAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("storedAfter");
    const QString stored = QStringLiteral("http://a.example.org;http://b.example.org;");
    // On Cancel the caption of the manage entry, picked a moment ago, must not stay in the box:
    // the address from before comes back.
    QTest::newRow("cancelled") << ""
                               << "cancel"
                               << "http://b.example.org" << stored;
    // The names are handed back as c, b and stored as b, c, so the order is made when the list is
    // filled and not left to the dialog.
    QTest::newRow("address kept") << ""
                                  << "http://c.example.org;http://b.example.org"
                                  << "http://b.example.org"
                                  << "http://b.example.org;http://c.example.org;";
    // With b.example.org gone, the box goes on to the entry that begins with it, so
    // b.example.org.uk is shown.
    QTest::newRow("address removed, a longer one begins with it")
        << ""
        << "http://b.example.org.uk;http://c.example.org"
        << "http://b.example.org.uk"
        << "http://b.example.org.uk;http://c.example.org;";
    // No remaining name equals or begins with the old address, so the box ends up blank and not on
    // some unrelated server.
    QTest::newRow("address removed") << ""
                                     << "http://c.example.org"
                                     << ""
                                     << "http://c.example.org;";
    // An address that was typed but never checked is not among the names, so it cannot be found
    // again even after Cancel.
    QTest::newRow("typed address never checked") << "typed.example.org"
                                                 << "cancel"
                                                 << "" << stored;
}

void tst_HostSelector::manageEntryEditsTheNamesAndKeepsTheAddress()
{
    QFETCH(QString, typed);
    QFETCH(QString, result);
    QFETCH(QString, shown);
    QFETCH(QString, storedAfter);
    CMainWindowFixture fixture;
    Start(fixture, QStringLiteral("http://a.example.org;http://b.example.org;"),
          QStringLiteral("http://b.example.org"));
    if (!typed.isEmpty()) {
        fixture.TypeHost(typed);
        fixture.Refresh(); // the typed text is read into the window
    }
    // Created before the entry is picked, as the dialog opens and closes within PickManageEntry.
    // The word cancel becomes no value, anything else is split at the semicolons into the names to
    // hand back.
    CHostnamesAnswer answer(result == QLatin1String("cancel")
                                ? std::nullopt
                                : std::optional<QStringList>(result.split(QLatin1Char(';'))));
    PickManageEntry(*fixture.HostBox());

    // Checked first: if the dialog had not opened, the comparison of the names below would fail
    // without saying why.
    QVERIFY(answer.m_bOpened);
    // The dialog gets the names alone, without the manage entry of the box.
    QCOMPARE(answer.m_shown, (QStringList{"http://a.example.org", "http://b.example.org"}));
    QCOMPARE(fixture.HostBox()->currentText(), shown);
    QCOMPARE(fixture.app->Config().m_hostnameList.GetText(), storedAfter);
    QCOMPARE(Entries(*fixture.HostBox()).count(QStringLiteral("*")), 1);
    // The window reads and redraws its state once more, and the text must survive that. A stale
    // address kept elsewhere would show up here.
    fixture.Refresh();
    QCOMPARE(fixture.HostBox()->currentText(), shown);
}

void tst_HostSelector::manageCommandWorksDuringAnUpload()
{
    CMainWindowFixture fixture;
    // Something has to be in the queue for the start button to begin an upload.
    fixture.Queue(QStringLiteral("N"));
    Start(fixture, QStringLiteral("http://a.example.org;"), QStringLiteral("http://a.example.org"));
    fixture.Find<QPushButton>(QStringLiteral("startButton"))->click();
    QVERIFY(fixture.app->IsUploading());
    fixture.Refresh();
    // The box is locked during an upload, so its manage entry is out of reach and the menu command
    // is the only way left to the dialog.
    QVERIFY(!fixture.HostBox()->isEnabled());
    auto* manage = fixture.Find<QAction>(QStringLiteral("manageHostnamesAction"));
    QVERIFY(manage->isEnabled());

    // The answer includes the address in use, so the check of the box further down expects it to
    // stay.
    CHostnamesAnswer answer(QStringList{"http://a.example.org", "http://new.example.org"});
    manage->trigger();
    QVERIFY(answer.m_bOpened);
    QCOMPARE(fixture.app->Config().m_hostnameList.GetText(),
             QStringLiteral("http://a.example.org;http://new.example.org;"));
    // The edit may change the names but not the address being uploaded to, even while the box is
    // disabled.
    QCOMPARE(fixture.HostBox()->currentText(), QStringLiteral("http://a.example.org"));
    // Neither opening the dialog nor storing the new names may end the running upload.
    QVERIFY(fixture.app->IsUploading());
}

void tst_HostSelector::savesTheAddressAsLastReadWhenTheWindowGoes()
{
    CMainWindowFixture fixture;
    Start(fixture, QString(), QStringLiteral("http://"));
    fixture.TypeHost(QStringLiteral("first.example.org"));
    // Refresh makes the window read the box. The first address is therefore known to the window,
    // and the second, typed afterwards, is not.
    fixture.Refresh();
    fixture.TypeHost(QStringLiteral("second.example.org")); // typed after the last read
    // Reading the box does not write to the configuration: the stored address is unchanged until
    // the window is destroyed.
    QCOMPARE(fixture.app->Config().m_serverHostname.GetText(), QStringLiteral("http://"));
    fixture.DestroyWindow();
    QCOMPARE(fixture.app->Config().m_serverHostname.GetText(), QStringLiteral("first.example.org"));
}

QTEST_MAIN(tst_HostSelector)
#include "tst_hostselector.moc"
