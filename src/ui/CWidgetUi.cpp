/*
 * Puts the program's questions to the user in modal dialogs and hands the answers back as plain
 * values. Each dialog lives on the stack for one call, has the active window as its parent, and
 * blocks in exec while events still run. The settings, credentials and bandwidth dialogs write to
 * the caller's variable only after OK, so Cancel leaves it as it was.
 */
#include "ui/CWidgetUi.h"

#include "app/CQbexApp.h"
#include "app/CRateLimit.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CAboutDlg.h"
#include "ui/CNestedWindows.h"
#include "ui/CQbexDlg.h"
#include "ui/CSettingsDlg.h"
#include "ui/MainWindowTemplate.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

std::unique_ptr<IMainWindow> CWidgetUi::CreateMainWindow(CQbexApp& app)
{
    return std::make_unique<CQbexDlg>(app);
}

namespace {

// Titled with the program's name as the main window shows it (in the user's language);
// the text is shown as typed, so that a folder named like markup reads as its name.
void SetUpBox(QMessageBox& box, const QString& text)
{
    box.setWindowTitle(QbexString(TemplateText(MainWindowTemplate::Id, 0)));
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
}

} // namespace

MessageResult CWidgetUi::MessageBox(const QString& text, MessageIcon icon, MessageButtons buttons)
{
    // An icon other than information or question comes out as Critical, and a button set other
    // than yesNo as a lone OK.
    const QMessageBox::Icon boxIcon = icon == MessageIcon::information ? QMessageBox::Information
                                      : icon == MessageIcon::question  ? QMessageBox::Question
                                                                       : QMessageBox::Critical;
    const QMessageBox::StandardButtons boxButtons =
        buttons == MessageButtons::yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
    QMessageBox box(boxIcon, QString(), QString(), boxButtons, QApplication::activeWindow());
    SetUpBox(box, text);
    // Escape or closing the window answers a Yes/No box with No, because Qt takes the only button
    // with the No role as the escape button.
    switch (box.exec()) {
    case QMessageBox::Yes:
        return MessageResult::yes;
    case QMessageBox::No:
        return MessageResult::no;
    default:
        return MessageResult::ok;
    }
}

bool CWidgetUi::AskChoice(const QString& text, const QString& first, const QString& second)
{
    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::NoButton,
                    QApplication::activeWindow());
    SetUpBox(box, text);
    QPushButton* firstButton = box.addButton(first, QMessageBox::AcceptRole);
    QPushButton* secondButton = box.addButton(second, QMessageBox::RejectRole);
    // Enter, Escape and closing the window all lead to the second choice, so true comes back only
    // when the user picks the first button.
    box.setDefaultButton(secondButton);
    box.setEscapeButton(secondButton);
    box.exec();
    // With buttons of one's own the value exec returns does not name the choice, so the clicked
    // button is compared instead.
    return box.clickedButton() == firstButton;
}

bool CWidgetUi::RunSettingsDialog(CSettingsFlags& flags)
{
    CSettingsDlg dialog(QApplication::activeWindow());
    // Set before exec, because the dialog fills its controls from m_flags when it is shown.
    dialog.m_flags = flags;
    if (dialog.exec() != QDialog::Accepted)
        return false;
    flags = dialog.m_flags;
    return true;
}

void CWidgetUi::RunAboutDialog()
{
    CAboutDlg dialog(QApplication::activeWindow());
    dialog.exec();
}

bool CWidgetUi::OpenUrl(const QString& url)
{
    return QDesktopServices::openUrl(QUrl(url));
}

namespace {

// "Remember", or why nothing can be kept.
QCheckBox* RememberBox(const CCredentialsPrompt& prompt, QWidget& dialog)
{
    auto* remember = new QCheckBox(QbexString(IDS_AUTH_REMEMBER), &dialog);
    remember->setObjectName(QStringLiteral("rememberBox"));
    remember->setEnabled(prompt.canRemember);
    // When nothing can be kept the box is unchecked as well as disabled, whatever prompt.remember
    // says, so AskCredentials then writes back false.
    remember->setChecked(prompt.canRemember && prompt.remember);
    remember->setToolTip(QbexString(prompt.canRemember ? IDS_AUTH_REMEMBER_TIP : IDS_AUTH_NO_KEYRING_TIP));
    return remember;
}

} // namespace

bool CWidgetUi::AskCredentials(CCredentialsPrompt& prompt)
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("credentialsDialog"));
    dialog.setWindowTitle(QbexString(IDS_AUTH_TITLE));
    auto* form = new QFormLayout(&dialog);
    auto* question = new QLabel(QbexFormatId(IDS_AUTH_PROMPT, prompt.host, prompt.realm), &dialog);
    question->setWordWrap(true);
    // The host and realm are part of this text; as plain text, markup in them is shown as typed
    // instead of being rendered.
    question->setTextFormat(Qt::PlainText);
    form->addRow(question);
    auto* userEdit = new QLineEdit(prompt.user, &dialog);
    userEdit->setObjectName(QStringLiteral("userEdit"));
    // Starts empty even if the prompt already carries a password; only the user name is offered
    // again.
    auto* passwordEdit = new QLineEdit(&dialog);
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(QbexString(IDS_AUTH_USER), userEdit);
    form->addRow(QbexString(IDS_AUTH_PASSWORD), passwordEdit);
    QCheckBox* remember = RememberBox(prompt, dialog);
    form->addRow(remember);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    // The button box only emits signals; without these two connections neither button would end
    // exec.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // A name offered already leaves the password to type.
    (prompt.user.isEmpty() ? userEdit : passwordEdit)->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    prompt.user = userEdit->text();
    prompt.password = passwordEdit->text();
    prompt.remember = remember->isChecked();
    passwordEdit->clear();
    return true;
}

void CWidgetUi::EndModalDialogs()
{
    CNestedWindows::CloseAbove();
}

// OK only for a text that is a rate: nothing to explain after the dialog closed.
bool CWidgetUi::AskSendRateLimit(QString& text)
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(QbexString(IDS_LIMIT_TITLE));
    auto* form = new QFormLayout(&dialog);
    auto* prompt = new QLabel(QbexString(IDS_LIMIT_PROMPT), &dialog);
    prompt->setWordWrap(true);
    form->addRow(prompt);
    auto* edit = new QLineEdit(text, &dialog);
    edit->setObjectName(QStringLiteral("bandwidthLimitEdit"));
    edit->setPlaceholderText(QbexString(IDS_LIMIT_PLACEHOLDER));
    form->addRow(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Runs on every change of the text: OK is enabled only while CRateLimit::Parse yields a value,
    // and otherwise the tooltip gives the reason. A disabled OK also keeps Enter from accepting
    // the dialog.
    QObject::connect(edit, &QLineEdit::textChanged, buttons, [buttons, edit](const QString& typed) {
        const bool valid = CRateLimit::Parse(typed).has_value();
        buttons->button(QDialogButtonBox::Ok)->setEnabled(valid);
        edit->setToolTip(valid ? QString() : QbexString(IDS_LIMIT_INVALID));
    });
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The caller gets the text as typed, less the blanks at its ends, and not the parsed rate.
    text = edit->text().trimmed();
    return true;
}
