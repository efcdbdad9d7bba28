#include "ui/CDialogUnits.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>

namespace {

// The average width of the Latin letters, rounded, the measure dialog units are made of.
int AverageCharWidth(const QFontMetrics& metrics)
{
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return (letters / 26 + 1) / 2;
}

int Scale(int units, int base, int divisor)
{
    return (units * base + divisor / 2) / divisor;
}

bool CarriesText(const QWidget* control)
{
    return qobject_cast<const QLabel*>(control) || qobject_cast<const QAbstractButton*>(control);
}

} // namespace

CDialogUnits::CDialogUnits(const QFont& font)
    : m_nCharWidth(AverageCharWidth(QFontMetrics(font))), m_nCharHeight(QFontMetrics(font).height())
{
}

int CDialogUnits::X(int units) const
{
    return Scale(units, m_nCharWidth, 4);
}

int CDialogUnits::Y(int units) const
{
    return Scale(units, m_nCharHeight, 8);
}

QRect CDialogUnits::Rect(int x, int y, int width, int height) const
{
    return {QPoint(X(x), Y(y)), QPoint(X(x + width) - 1, Y(y + height) - 1)};
}

void CDialogUnits::Place(QWidget* control, int x, int y, int width, int height)
{
    QRect rect = Rect(x, y, width, height);
    if (CarriesText(control) && control->sizeHint().width() > rect.width()) {
        rect.setWidth(control->sizeHint().width());
        m_nWidenedRight = qMax(m_nWidenedRight, rect.right() + 1);
    }
    control->setGeometry(rect);
}

void CDialogUnits::FixSize(QDialog* dialog, int width, int height, int margin) const
{
    const int needed = m_nWidenedRight > 0 ? m_nWidenedRight + X(margin) : 0;
    dialog->setFixedSize(qMax(X(width), needed), Y(height));
}
