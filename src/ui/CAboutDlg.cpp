/*
 * Builds the whole box in the constructor: the texts come from template 100 of the string table,
 * and the widgets are then placed by fixed coordinates in dialog units. After that the only event
 * handled is the click on OK.
 */
#include "ui/CAboutDlg.h"

#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CDialogUnits.h"
#include "ui/QbexIcons.h"

#include <QLabel>
#include <QPushButton>

namespace {

constexpr int TemplateId = 100;
constexpr int IconPixels = 48;

QLabel* MakeText(QWidget* parent, int textId)
{
    auto* label = new QLabel(QbexString(TemplateText(TemplateId, textId)), parent);
    // QLabel would otherwise guess the format and could render a text that looks like markup as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent), m_icon(new QLabel(this)),
      m_btnOK(new QPushButton(QbexString(TemplateText(TemplateId, 1)), this))
{
    setWindowTitle(QbexString(TemplateText(TemplateId, 0)));
    m_icon->setObjectName(QStringLiteral("applicationIcon"));
    QLabel* product = MakeText(this, 11);
    QLabel* notice = MakeText(this, 12);
    QLabel* version = MakeText(this, 13);
    product->setObjectName(QStringLiteral("productName"));
    notice->setObjectName(QStringLiteral("notice"));
    version->setObjectName(QStringLiteral("version"));
    m_btnOK->setObjectName(QStringLiteral("okButton"));
    m_btnOK->setIcon(QbexIcon(QStringLiteral("ok")));
    m_btnOK->setIconSize(QSize(16, 16));
    m_btnOK->setDefault(true);

    // The units are taken from the dialog's font, so the layout is worked out from the font in use
    // at construction.
    CDialogUnits units(font());
    // The icon area is larger than the template's 20 x 20, so that the 48-pixel icon
    // stands in its middle.
    units.Place(m_icon, 5, 5, 45, 45);
    // The text column starts at 55, 5 units right of the icon area, which ends at 5 + 45 = 50. The
    // button ends at 180 + 50 = 230, 5 units short of the width of 235.
    units.Place(product, 55, 5, 101, 8);
    units.Place(notice, 55, 42, 56, 8);
    units.Place(m_btnOK, 180, 5, 50, 14);
    units.Place(version, 55, 23, 114, 8);
    units.FixSize(this, 235, 55, 5);

    m_icon->setAlignment(Qt::AlignCenter);
    // The pixel ratio keeps the icon sharp on dense screens: at a ratio of 2 the pixmap has 96 x
    // 96 pixels and still covers 48 x 48.
    m_icon->setPixmap(QbexIcon(QStringLiteral("application-large")).pixmap(QSize(IconPixels, IconPixels), devicePixelRatioF()));
    m_btnOK->setFocus();

    connect(m_btnOK, &QPushButton::clicked, this, &CAboutDlg::accept);
}

// The labels and the button are children of the dialog, and QObject deletes them with it.
CAboutDlg::~CAboutDlg() = default;
