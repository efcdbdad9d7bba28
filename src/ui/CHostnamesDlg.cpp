/*
 * Lets the user edit a copy of a list of names and hands the result back when the dialog is
 * accepted. Showing the dialog refills the list widget from m_hostnames; adding, editing and
 * deleting then change the widget's items alone. accept() commits an editor still open and
 * rebuilds m_hostnames from the items, so after a cancel the caller's names are as they were.
 */
#include "ui/CHostnamesDlg.h"

#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CDialogUnits.h"
#include "ui/QbexIcons.h"

#include <QAbstractItemDelegate>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>

namespace {

constexpr int TemplateId = 158;

QPushButton* MakeButton(QWidget* parent, int controlId, const char* objectName, const char* icon)
{
    auto* button = new QPushButton(QbexString(TemplateText(TemplateId, controlId)), parent);
    button->setObjectName(QLatin1String(objectName));
    button->setIcon(QbexIcon(QLatin1String(icon)));
    button->setIconSize(QSize(16, 16));
    return button;
}

} // namespace

// The fields are initialised in the order the header declares them, not the order written here,
// and Qt's default Tab order follows the creation of the children. Reordering the fields therefore
// changes how Tab moves through the dialog.
CHostnamesDlg::CHostnamesDlg(QWidget* parent)
    : QDialog(parent), m_btnOK(MakeButton(this, 1, "okButton", "ok")),
      m_btnCancel(MakeButton(this, 2, "cancelButton", "cancel")),
      m_btnDelete(MakeButton(this, 1035, "deleteButton", "delete")),
      m_btnAdd(MakeButton(this, 1036, "addButton", "add")),
      m_listHosts(new QListWidget(this))
{
    setWindowTitle(QbexString(TemplateText(TemplateId, 0)));
    m_btnOK->setDefault(true);
    m_listHosts->setObjectName(QStringLiteral("hostList"));
    m_listHosts->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_listHosts->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listHosts->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    m_listHosts->setFrameShadow(QFrame::Sunken);

    CDialogUnits units(font());
    units.Place(m_btnOK, 140, 70, 50, 14);
    units.Place(m_btnCancel, 195, 70, 50, 14);
    units.Place(m_btnDelete, 60, 70, 50, 14);
    units.Place(m_btnAdd, 5, 70, 50, 14);
    units.Place(m_listHosts, 5, 5, 240, 60);
    units.FixSize(this, 250, 89, 5);

    connect(m_btnOK, &QPushButton::clicked, this, &CHostnamesDlg::accept);
    connect(m_btnCancel, &QPushButton::clicked, this, &CHostnamesDlg::reject);
    connect(m_btnDelete, &QPushButton::clicked, this, &CHostnamesDlg::OnDelete);
    connect(m_btnAdd, &QPushButton::clicked, this, &CHostnamesDlg::OnAdd);
}

CHostnamesDlg::~CHostnamesDlg() = default;

void CHostnamesDlg::showEvent(QShowEvent* event)
{
    // A spontaneous show comes from the window system, as when a minimised window is restored.
    // Refilling the list then would throw away the edits made so far.
    if (!event->spontaneous())
        OnInitDialog();
    QDialog::showEvent(event);
}

// Every run starts from the names handed in, each inserted at the top.
void CHostnamesDlg::OnInitDialog()
{
    m_listHosts->clear();
    for (const QString& name : std::as_const(m_hostnames)) {
        auto* item = new QListWidgetItem(name);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        // Inserting at row 0 turns the order round: the names a, b, c are shown as c, b, a, and
        // accept() stores them in the order shown.
        m_listHosts->insertItem(0, item);
    }
    m_btnOK->setFocus();
}

void CHostnamesDlg::OnAdd()
{
    m_listHosts->clearSelection();
    auto* item = new QListWidgetItem(QbexString(IDS_NEW_HOSTNAME));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    m_listHosts->insertItem(0, item);
    m_listHosts->scrollToItem(item);
    m_listHosts->setCurrentItem(item);
    m_listHosts->setFocus();
    m_listHosts->editItem(item);
    // Editing starts with the text selected; the caret goes after "http://" instead, so
    // that typing continues the address.
    if (auto* editor = qobject_cast<QLineEdit*>(m_listHosts->focusWidget())) {
        editor->deselect();
        editor->end(false);
    }
}

void CHostnamesDlg::OnDelete()
{
    // The list has one column, so each selected row gives one index and no row number occurs
    // twice. With rows 1 and 3 selected, row 3 goes first and row 1 is still the same item.
    QList<int> rows;
    for (const QModelIndex& index : m_listHosts->selectionModel()->selectedIndexes())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    // From the bottom up, so that the rows still to delete keep their numbers.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row)
        delete m_listHosts->takeItem(*row);
}

void CHostnamesDlg::accept()
{
    // This must come before the items are read, because text in an open editor has not reached its
    // item yet.
    EndOpenEdit();
    m_hostnames.clear();
    for (int row = 0; row < m_listHosts->count(); ++row)
        m_hostnames << m_listHosts->item(row)->text();
    QDialog::accept();
}

// A name still being typed counts, as it does when the editor loses the focus.
void CHostnamesDlg::EndOpenEdit()
{
    QAbstractItemDelegate* delegate = m_listHosts->itemDelegate();
    const auto editors =
        m_listHosts->viewport()->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    for (QLineEdit* editor : editors) {
        if (editor->isHidden())
            continue; // closed already, waiting to be deleted
        // The view finds the item to write to through the open editor, so the commit has to come
        // before the close, which makes the view let go of the editor.
        Q_EMIT delegate->commitData(editor);
        Q_EMIT delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}
