#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The About box: the application icon, the product name, the version and a notice.
class CAboutDlg final : public QDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;
    Q_DISABLE_COPY_MOVE(CAboutDlg)

private:
    QLabel* m_icon;
    QPushButton* m_btnOK;
};
