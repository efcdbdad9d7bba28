/*
 * Lets the user edit the settings held in m_flags. The constructor builds and places the controls,
 * some with texts from the dialog template and others added beside and below them. Showing the
 * dialog copies m_flags into the controls through OnInitDialog(), so m_flags must be filled before
 * that; accept() copies the controls back. A bandwidth limit that CRateLimit cannot parse disables
 * OK and keeps the dialog open.
 */
#include "ui/CSettingsDlg.h"

#include "app/CRateLimit.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CDialogUnits.h"
#include "ui/CMnemonics.h"
#include "ui/QbexIcons.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>

#include <initializer_list>

#include <algorithm>

namespace {

constexpr int TemplateId = 131;
// The part for runs left alone starts below the template's height (89 units).
constexpr int UnattendedTop = 89;
// 89 + 56 = 145 units: the lowest control starts at 129 and is 10 high, which leaves 6 units below
// it.
constexpr int DialogHeight = UnattendedTop + 56;
// A week in minutes, 10080.
constexpr int MaximumMinutes = 7 * 24 * 60;
constexpr int FilesAtOnceMaximum = 8;

// For the controls added to the template: the text comes from the string table by its id. The
// parent owns the control.
template <class Control> Control* Make(QWidget* parent, int textId, const char* objectName)
{
    auto* control = new Control(QbexString(textId), parent);
    control->setObjectName(QLatin1String(objectName));
    return control;
}

// For the template's own boxes: the text is looked up by the control's id in the template.
QCheckBox* MakeCheckBox(QWidget* parent, int controlId, const char* objectName)
{
    auto* box = new QCheckBox(QbexString(TemplateText(TemplateId, controlId)), parent);
    box->setObjectName(QLatin1String(objectName));
    return box;
}

QPushButton* MakeButton(QWidget* parent, int controlId, const char* objectName, const char* icon)
{
    auto* button = new QPushButton(QbexString(TemplateText(TemplateId, controlId)), parent);
    button->setObjectName(QLatin1String(objectName));
    button->setIcon(QbexIcon(QLatin1String(icon)));
    button->setIconSize(QSize(16, 16));
    return button;
}

// A box shows 1 and 2 as ticked, like a two-state box given the third state; anything
// else outside 0..2 is taken as 0.
void ExchangeIn(int& value, QCheckBox* box)
{
    // value refers to the caller's flag, so a bad one is corrected there too: 3 becomes 0 and the
    // box stays clear.
    if (value < 0 || value > 2)
        value = 0;
    box->setChecked(value != 0);
}

void ExchangeOut(int& value, const QCheckBox* box)
{
    // Writes only 0 or 1: a 2 that was shown as ticked goes back as 1.
    value = box->isChecked() ? 1 : 0;
}

} // namespace

// The controls are created in the order the class declares them, whatever the order of this list,
// and Qt's default tab order follows creation. Moving a declaration therefore moves the control in
// the tab order.
CSettingsDlg::CSettingsDlg(QWidget* parent)
    : QDialog(parent), m_boxRemoveSuccessful(MakeCheckBox(this, 1020, "removeSuccessfulBox")),
      m_boxAutoStart(MakeCheckBox(this, 1021, "autoStartBox")),
      m_btnOK(MakeButton(this, 1, "okButton", "ok")),
      m_btnCancel(MakeButton(this, 2, "cancelButton", "cancel")),
      m_boxAutoAdjust(MakeCheckBox(this, 1027, "autoAdjustBox")),
      m_boxAutoClose(MakeCheckBox(this, 1032, "autoCloseBox")),
      m_labelLimit(new QLabel(QbexString(IDS_LIMIT_LABEL), this)), m_editLimit(new QLineEdit(this)),
      m_onFailureLabel(Make<QLabel>(this, IDS_SETTINGS_ON_FAILURE, "onFailureLabel")),
      m_radioStop(Make<QRadioButton>(this, IDS_SETTINGS_FAILURE_STOP, "stopOnFailureRadio")),
      m_radioKeepTrying(Make<QRadioButton>(this, IDS_SETTINGS_FAILURE_RETRY, "keepTryingRadio")),
      m_spinMinutes(new QSpinBox(this)),
      m_minutesLabel(Make<QLabel>(this, IDS_SETTINGS_MINUTES, "minutesLabel")),
      m_boxKeepAwake(Make<QCheckBox>(this, IDS_SETTINGS_KEEP_AWAKE, "keepAwakeBox")),
      m_filesAtOnceLabel(Make<QLabel>(this, IDS_SETTINGS_FILES_AT_ONCE, "filesAtOnceLabel")),
      m_spinFilesAtOnce(new QSpinBox(this))
{
    setWindowTitle(QbexString(TemplateText(TemplateId, 0)));
    m_btnOK->setDefault(true);
    // Alt and a letter ticks a box; the letters are given in tab order, in the language shown.
    CMnemonics mnemonics;
    for (QCheckBox* box : {m_boxRemoveSuccessful, m_boxAutoStart, m_boxAutoAdjust, m_boxAutoClose})
        box->setText(mnemonics.Add(box->text()));
    // A label's letter works only through its buddy, which PlaceLimitField() sets for this one and
    // PlaceFilesAtOnce() for the other.
    m_labelLimit->setText(mnemonics.Add(CMnemonics::Plain(m_labelLimit->text())));
    // The element type is spelled out because the pointers are of different classes and none could
    // be deduced.
    for (QAbstractButton* button :
         std::initializer_list<QAbstractButton*>{m_radioStop, m_radioKeepTrying, m_boxKeepAwake})
        button->setText(mnemonics.Add(button->text()));
    m_filesAtOnceLabel->setText(mnemonics.Add(CMnemonics::Plain(m_filesAtOnceLabel->text())));
    m_boxRemoveSuccessful->setToolTip(QbexString(IDS_TIP_REMOVE_SUCCESSFUL));
    m_boxAutoStart->setToolTip(QbexString(IDS_TIP_AUTO_START));
    m_boxAutoAdjust->setToolTip(QbexString(IDS_TIP_AUTO_ADJUST));
    m_boxAutoClose->setToolTip(QbexString(IDS_TIP_AUTO_CLOSE));
    m_btnOK->setToolTip(QbexString(IDS_TIP_OK));
    m_btnCancel->setToolTip(QbexString(IDS_TIP_CANCEL));

    // Positions and sizes below are in dialog units, which scale with the font.
    CDialogUnits units(font());
    units.Place(m_boxRemoveSuccessful, 5, 35, 192, 10);
    units.Place(m_boxAutoStart, 5, 5, 234, 10);
    units.Place(m_btnOK, 140, 70, 50, 14);
    units.Place(m_btnCancel, 195, 70, 50, 14);
    units.Place(m_boxAutoAdjust, 5, 20, 125, 10);
    units.Place(m_boxAutoClose, 5, 50, 198, 10);
    // Comes after the texts are set, since the label's width is measured there.
    PlaceLimitField(units);
    PlaceUnattendedPart(units);
    PlaceFilesAtOnce(units);
    units.FixSize(this, 250, DialogHeight, 5);

    connect(m_btnOK, &QPushButton::clicked, this, &CSettingsDlg::accept);
    connect(m_btnCancel, &QPushButton::clicked, this, &CSettingsDlg::reject);
    // Setting the text in OnInitDialog() fires this as well when it changes the field, so a stored
    // limit is checked like a typed one.
    connect(m_editLimit, &QLineEdit::textChanged, this, [this](const QString& text) {
        const bool valid = CRateLimit::Parse(text).has_value();
        m_btnOK->setEnabled(valid);
        m_editLimit->setToolTip(valid ? QString() : QbexString(IDS_LIMIT_INVALID));
    });
}

// Left of the buttons, on their line: the template keeps its size and its places.
void CSettingsDlg::PlaceLimitField(const CDialogUnits& units)
{
    m_labelLimit->setBuddy(m_editLimit);
    m_editLimit->setObjectName(QStringLiteral("bandwidthLimitEdit"));
    m_editLimit->setPlaceholderText(QbexString(IDS_LIMIT_NONE));
    const QRect line = units.Rect(5, 70, 130, 14);
    // The label takes the width its text needs in the current language and the field gets the
    // rest, but at least 30 units. With a line from 10 to 269 pixels, a label of 80 and a gap of
    // 6, the field starts at 96 and is 173 wide.
    const int labelWidth = m_labelLimit->sizeHint().width();
    m_labelLimit->setGeometry(line.left(), line.top(), labelWidth, line.height());
    const int editLeft = line.left() + labelWidth + units.X(3);
    m_editLimit->setGeometry(editLeft, line.top(), std::max(units.X(30), line.right() - editLeft),
                             line.height());
}

// On the block size's line, right of its box, which the template leaves free.
void CSettingsDlg::PlaceFilesAtOnce(const CDialogUnits& units)
{
    m_spinFilesAtOnce->setObjectName(QStringLiteral("filesAtOnceSpin"));
    m_spinFilesAtOnce->setRange(1, FilesAtOnceMaximum);
    m_filesAtOnceLabel->setBuddy(m_spinFilesAtOnce);
    // After the other field added beside the template, before the part below it.
    setTabOrder(m_editLimit, m_spinFilesAtOnce);
    // Keeps the text next to its spin box however short it is: the label ends at unit 212 and the
    // box starts at 215.
    m_filesAtOnceLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QString tip = QbexString(IDS_TIP_FILES_AT_ONCE);
    m_filesAtOnceLabel->setToolTip(tip);
    m_spinFilesAtOnce->setToolTip(tip);
    const QRect spin = units.Rect(215, 18, 30, 13);
    m_spinFilesAtOnce->setGeometry(spin);
    const QRect line = units.Rect(135, 18, 77, 13);
    m_filesAtOnceLabel->setGeometry(line);
}

// The controls are children of the dialog, and QObject deletes them with it.
CSettingsDlg::~CSettingsDlg() = default;

void CSettingsDlg::PlaceUnattendedPart(CDialogUnits& units)
{
    m_spinMinutes->setObjectName(QStringLiteral("keepTryingMinutes"));
    m_spinMinutes->setRange(1, MaximumMinutes);
    m_onFailureLabel->setBuddy(m_radioStop);
    m_minutesLabel->setBuddy(m_spinMinutes);
    units.Place(m_onFailureLabel, 5, UnattendedTop, 240, 8);
    units.Place(m_radioStop, 12, UnattendedTop + 10, 233, 10);
    units.Place(m_radioKeepTrying, 12, UnattendedTop + 23, 100, 10);
    units.Place(m_spinMinutes, 115, UnattendedTop + 21, 40, 13);
    units.Place(m_minutesLabel, 160, UnattendedTop + 24, 60, 8);
    units.Place(m_boxKeepAwake, 5, UnattendedTop + 40, 240, 10);
    // The minutes can be edited only while "keep trying" is chosen. The signal comes only when the
    // choice changes, so ShowUnattended() sets the first state itself.
    connect(m_radioKeepTrying, &QRadioButton::toggled, m_spinMinutes, &QSpinBox::setEnabled);
}

void CSettingsDlg::ShowUnattended()
{
    // Only 1 means keep trying; any other value shows as stop.
    const bool keepTrying = m_flags.m_checkKeepTrying == 1;
    // Both buttons are set because Qt does not let the checked button of an exclusive group be
    // unchecked directly: choosing stop takes effect by checking the other one.
    m_radioKeepTrying->setChecked(keepTrying);
    m_radioStop->setChecked(!keepTrying);
    // Needed beside the connection: on a first showing with stop chosen, the unchecked button does
    // not change, no signal comes, and the minutes would stay enabled.
    m_spinMinutes->setEnabled(keepTrying);
    const int minutes = m_flags.m_nKeepTryingMinutes;
    // Without this test the spin box would clamp a bad value to its nearest end: 0 would show as 1
    // and 20000 as 10080, where both now give 30.
    m_spinMinutes->setValue(minutes >= 1 && minutes <= MaximumMinutes ? minutes : 30);
    ExchangeIn(m_flags.m_checkKeepAwake, m_boxKeepAwake);
}

void CSettingsDlg::ReadUnattended()
{
    m_flags.m_checkKeepTrying = m_radioKeepTrying->isChecked() ? 1 : 0;
    m_flags.m_nKeepTryingMinutes = m_spinMinutes->value();
    ExchangeOut(m_flags.m_checkKeepAwake, m_boxKeepAwake);
}

void CSettingsDlg::showEvent(QShowEvent* event)
{
    // A spontaneous event comes from the window system, as when a minimised window is restored;
    // loading again then would overwrite what the user has changed so far.
    if (!event->spontaneous())
        OnInitDialog();
    QDialog::showEvent(event);
}

void CSettingsDlg::OnInitDialog()
{
    ExchangeIn(m_flags.m_checkRemoveSuccessful, m_boxRemoveSuccessful);
    ExchangeIn(m_flags.m_checkAutoStart, m_boxAutoStart);
    ExchangeIn(m_flags.m_checkAutoAdjust, m_boxAutoAdjust);
    ExchangeIn(m_flags.m_checkAutoClose, m_boxAutoClose);
    m_editLimit->setText(m_flags.m_bandwidthLimit);
    ShowUnattended();
    const int filesAtOnce = m_flags.m_nFilesAtOnce;
    // A count outside 1 to 8 falls back to one file at a time: 12 shows as 1, not as 8.
    m_spinFilesAtOnce->setValue(filesAtOnce >= 1 && filesAtOnce <= FilesAtOnceMaximum ? filesAtOnce : 1);
    // The first control in tab order, though the second box from the top.
    m_boxRemoveSuccessful->setFocus();
}

void CSettingsDlg::accept()
{
    ExchangeOut(m_flags.m_checkRemoveSuccessful, m_boxRemoveSuccessful);
    ExchangeOut(m_flags.m_checkAutoStart, m_boxAutoStart);
    ExchangeOut(m_flags.m_checkAutoAdjust, m_boxAutoAdjust);
    ExchangeOut(m_flags.m_checkAutoClose, m_boxAutoClose);
    if (!CRateLimit::Parse(m_editLimit->text()))
        return; // OK is disabled meanwhile; Enter still comes here
    // Blanks around the limit are not kept.
    m_flags.m_bandwidthLimit = m_editLimit->text().trimmed();
    ReadUnattended();
    m_flags.m_nFilesAtOnce = m_spinFilesAtOnce->value();
    // Comes last, so that whoever learns of the acceptance finds m_flags complete.
    QDialog::accept();
}
