/*
 * Overrides the elide mode after the base class has filled the option.
 */
#include "ui/CReasonFirstDelegate.h"

void CReasonFirstDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideRight;
}
