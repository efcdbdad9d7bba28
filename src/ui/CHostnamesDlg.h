#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;

// The Manage Hostnames dialog: the caller fills m_hostnames, runs the dialog and, after
// OK only, takes m_hostnames back as edited. Nothing is validated here; the main window
// checks a host name when it uses one.
class CHostnamesDlg final : public QDialog
{
    Q_OBJECT

public:
    explicit CHostnamesDlg(QWidget* parent = nullptr);
    ~CHostnamesDlg() override;
    Q_DISABLE_COPY_MOVE(CHostnamesDlg)

    void accept() override;

    QStringList m_hostnames;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void OnAdd();
    void OnDelete();
    void EndOpenEdit();

    QPushButton* m_btnOK;
    QPushButton* m_btnCancel;
    QPushButton* m_btnDelete;
    QPushButton* m_btnAdd;
    QListWidget* m_listHosts;
};
