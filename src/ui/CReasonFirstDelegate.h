#pragma once

#include <QStyledItemDelegate>

// Draws a column whose text reads from its start: a reason is cut at its end, where
// the list elides its other columns in the middle to keep names' extensions.
class CReasonFirstDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    Q_DISABLE_COPY_MOVE(CReasonFirstDelegate)

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
