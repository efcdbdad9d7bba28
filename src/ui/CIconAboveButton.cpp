/*
 * Lays out and paints a push button by hand, leaving the frame and focus mark to the style.
 * sizeHint() and paintEvent() both stack icon, Spacing and caption, so a change to the layout in
 * one has to be made in the other.
 */
#include "ui/CIconAboveButton.h"

#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

CIconAboveButton::CIconAboveButton(QWidget* parent) : QPushButton(parent) {}

QSize CIconAboveButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, QPushButton::text());
    // The wider part sets the width, and the heights add up: a 32 by 32 icon over a 60 by 15
    // caption needs 60 by 49 before the style adds its margins.
    const QSize content(qMax(iconSize().width(), text.width()),
                        iconSize().height() + Spacing + text.height());
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this);
}

void CIconAboveButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The frame as the style draws it, without the style's own icon and text placement.
    QStyleOptionButton bevel = option;
    bevel.text.clear();
    bevel.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, bevel);

    QRect content = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    if (isDown())
        content.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                          style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    const QSize icon = iconSize();
    const int textHeight = fontMetrics().height();
    // Icon, gap and caption are centred as one block. In a content height of 60 with a 32 high
    // icon and a 15 high caption, the block starts (60 - 32 - 2 - 15) / 2 = 5 below the top.
    const int top = content.top() + (content.height() - icon.height() - Spacing - textHeight) / 2;
    const QRect iconRect(content.left() + (content.width() - icon.width()) / 2, top, icon.width(),
                         icon.height());
    QPushButton::icon().paint(&painter, iconRect, Qt::AlignCenter,
                              isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // QRect::bottom() is the last row inside the rectangle, hence the 1 added before the spacing.
    const QRect textRect(content.left(), iconRect.bottom() + 1 + Spacing, content.width(), textHeight);
    painter.drawItemText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextShowMnemonic, palette(),
                         isEnabled(), text(), QPalette::ButtonText);

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
