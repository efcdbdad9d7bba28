/*
 * Scales template coordinates to pixels with two factors measured once, from the font given at
 * construction. Place records how far widened controls reach to the right. FixSize reads that
 * record, so it must come after the controls are placed.
 */
#include "ui/CDialogUnits.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>

namespace {

// The average is taken over the 52 letters of the alphabet, which is how the layout's
// units are defined: the font's own average weighs in narrow characters, and the
// captions would not fit.
double AverageLetterWidth(const QFontMetrics& metrics)
{
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return metrics.horizontalAdvance(letters) / double(letters.size());
}

bool CarriesText(const QWidget* control)
{
    return qobject_cast<const QLabel*>(control) || qobject_cast<const QAbstractButton*>(control);
}

} // namespace

CDialogUnits::CDialogUnits(const QFont& font)
    : m_unitWidth(AverageLetterWidth(QFontMetrics(font)) / 4.0),
      m_unitHeight(QFontMetrics(font).height() / 8.0)
{
}

int CDialogUnits::X(int units) const
{
    // At 1.75 pixels per unit, 50 units make 87.5, rounded to 88.
    return qRound(units * m_unitWidth);
}

int CDialogUnits::Y(int units) const
{
    return qRound(units * m_unitHeight);
}

QRect CDialogUnits::Rect(int x, int y, int width, int height) const
{
    return {X(x), Y(y), X(width), Y(height)};
}

QRect CDialogUnits::Rect(const QRect& units) const
{
    return Rect(units.x(), units.y(), units.width(), units.height());
}

void CDialogUnits::Place(QWidget* control, int x, int y, int width, int height)
{
    QRect rect = Rect(x, y, width, height);
    // The size hint is read now, so text and font must already be set.
    if (CarriesText(control) && control->sizeHint().width() > rect.width()) {
        rect.setWidth(control->sizeHint().width());
        // QRect::right() is the last pixel inside, hence the added one.
        m_widenedRight = qMax(m_widenedRight, rect.right() + 1);
    }
    control->setGeometry(rect);
}

void CDialogUnits::FixSize(QDialog* dialog, int width, int height, int margin) const
{
    // Zero means nothing was widened. An edge at 360 plus a 12 pixel margin needs 372, which beats
    // a template width of 350.
    const int needed = m_widenedRight > 0 ? m_widenedRight + X(margin) : 0;
    dialog->setFixedSize(qMax(X(width), needed), Y(height));
}
