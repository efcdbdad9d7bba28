#include "ui/CSettingsDlg.h"

#include "app/CRateLimit.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CDialogUnits.h"
#include "ui/CMnemonics.h"
#include "ui/QbexIcons.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>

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
      m_boxAutoClose(MakeCheckBox(this, 1032, "autoCloseBox")),
      m_labelLimit(new QLabel(QbexString(IDS_LIMIT_LABEL), this)), m_editLimit(new QLineEdit(this))
{
    setWindowTitle(QbexString(TemplateText(TemplateId, 0)));
    m_btnOK->setDefault(true);
    // Alt and a letter ticks a box; the letters are given in tab order, in the language shown.
    CMnemonics mnemonics;
    for (QCheckBox* box : {m_boxRemoveSuccessful, m_boxAutoStart, m_boxAutoAdjust, m_boxAutoClose})
        box->setText(mnemonics.Add(box->text()));
    m_labelLimit->setText(mnemonics.Add(CMnemonics::Plain(m_labelLimit->text())));

    CDialogUnits units(font());
    units.Place(m_boxRemoveSuccessful, 5, 35, 192, 10);
    units.Place(m_boxAutoStart, 5, 5, 234, 10);
    units.Place(m_btnOK, 140, 70, 50, 14);
    units.Place(m_btnCancel, 195, 70, 50, 14);
    units.Place(m_boxAutoAdjust, 5, 20, 125, 10);
    units.Place(m_boxAutoClose, 5, 50, 198, 10);
    PlaceLimitField(units);
    units.FixSize(this, 250, 89, 5);

    connect(m_btnOK, &QPushButton::clicked, this, &CSettingsDlg::accept);
    connect(m_btnCancel, &QPushButton::clicked, this, &CSettingsDlg::reject);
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
    const int labelWidth = m_labelLimit->sizeHint().width();
    m_labelLimit->setGeometry(line.left(), line.top(), labelWidth, line.height());
    const int editLeft = line.left() + labelWidth + units.X(3);
    m_editLimit->setGeometry(editLeft, line.top(), std::max(units.X(30), line.right() - editLeft),
                             line.height());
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
    m_editLimit->setText(m_flags.m_bandwidthLimit);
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
    m_flags.m_bandwidthLimit = m_editLimit->text().trimmed();
    QDialog::accept();
}
