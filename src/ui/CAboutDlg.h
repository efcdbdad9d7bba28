#pragma once

#include <QDialog>

// The About box (placeholder).
class CAboutDlg final : public QDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
