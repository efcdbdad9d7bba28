// The Settings dialog driven through its widgets: what the four boxes show for the
// stored flags, what OK and Cancel store, and the dialog reached through the Settings
// command of the application object.
#include "app/CQbexApp.h"
#include "common/CAppFixture.h"
#include "common/CFakeBrowser.h"
#include "common/CTestHome.h"
#include "config/CConfigData.h"
#include "ui/CDialogUnits.h"
#include "ui/CMnemonics.h"
#include "ui/CSettingsDlg.h"
#include "ui/CWidgetUi.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// In the order in which the tests list the flags: remove, auto start, auto adjust, auto close.
// Lists of flags, ticks and earlier states are matched to it by index, so a change of order here
// has to be made there too. The order on screen and the tab order are different ones.
constexpr int BoxIds[] = {1020, 1021, 1027, 1032};

// The controls by the template's control ids.
QCheckBox* Box(const QWidget& dialog, int id)
{
    // The id must be one of the four in BoxIds; the table gives the object name for findChild.
    const QHash<int, QString> names{{1020, QStringLiteral("removeSuccessfulBox")},
                                    {1021, QStringLiteral("autoStartBox")},
                                    {1027, QStringLiteral("autoAdjustBox")},
                                    {1032, QStringLiteral("autoCloseBox")}};
    return dialog.findChild<QCheckBox*>(names.value(id));
}

QPushButton* Button(const QWidget& dialog, int id)
{
    // 1 is OK; every other id gives Cancel.
    return dialog.findChild<QPushButton*>(id == 1 ? QStringLiteral("okButton")
                                                  : QStringLiteral("cancelButton"));
}

QSettings Store()
{
    // The names have to be the ones the application stores under, or the tests would look at
    // another file. QSettings cannot be copied, so this has to stay a return of the temporary
    // itself, which is built directly in the caller's variable.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KOLV"),
                     QStringLiteral("Tavrenholt File Upload Utility"));
}

// The application object with the real widget interface, in a home of its own.
class CSettingsFixture final : public CAppFixtureWith<CWidgetUi>
{
public:
    // Stores the settings as a previous run left them, and loads them.
    void StoreAndLoad(const QVariantMap& values)
    {
        // The keys are given without their group: "Enable logging" is stored as "Settings/Enable
        // logging". Values of other groups have to be written by the test itself.
        QSettings store = Store();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            store.setValue(QLatin1String("Settings/") + it.key(), it.value());
        // Writes the values out now, so that they are in the file before Load() runs and before a
        // test reads the file's bytes.
        store.sync();
        app->Config().Load();
    }

    // Runs the Settings command; drive gets the open dialog and ends it.
    void RunSettings(const std::function<void(CSettingsDlg&)>& drive)
    {
        // Cleared for each run, so that the flag speaks of this call and not of an earlier one.
        m_bShown = false;
        // The timer has to be set before OnSettings(), which does not return while the modal
        // dialog is open; the dialog's own event loop then runs the driver. Capturing by reference
        // holds because the driver has run before this method returns.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CSettingsDlg*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            m_bShown = true;
            drive(*dialog);
            // A failed check inside drive returns from drive only and may leave the dialog open.
            // Closing it here lets OnSettings() return, where the test would otherwise hang.
            if (dialog->isVisible())
                dialog->reject();
        });
        app->OnSettings();
        QCoreApplication::processEvents(); // let the driver run when no dialog was opened
    }

    [[nodiscard]] QByteArray StoredBytes() const
    {
        // The raw bytes, to show that a file was not rewritten in any way. A file that cannot be
        // opened gives an empty array, just as an empty file does, so a caller should first check
        // that there is something to compare.
        QFile file(home.ConfigFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // True once the driver has found the Settings dialog open. Tests check it because the checks
    // in a driver that never ran cannot fail.
    bool m_bShown = false;
};

} // namespace

// The first tests use a bare CSettingsDlg and look at its flags alone; those with CSettingsFixture
// go through the application object and also check the configuration in memory and the stored
// file.
class TestSettingsDialog final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boxesShowTheFlagsAndOkReadsThemBack_data();
    void boxesShowTheFlagsAndOkReadsThemBack();
    void clickedBoxesReachTheFlagsOnOkOnly_data();
    void clickedBoxesReachTheFlagsOnOkOnly();
    void controlsStandAtTheirTemplatePlacesInTabOrder();
    void mnemonicsTickTheirBoxes();
    void okStoresTheWholeConfigurationAtOnce();
    void bandwidthLimitTakesOnlyARateAndAppliesAtOnce();
    void aFlagStoredAsFiveIsStoredAsZeroAfterOk();
    void cancelAfterTickingChangesNothing();
    void isNotOpenedDuringAnUpload();
    void unattendedChoicesGoToTheirOwnGroup();
    void filesAtOnceIsShownAndStoredInTheTransferGroup();
    void savesAScreenshotWhenAsked();
};

void TestSettingsDialog::boxesShowTheFlagsAndOkReadsThemBack_data()
{
    // All three lists follow the order of BoxIds, so the entries at one index belong to one box.
    QTest::addColumn<QList<int>>("flags"); // remove, auto start, auto adjust, auto close
    QTest::addColumn<QList<bool>>("ticked");
    QTest::addColumn<QList<int>>("afterOk");
    QTest::newRow("all off") << QList<int>{0, 0, 0, 0} << QList<bool>{false, false, false, false}
                             << QList<int>{0, 0, 0, 0};
    QTest::newRow("all on") << QList<int>{1, 1, 1, 1} << QList<bool>{true, true, true, true}
                            << QList<int>{1, 1, 1, 1};
    QTest::newRow("each flag alone") << QList<int>{1, 0, 1, 0} << QList<bool>{true, false, true, false}
                                     << QList<int>{1, 0, 1, 0};
    // Only 1 and 2 show a tick in these rows. For 5, 1, 5, 0 just the second box is ticked, and OK
    // gives back 0, 1, 0, 0: the 5 is not kept.
    QTest::newRow("5 shows unticked")
        << QList<int>{5, 1, 5, 0} << QList<bool>{false, true, false, false} << QList<int>{0, 1, 0, 0};
    QTest::newRow("negative shows unticked")
        << QList<int>{-1, 0, 1, -7} << QList<bool>{false, false, true, false} << QList<int>{0, 0, 1, 0};
    // A 2 shows a tick like a 1 does, and comes back as 1, since a box gives back only 0 or 1.
    QTest::newRow("2 shows ticked") << QList<int>{2, 0, 2, 0} << QList<bool>{true, false, true, false}
                                    << QList<int>{1, 0, 1, 0};
}

void TestSettingsDialog::boxesShowTheFlagsAndOkReadsThemBack()
{
    QFETCH(QList<int>, flags);
    QFETCH(QList<bool>, ticked);
    QFETCH(QList<int>, afterOk);
    CSettingsDlg dialog;
    // The flags are set before show(), and the boxes are compared with them only after it.
    dialog.m_flags.m_checkRemoveSuccessful = flags[0];
    dialog.m_flags.m_checkAutoStart = flags[1];
    dialog.m_flags.m_checkAutoAdjust = flags[2];
    dialog.m_flags.m_checkAutoClose = flags[3];
    dialog.show();
    for (int i = 0; i < 4; ++i)
        QVERIFY2(Box(dialog, BoxIds[i])->isChecked() == ticked[i], qPrintable(QString::number(BoxIds[i])));
    // No box is touched before OK, so any difference between flags and afterOk comes from reading
    // the boxes back.
    QTest::mouseClick(Button(dialog, 1), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const QList<int> read{dialog.m_flags.m_checkRemoveSuccessful, dialog.m_flags.m_checkAutoStart,
                          dialog.m_flags.m_checkAutoAdjust, dialog.m_flags.m_checkAutoClose};
    QCOMPARE(read, afterOk);
}

void TestSettingsDialog::clickedBoxesReachTheFlagsOnOkOnly_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

void TestSettingsDialog::clickedBoxesReachTheFlagsOnOkOnly()
{
    QFETCH(bool, ok);
    CSettingsDlg dialog;
    // One flag starts on, so that the clicks below turn one box off and two boxes on.
    dialog.m_flags.m_checkAutoStart = 1;
    dialog.show();
    QTest::mouseClick(Box(dialog, 1020), Qt::LeftButton);
    QTest::mouseClick(Box(dialog, 1021), Qt::LeftButton);
    // The last box is ticked by the keyboard, so both ways of using a box are covered.
    QTest::keyClick(Box(dialog, 1032), Qt::Key_Space);
    QTest::mouseClick(Button(dialog, ok ? 1 : 2), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    const QList<int> read{dialog.m_flags.m_checkRemoveSuccessful, dialog.m_flags.m_checkAutoStart,
                          dialog.m_flags.m_checkAutoAdjust, dialog.m_flags.m_checkAutoClose};
    // With OK the clicks turn 0, 1, 0, 0 into 1, 0, 0, 1; the third box was not touched. With
    // Cancel the flags keep their first values, although the boxes had changed on screen.
    QCOMPARE(read, ok ? (QList<int>{1, 0, 0, 1}) : (QList<int>{0, 1, 0, 0}));
}

void TestSettingsDialog::controlsStandAtTheirTemplatePlacesInTabOrder()
{
    CSettingsDlg dialog;
    dialog.show();
    // Without an active window there is no focus widget, and the walk with Tab at the end could
    // not start.
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Taken from the dialog's font, so that the expected places scale with it as the dialog's own
    // do.
    const CDialogUnits units(dialog.font());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
    // The template's size, wider only where a text in this font needs it, and below the
    // template the part for runs left alone.
    QCOMPARE(dialog.height(), units.Y(145));
    // Only a lower limit, as the longest text may need more room in another font; the height above
    // is exact.
    QVERIFY(dialog.width() >= units.X(250));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    // On screen from the top: 1021, 1027, 1020, 1032, all at the left margin.
    QCOMPARE(Box(dialog, 1021)->pos(), units.Rect(5, 5, 234, 10).topLeft());
    QCOMPARE(Box(dialog, 1027)->pos(), units.Rect(5, 20, 125, 10).topLeft());
    QCOMPARE(Box(dialog, 1020)->pos(), units.Rect(5, 35, 192, 10).topLeft());
    QCOMPARE(Box(dialog, 1032)->pos(), units.Rect(5, 50, 198, 10).topLeft());
    QCOMPARE(Button(dialog, 1)->geometry(), units.Rect(140, 70, 50, 14));
    QCOMPARE(Button(dialog, 2)->geometry(), units.Rect(195, 70, 50, 14));
    // The design's texts; each box also has its Alt key (mnemonicsTickTheirBoxes).
    QCOMPARE(CMnemonics::Plain(Box(dialog, 1020)->text()),
             QStringLiteral("Remove the successfully uploaded files from the queue"));
    QCOMPARE(CMnemonics::Plain(Box(dialog, 1021)->text()),
             QStringLiteral("Automatically start upload if any files were not completed previously"));
    QCOMPARE(CMnemonics::Plain(Box(dialog, 1027)->text()),
             QStringLiteral("Automatically adjust the block size"));
    QCOMPARE(CMnemonics::Plain(Box(dialog, 1032)->text()),
             QStringLiteral("Automatically close application after all files are uploaded"));
    // Every text fits inside the dialog.
    for (int id : BoxIds)
        QVERIFY2(Box(dialog, id)->geometry().right() < dialog.width() &&
                     Box(dialog, id)->width() >= Box(dialog, id)->sizeHint().width(),
                 qPrintable(QString::number(id)));
    QVERIFY(Button(dialog, 1)->isDefault());
    QVERIFY(!Button(dialog, 1)->icon().isNull());
    QVERIFY(!Button(dialog, 2)->icon().isNull());
    // The focus starts on 1020, the first in the tab order of the template.
    QCOMPARE(QApplication::focusWidget(), Box(dialog, 1020));
    // The bandwidth limit's field beside the buttons, the files at once beside the block
    // size, then the part for runs left alone below the template, come after the
    // template's controls.
    const QList<QWidget*> order{Box(dialog, 1021),
                                Button(dialog, 1),
                                Button(dialog, 2),
                                Box(dialog, 1027),
                                Box(dialog, 1032),
                                dialog.findChild<QLineEdit*>(QStringLiteral("bandwidthLimitEdit")),
                                dialog.findChild<QWidget*>(QStringLiteral("filesAtOnceSpin")),
                                dialog.findChild<QWidget*>(QStringLiteral("stopOnFailureRadio")),
                                dialog.findChild<QWidget*>(QStringLiteral("keepAwakeBox")),
                                Box(dialog, 1020)};
    // Ten Tabs lead from 1020 back to 1020, so the list is the whole cycle. The radio button for
    // keep trying and its minutes are not in it: while "stop" is picked, Tab passes them by.
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

// Alt and a box's own letter ticks that box and no other; the letters differ.
void TestSettingsDialog::mnemonicsTickTheirBoxes()
{
    CSettingsDlg dialog;
    dialog.show();
    dialog.activateWindow();
    // Alt keys work only in the active window.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QSet<QChar> letters;
    for (int k = 0; k < 4; ++k) {
        const int id = BoxIds[k];
        // In lower case, so that "A" and "a" count as the same key when the letters are compared.
        // The letter is read from the text, so another wording needs no change here as long as the
        // letters stay different.
        const QChar letter = CMnemonics::MnemonicOf(Box(dialog, id)->text()).toLower();
        QVERIFY2(letter.isLetter() && !letters.contains(letter), qPrintable(Box(dialog, id)->text()));
        letters.insert(letter);
        // Taken anew for each letter, because the boxes ticked in earlier rounds stay ticked. The
        // order is that of BoxIds, so before[k] is the state of the box under test.
        QList<bool> before;
        for (int other : BoxIds)
            before << Box(dialog, other)->isChecked();
        QTest::keyClick(&dialog, letter.toLatin1(), Qt::AltModifier);
        QTRY_COMPARE(Box(dialog, id)->isChecked(), !before[k]); // after a click shown for a moment
        // The box under test has to have changed and the other three must be as they were; a
        // letter that reached two boxes would be found here.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(Box(dialog, BoxIds[i])->isChecked(), BoxIds[i] == id ? !before[i] : before[i]);
    }
}

void TestSettingsDialog::okStoresTheWholeConfigurationAtOnce()
{
    CSettingsFixture f;
    f.StoreAndLoad({{"Enable logging", 1}, {"Automatically adjust block size", 1}});
    // Held in memory only, as the main window leaves them between saves.
    f.app->Config().m_hostnameList.SetText(QStringLiteral("http://a.example;http://b.example;"));
    // Set after StoreAndLoad, so these two values are not in the file yet. They can get there only
    // if OK saves the whole configuration.
    f.app->Config().m_serverHostname.SetText(QStringLiteral("http://b.example"));
    f.RunSettings([](CSettingsDlg& dialog) {
        // The only box that is changed; the other three are read back as they were shown.
        QTest::mouseClick(Box(dialog, 1032), Qt::LeftButton);
        QTest::mouseClick(Button(dialog, 1), Qt::LeftButton);
    });
    QVERIFY(f.m_bShown);
    QSettings store = Store();
    store.beginGroup(QStringLiteral("Settings"));
    QCOMPARE(store.value("Automatically close the application").toInt(), 1);
    QCOMPARE(store.value("Remove successful from the queue").toInt(), 0);
    QCOMPARE(store.value("Automatically start upload").toInt(), 0);
    QCOMPARE(store.value("Automatically adjust block size").toInt(), 1);
    // The dialog has no box for this value, nor for the hostnames below, so OK must carry them
    // over from memory.
    QCOMPARE(store.value("Enable logging").toInt(), 1);
    QCOMPARE(store.value("List of hostnames").toString(),
             QStringLiteral("http://a.example;http://b.example;"));
    QCOMPARE(store.value("Server hostname").toString(), QStringLiteral("http://b.example"));
    // The configuration in memory has to follow as well, not just the file.
    QCOMPARE(f.app->Config().m_bAutoClose.m_number, 1);
}

// The field beside the buttons: OK waits for a rate; the limit reaches the transfer at
// once and is stored in a group of its own, the design's seven values untouched.
void TestSettingsDialog::bandwidthLimitTakesOnlyARateAndAppliesAtOnce()
{
    CSettingsFixture f;
    f.StoreAndLoad({{"Enable logging", 1}});
    bool refused = false;
    f.RunSettings([&refused](CSettingsDlg& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("bandwidthLimitEdit"));
        // A check that fails in here leaves only the driver; the fixture then closes the dialog.
        QCOMPARE(edit->text(), QString());
        edit->setText(QStringLiteral("fast"));
        // Noted while the bad text is in the field, since the valid one that follows enables OK
        // again.
        refused = !Button(dialog, 1)->isEnabled();
        edit->setText(QStringLiteral("500k"));
        // A disabled button ignores clicks, so this one also shows that "500k" was accepted.
        QTest::mouseClick(Button(dialog, 1), Qt::LeftButton);
    });
    QVERIFY(refused);
    // The k stands for 1024 bytes: 500k gives 500 * 1024 = 512000.
    QCOMPARE(f.app->SendRateLimit(), quint64(500 * 1024));
    // The last limit handed to the fake browser, which shows that the new value went on to the
    // transfer without a restart.
    QCOMPARE(f.browser->m_sendRateLimits.last(), quint64(500 * 1024));
    QSettings store = Store();
    // Stored as the text that was typed and not as the number of bytes.
    QCOMPARE(store.value("Transfer/Bandwidth limit").toString(), QStringLiteral("500k"));
    QCOMPARE(store.value("Settings/Enable logging").toInt(), 1);
    store.beginGroup(QStringLiteral("Settings"));
    // The limit is kept under "Transfer", so the group "Settings" still has its seven keys and no
    // eighth.
    QCOMPARE(store.childKeys().size(), 7);
}

void TestSettingsDialog::aFlagStoredAsFiveIsStoredAsZeroAfterOk()
{
    CSettingsFixture f;
    // Both values are 5, but only the first has a box. It comes back from the unticked box as 0,
    // while the logging value never passes through the dialog and stays 5.
    f.StoreAndLoad({{"Remove successful from the queue", 5}, {"Enable logging", 5}});
    // Starts as true, so the check below cannot pass just because the driver did not run.
    bool tickedWhenOpened = true;
    f.RunSettings([&](CSettingsDlg& dialog) {
        tickedWhenOpened = Box(dialog, 1020)->isChecked();
        QTest::mouseClick(Button(dialog, 1), Qt::LeftButton);
    });
    QVERIFY(f.m_bShown);
    QVERIFY(!tickedWhenOpened);
    QSettings store = Store();
    QCOMPARE(store.value("Settings/Remove successful from the queue").toInt(), 0);
    QCOMPARE(store.value("Settings/Enable logging").toInt(), 5);
}

void TestSettingsDialog::cancelAfterTickingChangesNothing()
{
    CSettingsFixture f;
    f.StoreAndLoad({{"Remove successful from the queue", 0}, {"Automatically start upload", 1}});
    // A change that is only in memory. If Cancel saved the configuration, this name would appear
    // in the file and the bytes would differ.
    f.app->Config().m_hostnameList.SetText(QStringLiteral("http://unsaved.example;"));
    const QByteArray before = f.StoredBytes();
    // An unreadable file also gives an empty array, and two of those would compare as equal; this
    // rules it out.
    QVERIFY(!before.isEmpty());
    f.RunSettings([](CSettingsDlg& dialog) {
        // All four boxes are turned over, so a flag that got through in spite of Cancel would show
        // in its value below.
        for (int id : BoxIds)
            QTest::mouseClick(Box(dialog, id), Qt::LeftButton);
        QTest::mouseClick(Button(dialog, 2), Qt::LeftButton);
    });
    QVERIFY(f.m_bShown);
    QCOMPARE(f.StoredBytes(), before);
    QCOMPARE(f.app->Config().m_bRemoveSuccessful.m_number, 0);
    QCOMPARE(f.app->Config().m_bAutoStart.m_number, 1);
    // No value was stored for this flag, so the 1 is what it has when the file says nothing about
    // it.
    QCOMPARE(f.app->Config().m_bAutoAdjustBlockSize.m_number, 1);
    QCOMPARE(f.app->Config().m_bAutoClose.m_number, 0);
}

void TestSettingsDialog::isNotOpenedDuringAnUpload()
{
    CSettingsFixture f;
    f.app->AddFiles({f.home.WriteFile(QStringLiteral("files/a"), "a")});
    f.app->StartUpload(QStringLiteral("http://127.0.0.1:9"));
    // Makes sure that the upload is still running when the command is given; otherwise the dialog
    // would be right to open.
    QVERIFY(f.app->IsUploading());
    // No dialog opens, so OnSettings() returns at once. The timer fires in the processEvents()
    // after it, finds no modal dialog and leaves the flag false; the click is never made.
    f.RunSettings([](CSettingsDlg& dialog) { QTest::mouseClick(Button(dialog, 1), Qt::LeftButton); });
    QVERIFY(!f.m_bShown);
    // The fixture's home is its own and nothing was stored in it before, so a file here could only
    // come from the refused command.
    QVERIFY(!QFile::exists(f.home.ConfigFile()));
}

// Keep trying for 45 minutes, and keep the computer awake: stored in the group
// "Unattended", read back by the next start, and the design's seven values untouched.
void TestSettingsDialog::unattendedChoicesGoToTheirOwnGroup()
{
    CSettingsFixture f;
    f.StoreAndLoad({{"Enable logging", 1}, {"Automatically adjust block size", 0}});
    QSettings before = Store();
    before.beginGroup(QStringLiteral("Settings"));
    QVariantMap designValues;
    // Saved before the keys are read, so that designValues holds the whole group and not just the
    // two values stored above.
    f.app->Config().Save();
    for (const QString& key : before.childKeys())
        designValues.insert(key, before.value(key));
    // True until the driver has looked, so that the check after the run depends on what the dialog
    // really showed.
    bool spinEnabledAtFirst = true;
    f.RunSettings([&](CSettingsDlg& dialog) {
        auto* keepTrying = dialog.findChild<QAbstractButton*>(QStringLiteral("keepTryingRadio"));
        auto* minutes = dialog.findChild<QSpinBox*>(QStringLiteral("keepTryingMinutes"));
        spinEnabledAtFirst = minutes->isEnabled();
        QTest::mouseClick(keepTrying, Qt::LeftButton);
        minutes->setValue(45);
        QTest::mouseClick(dialog.findChild<QAbstractButton*>(QStringLiteral("keepAwakeBox")), Qt::LeftButton);
        QTest::mouseClick(Button(dialog, 1), Qt::LeftButton);
    });
    QVERIFY(f.m_bShown);
    QVERIFY(!spinEnabledAtFirst); // "stop" is the default, and the minutes wait for "keep trying"
    QSettings store = Store();
    QCOMPARE(store.value("Unattended/Keep trying when the connection fails").toInt(), 1);
    QCOMPARE(store.value("Unattended/Minutes to keep trying").toInt(), 45);
    QCOMPARE(store.value("Unattended/Keep the computer awake while uploading").toInt(), 1);
    store.beginGroup(QStringLiteral("Settings"));
    QCOMPARE(store.childKeys().size(), 7);
    // Compares the values and not only the number of keys: OK saves the whole configuration, and
    // each of these must come through with its old value.
    for (auto it = designValues.cbegin(); it != designValues.cend(); ++it)
        QCOMPARE(store.value(it.key()), it.value());
    // A second, fresh object that knows only what is in the store, as at the next start; the
    // application's own object would still have the values in memory.
    CConfigData next;
    next.Load();
    QCOMPARE(next.KeepTryingMinutes(), 45);
    QVERIFY(next.m_bKeepAwake.IsOn());
}

// Beside the block size's box, out of the template's way; its label's Alt key reaches it.
void TestSettingsDialog::filesAtOnceIsShownAndStoredInTheTransferGroup()
{
    CSettingsFixture f;
    {
        // Written directly because StoreAndLoad puts its keys under "Settings/". The inner block
        // ends the life of this object, which writes the value out before the configuration is
        // loaded.
        QSettings store = Store();
        store.setValue(QStringLiteral("Transfer/Files at once"), 3);
    }
    f.StoreAndLoad({{"Enable logging", 1}});
    int shown = 0;
    bool reachedByAltKey = false;
    f.RunSettings([&](CSettingsDlg& dialog) {
        auto* spin = dialog.findChild<QSpinBox*>(QStringLiteral("filesAtOnceSpin"));
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("filesAtOnceLabel"));
        shown = spin->value();
        // The range is 1 to 8, so both the stored 3 and the 5 entered below are kept as they are.
        QCOMPARE(spin->maximum(), 8);
        QCOMPARE(spin->minimum(), 1);
        // The field and its label may stand beside the box but must not cover any part of it, or
        // clicks on the box could miss it.
        QVERIFY(!spin->geometry().intersects(Box(dialog, 1027)->geometry()));
        QVERIFY(!label->geometry().intersects(Box(dialog, 1027)->geometry()));
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The letter comes from the label's text. A label cannot take part in typing itself; its
        // Alt key hands the focus to the field it belongs to.
        QTest::keyClick(&dialog, CMnemonics::MnemonicOf(label->text()).toLower().toLatin1(), Qt::AltModifier);
        // Waits up to two seconds and then gives false. The result is kept and checked after the
        // dialog has closed, so the run goes on to OK in either case.
        reachedByAltKey = QTest::qWaitFor([&] { return spin->hasFocus(); }, 2000);
        spin->setValue(5);
        QTest::mouseClick(Button(dialog, 1), Qt::LeftButton);
    });
    QVERIFY(f.m_bShown);
    QCOMPARE(shown, 3);
    QVERIFY(reachedByAltKey);
    // The new number is in the configuration in memory as soon as OK has been handled; the store
    // is checked separately below.
    QCOMPARE(f.app->Config().FilesAtOnce(), 5);
    QSettings store = Store();
    QCOMPARE(store.value("Transfer/Files at once").toInt(), 5);
    QCOMPARE(store.value("Settings/Enable logging").toInt(), 1);
    store.beginGroup(QStringLiteral("Settings"));
    // As with the bandwidth limit, the value has a group of its own and adds no key to this one.
    QCOMPARE(store.childKeys().size(), 7);
}

// A picture to look at, not a check: QBEX_SCREENSHOTS names the folder for it.
void TestSettingsDialog::savesAScreenshotWhenAsked()
{
    const QString folder = qEnvironmentVariable("QBEX_SCREENSHOTS");
    // Without a folder the test is reported as skipped and not as passed.
    if (folder.isEmpty())
        QSKIP("QBEX_SCREENSHOTS is not set");
    CSettingsDlg dialog;
    // Two of the four boxes are ticked, so the picture shows both states.
    dialog.m_flags.m_checkAutoAdjust = 1;
    dialog.m_flags.m_checkAutoStart = 1;
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // save() gives false when the picture cannot be written, for example when the folder does not
    // exist, and the test then fails.
    QVERIFY(dialog.grab().save(folder + QLatin1String("/settings.png")));
}

// Defines main() with a QApplication, so this file becomes a test program of its own. The moc file
// is included after it because the class with Q_OBJECT is declared in this source file and not in
// a header.
QTEST_MAIN(TestSettingsDialog)
#include "tst_dialogs_settings.moc"
