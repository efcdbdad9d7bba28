// The Manage Hostnames dialog driven through its widgets: the names handed in, adding,
// renaming in place, deleting, and what OK and Cancel give back.
#include "strings/StringIds.h"
#include "ui/CDialogUnits.h"
#include "ui/CHostnamesDlg.h"

#include <QLineEdit>
#include <QHash>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// One dialog on screen, opened on a list of names, with its controls by their ids.
class CHostnamesFixture final
{
public:
    // The names are set before show() and the rows are looked at only after it, so each test sees
    // the list as the dialog fills it from m_hostnames.
    explicit CHostnamesFixture(const QStringList& names)
    {
        dialog.m_hostnames = names;
        dialog.show();
        dialog.activateWindow();
        // The window has to be active before a test goes on: without it no widget gets the
        // keyboard focus, and the checks on hasFocus() and focusWidget() could not hold.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        list = dialog.findChild<QListWidget*>(QStringLiteral("hostList"));
        QVERIFY(list);
    }

    // The id has to be one of the four in the table; the table turns it into the object name by
    // which findChild looks.
    [[nodiscard]] QPushButton* Button(int id) const
    {
        // By the template's control ids.
        const QHash<int, QString> names{{1, QStringLiteral("okButton")},
                                        {2, QStringLiteral("cancelButton")},
                                        {1035, QStringLiteral("deleteButton")},
                                        {1036, QStringLiteral("addButton")}};
        return dialog.findChild<QPushButton*>(names.value(id));
    }
    // The press and the release are delivered at once, so the button's slot has run when this
    // returns and the rows can be compared right after it.
    void Click(int id) const { QTest::mouseClick(Button(id), Qt::LeftButton); }

    // Reads the texts of the items, from top to bottom. Text still being typed in an open editor
    // is not part of it until the edit is committed.
    [[nodiscard]] QStringList Rows() const
    {
        QStringList rows;
        for (int row = 0; row < list->count(); ++row)
            rows << list->item(row)->text();
        return rows;
    }

    // A click on a row, with Ctrl it adds to the selection.
    void ClickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        // visualItemRect gives viewport coordinates, so the click has to go to the viewport and
        // not to the list itself. The row must exist.
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
    }

    // The in-place editor of the list, when one is open.
    [[nodiscard]] QLineEdit* Editor() const
    {
        // Item views make their editors children of the viewport. A closed editor is hidden at
        // once but deleted later, so one may still be found here; the visible one is the open one.
        const auto editors = list->viewport()->findChildren<QLineEdit*>();
        for (QLineEdit* editor : editors)
            if (editor->isVisible())
                return editor;
        return nullptr;
    }

    // Starts editing a row as a user does (select it, press F2) and types text over it.
    void Rename(int row, const QString& text) const
    {
        // F2 edits the current item, so the click must come first to make this row the current
        // one.
        ClickRow(row);
        QTest::keyClick(list, Qt::Key_F2);
        QLineEdit* editor = Editor();
        QVERIFY(editor);
        // The old text is removed by a key of its own because keyClicks with an empty text types
        // nothing: renaming to "" relies on this Delete alone.
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents(); // the edit ends by a queued call
    }

    CHostnamesDlg dialog;
    // Owned by the dialog and set in the constructor once the dialog is active; it is valid for as
    // long as the fixture lives.
    QListWidget* list = nullptr;
};

} // namespace

// Every test that opens a dialog builds a fixture of its own, so no rows, selection or open editor
// carry over to the next test. A slot ending in _data supplies the rows for the slot of the same
// name.
class TestHostnamesDialog final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsNamesInReverseAndOkReturnsThemTopToBottom_data();
    void showsNamesInReverseAndOkReturnsThemTopToBottom();
    void addInsertsAnEditableAddressAtTheTop();
    void typingAfterAddContinuesTheAddress();
    void escapeAfterAddKeepsTheNewRow();
    void addTwiceGivesTwoRowsAndOkReturnsBoth();
    void renameKeepsExactlyTheTypedText_data();
    void renameKeepsExactlyTheTypedText();
    void okWhileEditingKeepsTheTypedText();
    void deleteRemovesTheSelectedRows_data();
    void deleteRemovesTheSelectedRows();
    void cancelLeavesTheNamesAsTheyWere_data();
    void cancelLeavesTheNamesAsTheyWere();
    void controlsStandAtTheirTemplatePlacesInTabOrder();
    void savesAScreenshotWhenAsked();
};

void TestHostnamesDialog::showsNamesInReverseAndOkReturnsThemTopToBottom_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("shown");
    // The last name handed in stands at the top: P, Q, R is shown as R, Q, P.
    QTest::newRow("three names") << QStringList{"P", "Q", "R"} << QStringList{"R", "Q", "P"};
    QTest::newRow("none") << QStringList{} << QStringList{};
    // This list reads the same in both directions, so what it checks is that neither the repeated
    // name nor the empty one is dropped.
    QTest::newRow("repeated and empty names stay")
        << QStringList{"http://a.b", "", "http://a.b"} << QStringList{"http://a.b", "", "http://a.b"};
}

void TestHostnamesDialog::showsNamesInReverseAndOkReturnsThemTopToBottom()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, shown);
    CHostnamesFixture f(names);
    QCOMPARE(f.Rows(), shown);
    f.Click(1);
    QCOMPARE(f.dialog.result(), int(QDialog::Accepted));
    // OK returns the rows in screen order and does not turn them back: P, Q, R goes in and R, Q, P
    // comes out, although nothing was edited.
    QCOMPARE(f.dialog.m_hostnames, shown);
}

void TestHostnamesDialog::addInsertsAnEditableAddressAtTheTop()
{
    CHostnamesFixture f({"http://old.example"});
    // The old row is selected first, so the checks below also show that Add takes the selection
    // away from it.
    f.ClickRow(0);
    f.Click(1036);
    QCOMPARE(f.Rows(), (QStringList{"http://", "http://old.example"}));
    // Only the new row is selected, and it is being edited with the caret after the text.
    QCOMPARE(f.list->selectedItems(), QList<QListWidgetItem*>{f.list->item(0)});
    QCOMPARE(f.list->currentRow(), 0);
    QLineEdit* editor = f.Editor();
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("http://"));
    QVERIFY(!editor->hasSelectedText());
    QCOMPARE(editor->cursorPosition(), 7);
    QVERIFY(editor->hasFocus());
}

void TestHostnamesDialog::typingAfterAddContinuesTheAddress()
{
    CHostnamesFixture f({"http://old.example"});
    f.Click(1036);
    QLineEdit* editor = f.Editor();
    QVERIFY(editor);
    QTest::keyClicks(editor, "new.example");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the edit ends by a queued call
    // Return ends the edit; the dialog stays open.
    QVERIFY(f.dialog.isVisible());
    QVERIFY(!f.Editor());
    QCOMPARE(f.Rows(), (QStringList{"http://new.example", "http://old.example"}));
    f.Click(1);
    QCOMPARE(f.dialog.m_hostnames, (QStringList{"http://new.example", "http://old.example"}));
}

void TestHostnamesDialog::escapeAfterAddKeepsTheNewRow()
{
    CHostnamesFixture f({});
    f.Click(1036);
    QLineEdit* editor = f.Editor();
    QVERIFY(editor);
    QTest::keyClicks(editor, "typed");
    QTest::keyClick(editor, Qt::Key_Escape);
    QVERIFY(f.dialog.isVisible());
    QCOMPARE(f.Rows(), QStringList{"http://"});
    f.Click(1);
    QCOMPARE(f.dialog.m_hostnames, QStringList{"http://"});
}

void TestHostnamesDialog::addTwiceGivesTwoRowsAndOkReturnsBoth()
{
    CHostnamesFixture f({"P"});
    f.Click(1036);
    f.Click(1036);
    QCOMPARE(f.Rows(), (QStringList{"http://", "http://", "P"}));
    QCOMPARE(f.list->selectedItems(), QList<QListWidgetItem*>{f.list->item(0)});
    f.Click(1);
    QCOMPARE(f.dialog.m_hostnames, (QStringList{"http://", "http://", "P"}));
}

void TestHostnamesDialog::renameKeepsExactlyTheTypedText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("a plain address") << QStringLiteral("http://srv.example");
    QTest::newRow("spaces kept") << QStringLiteral("  srv.example ");
    // The names are a list of strings here, so a semicolon inside one must not split it in two.
    QTest::newRow("a semicolon kept") << QStringLiteral("a.example;b.example");
    QTest::newRow("empty") << QString();
}

void TestHostnamesDialog::renameKeepsExactlyTheTypedText()
{
    QFETCH(QString, typed);
    CHostnamesFixture f({"P", "Q", "R"});
    // Row 1 is Q, as the list shows R, Q, P; its neighbours must come through unchanged.
    f.Rename(1, typed);
    QVERIFY(f.dialog.isVisible());
    QCOMPARE(f.Rows(), (QStringList{"R", typed, "P"}));
    f.Click(1);
    QCOMPARE(f.dialog.m_hostnames, (QStringList{"R", typed, "P"}));
}

void TestHostnamesDialog::okWhileEditingKeepsTheTypedText()
{
    CHostnamesFixture f({"P"});
    f.Click(1036);
    QLineEdit* editor = f.Editor();
    QVERIFY(editor);
    QTest::keyClicks(editor, "x.example");
    f.dialog.accept(); // as the keyboard does, without taking the focus from the editor
    QCOMPARE(f.dialog.m_hostnames, (QStringList{"http://x.example", "P"}));
}

void TestHostnamesDialog::deleteRemovesTheSelectedRows_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QStringList>("remaining");
    // The rows as shown for the names A to E. The numbers below count from the top of this list,
    // so {0, 2} picks E and C and leaves D, B, A.
    const QStringList all{"E", "D", "C", "B", "A"};
    QTest::newRow("first and third of five") << QList<int>{0, 2} << QStringList{"D", "B", "A"};
    // The result must not depend on the order of picking. Removing row 0 first would move C from
    // row 2 to row 1, so row numbers noted earlier would no longer fit.
    QTest::newRow("third and first, picked in that order") << QList<int>{2, 0} << QStringList{"D", "B", "A"};
    QTest::newRow("the last one") << QList<int>{4} << QStringList{"E", "D", "C", "B"};
    QTest::newRow("all five") << QList<int>{0, 1, 2, 3, 4} << QStringList{};
    QTest::newRow("nothing selected") << QList<int>{} << all;
}

void TestHostnamesDialog::deleteRemovesTheSelectedRows()
{
    QFETCH(QList<int>, selected);
    QFETCH(QStringList, remaining);
    CHostnamesFixture f({"A", "B", "C", "D", "E"});
    // A Ctrl click toggles a row, so one that was selected already would be deselected by it. The
    // test therefore starts with no selection.
    f.list->clearSelection();
    for (int row : selected)
        f.ClickRow(row, Qt::ControlModifier);
    // Makes sure that the clicks selected what the data row asks for, before Delete is judged by
    // it.
    QCOMPARE(f.list->selectedItems().size(), selected.size());
    f.Click(1035);
    QCOMPARE(f.Rows(), remaining);
    f.Click(1);
    QCOMPARE(f.dialog.m_hostnames, remaining);
}

void TestHostnamesDialog::cancelLeavesTheNamesAsTheyWere_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Esc key") << true;
}

void TestHostnamesDialog::cancelLeavesTheNamesAsTheyWere()
{
    QFETCH(bool, byEscape);
    const QStringList names{"P", "Q", "R"};
    CHostnamesFixture f(names);
    f.Rename(0, "changed");
    f.ClickRow(2);
    f.Click(1035);
    f.Click(1036);
    // Closes only the editor that Add opened; the dialog is still there for the Esc or the Cancel
    // that follows.
    QTest::keyClick(f.Editor(), Qt::Key_Escape);
    QCOMPARE(f.Rows(), (QStringList{"http://", "changed", "Q"}));
    if (byEscape)
        QTest::keyClick(&f.dialog, Qt::Key_Escape);
    else
        f.Click(2);
    QVERIFY(!f.dialog.isVisible());
    QCOMPARE(f.dialog.result(), int(QDialog::Rejected));
    // The names are in the order they were handed in, P, Q, R, and not in the reversed order of
    // the screen.
    QCOMPARE(f.dialog.m_hostnames, names);
}

void TestHostnamesDialog::controlsStandAtTheirTemplatePlacesInTabOrder()
{
    CHostnamesFixture f({"P"});
    // Built from the dialog's own font, so the template's units become the same pixels here as in
    // the dialog, whatever font the test machine has.
    const CDialogUnits units(f.dialog.font());
    QCOMPARE(f.list->geometry(), units.Rect(5, 5, 240, 60));
    // For the buttons only the top left corner is compared; their width and height are left open.
    QCOMPARE(f.Button(1)->pos(), units.Rect(140, 70, 50, 14).topLeft());
    QCOMPARE(f.Button(2)->pos(), units.Rect(195, 70, 50, 14).topLeft());
    QCOMPARE(f.Button(1035)->pos(), units.Rect(60, 70, 50, 14).topLeft());
    QCOMPARE(f.Button(1036)->pos(), units.Rect(5, 70, 50, 14).topLeft());
    QCOMPARE(f.dialog.size(), units.Size(250, 89));
    // Equal limits mean that the dialog cannot be resized.
    QCOMPARE(f.dialog.minimumSize(), f.dialog.maximumSize());
    QCOMPARE(f.dialog.windowTitle(), QStringLiteral("Manage Hostnames"));
    QCOMPARE(f.Button(1)->text(), QStringLiteral("OK"));
    QCOMPARE(f.Button(2)->text(), QStringLiteral("Cancel"));
    QCOMPARE(f.Button(1035)->text(), QStringLiteral("Delete"));
    QCOMPARE(f.Button(1036)->text(), QStringLiteral("Add"));
    for (int id : {1, 2, 1035, 1036})
        QVERIFY2(!f.Button(id)->icon().isNull(), qPrintable(QString::number(id)));
    QVERIFY(f.Button(1)->isDefault());
    // The focus starts on OK and Tab walks the template's order.
    QCOMPARE(QApplication::focusWidget(), f.Button(1));
    // The walk starts on OK and ends on it after five Tabs, which shows that no other widget takes
    // part in the cycle.
    const QList<QWidget*> order{f.Button(2), f.Button(1035), f.Button(1036), f.list, f.Button(1)};
    for (QWidget* next : order) {
        // The key goes to the widget that has the focus now, so each step depends on the one
        // before it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

// A picture to look at, not a check: QBEX_SCREENSHOTS names the folder for it.
void TestHostnamesDialog::savesAScreenshotWhenAsked()
{
    const QString folder = qEnvironmentVariable("QBEX_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("QBEX_SCREENSHOTS is not set");
    CHostnamesFixture f({"http://files.example", "http://backup.example", "http://10.0.0.7"});
    // The list is reversed, so row 2 is the first address of the three. Add then leaves an open
    // editor at the top, which is in the picture too.
    f.ClickRow(2);
    f.Click(1036);
    QTest::keyClicks(f.Editor(), "new.example");
    QVERIFY(f.dialog.grab().save(folder + QLatin1String("/hostnames.png")));
}

QTEST_MAIN(TestHostnamesDialog)
#include "tst_dialogs_hostnames.moc"
