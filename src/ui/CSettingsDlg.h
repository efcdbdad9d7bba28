#pragma once

#include <QDialog>

// The Settings dialog: four flags, exchanged on open and on OK (placeholder).
class CSettingsDlg final : public QDialog
{
    Q_OBJECT

public:
    explicit CSettingsDlg(QWidget* parent = nullptr);

    int m_checkRemoveSuccessful = 0;
    int m_checkAutoStart = 0;
    int m_checkAutoAdjust = 0;
    int m_checkAutoClose = 0;
};
