// The question for a user name and password: it offers the name used last, hides the
// password as it is typed, and offers to keep both in the desktop's keyring only where
// there is one (else its tooltip says that the password is asked again at the next start).
#include "app/IAppUi.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CWidgetUi.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

class tst_DialogsCredentials final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rememberIsOfferedWhereAKeyringKeeps_data();
    void rememberIsOfferedWhereAKeyringKeeps();
    void refusingGivesNothing();

private:
    // Runs the question; act fills in the open dialog and closes it.
    static bool Ask(CCredentialsPrompt& prompt, const std::function<void(QDialog&)>& act);
};

bool tst_DialogsCredentials::Ask(CCredentialsPrompt& prompt, const std::function<void(QDialog&)>& act)
{
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        act(*dialog);
    });
    CWidgetUi ui;
    return ui.AskCredentials(prompt);
}

void tst_DialogsCredentials::rememberIsOfferedWhereAKeyringKeeps_data()
{
    QTest::addColumn<bool>("canRemember");
    QTest::addColumn<bool>("offered");    // kept in the keyring already
    QTest::addColumn<bool>("checkedNow"); // the user's choice, where the box can be used
    QTest::addColumn<bool>("answer");

    QTest::newRow("keyring, kept, left checked") << true << true << true << true;
    QTest::newRow("keyring, kept, unchecked") << true << true << false << false;
    QTest::newRow("keyring, not kept, checked") << true << false << true << true;
    QTest::newRow("no keyring: nothing can be kept") << false << true << true << false;
}

void tst_DialogsCredentials::rememberIsOfferedWhereAKeyringKeeps()
{
    QFETCH(bool, canRemember);
    QFETCH(bool, offered);
    QFETCH(bool, checkedNow);
    QFETCH(bool, answer);

    CCredentialsPrompt prompt;
    prompt.host = QStringLiteral("files.example");
    prompt.realm = QStringLiteral("<b>Qbex</b> uploads");
    prompt.user = QStringLiteral("anna");
    prompt.canRemember = canRemember;
    prompt.remember = offered;
    bool shownChecked = false;
    bool enabled = false;
    QString tip;
    QString question;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    const bool answered = Ask(prompt, [&](QDialog& dialog) {
        auto* remember = dialog.findChild<QCheckBox*>(QStringLiteral("rememberBox"));
        auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
        shownChecked = remember->isChecked();
        enabled = remember->isEnabled();
        tip = remember->toolTip();
        echo = password->echoMode();
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            question += label->text();
        QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("userEdit"))->text(), QStringLiteral("anna"));
        QCOMPARE(dialog.focusWidget(), password); // the name is there: the password is next
        QTest::keyClicks(password, QStringLiteral("s3cret"));
        if (remember->isEnabled())
            remember->setChecked(checkedNow);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    QVERIFY(answered);
    QCOMPARE(shownChecked, canRemember && offered);
    QCOMPARE(enabled, canRemember);
    QCOMPARE(tip, QbexString(canRemember ? IDS_AUTH_REMEMBER_TIP : IDS_AUTH_NO_KEYRING_TIP));
    QCOMPARE(echo, QLineEdit::Password);
    QVERIFY2(question.contains(QLatin1String("<b>Qbex</b> uploads")),
             qPrintable(question)); // as the server named it
    QCOMPARE(prompt.user, QStringLiteral("anna"));
    QCOMPARE(prompt.password, QStringLiteral("s3cret"));
    QCOMPARE(prompt.remember, answer);
}

void tst_DialogsCredentials::refusingGivesNothing()
{
    CCredentialsPrompt prompt;
    prompt.host = QStringLiteral("files.example");
    prompt.canRemember = true;
    const bool answered = Ask(prompt, [](QDialog& dialog) {
        QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("passwordEdit")),
                         QStringLiteral("s3cret"));
        dialog.reject();
    });
    QVERIFY(!answered);
    QVERIFY(prompt.password.isEmpty());
}

QTEST_MAIN(tst_DialogsCredentials)
#include "tst_dialogs_credentials.moc"
