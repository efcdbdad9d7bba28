#include "ui/CSettingsDlg.h"

#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CDialogUnits.h"
#include "ui/CMnemonics.h"
#include "ui/QbexIcons.h"

#include <QCheckBox>
#include <QPushButton>
#include <QShowEvent>

namespace {

constexpr int TemplateId = 131;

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
    if (value < 0 || value > 2)
        value = 0;
    box->setChecked(value != 0);
}

void ExchangeOut(int& value, const QCheckBox* box)
{
    value = box->isChecked() ? 1 : 0;
}

} // namespace

CSettingsDlg::CSettingsDlg(QWidget* parent)
    : QDialog(parent), m_boxRemoveSuccessful(MakeCheckBox(this, 1020, "removeSuccessfulBox")),
      m_boxAutoStart(MakeCheckBox(this, 1021, "autoStartBox")),
      m_btnOK(MakeButton(this, 1, "okButton", "ok")),
      m_btnCancel(MakeButton(this, 2, "cancelButton", "cancel")),
      m_boxAutoAdjust(MakeCheckBox(this, 1027, "autoAdjustBox")),
      m_boxAutoClose(MakeCheckBox(this, 1032, "autoCloseBox"))
{
    setWindowTitle(QbexString(TemplateText(TemplateId, 0)));
    m_btnOK->setDefault(true);
    // Alt and a letter ticks a box; the letters are given in tab order, in the language shown.
    CMnemonics mnemonics;
    for (QCheckBox* box : {m_boxRemoveSuccessful, m_boxAutoStart, m_boxAutoAdjust, m_boxAutoClose})
        box->setText(mnemonics.Add(box->text()));
    m_boxRemoveSuccessful->setToolTip(QbexString(IDS_TIP_REMOVE_SUCCESSFUL));
    m_boxAutoStart->setToolTip(QbexString(IDS_TIP_AUTO_START));
    m_boxAutoAdjust->setToolTip(QbexString(IDS_TIP_AUTO_ADJUST));
    m_boxAutoClose->setToolTip(QbexString(IDS_TIP_AUTO_CLOSE));
    m_btnOK->setToolTip(QbexString(IDS_TIP_OK));
    m_btnCancel->setToolTip(QbexString(IDS_TIP_CANCEL));

    CDialogUnits units(font());
    units.Place(m_boxRemoveSuccessful, 5, 35, 192, 10);
    units.Place(m_boxAutoStart, 5, 5, 234, 10);
    units.Place(m_btnOK, 140, 70, 50, 14);
    units.Place(m_btnCancel, 195, 70, 50, 14);
    units.Place(m_boxAutoAdjust, 5, 20, 125, 10);
    units.Place(m_boxAutoClose, 5, 50, 198, 10);
    units.FixSize(this, 250, 89, 5);

    connect(m_btnOK, &QPushButton::clicked, this, &CSettingsDlg::accept);
    connect(m_btnCancel, &QPushButton::clicked, this, &CSettingsDlg::reject);
}

CSettingsDlg::~CSettingsDlg() = default;

void CSettingsDlg::showEvent(QShowEvent* event)
{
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
    // The first control in tab order, though the second box from the top.
    m_boxRemoveSuccessful->setFocus();
}

void CSettingsDlg::accept()
{
    ExchangeOut(m_flags.m_checkRemoveSuccessful, m_boxRemoveSuccessful);
    ExchangeOut(m_flags.m_checkAutoStart, m_boxAutoStart);
    ExchangeOut(m_flags.m_checkAutoAdjust, m_boxAutoAdjust);
    ExchangeOut(m_flags.m_checkAutoClose, m_boxAutoClose);
    QDialog::accept();
}
