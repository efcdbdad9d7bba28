#pragma once

#include "app/IAppUi.h"

#include <QDialog>

class QCheckBox;
class QPushButton;

// The Settings dialog: four flags, shown when the dialog opens and read back on OK only.
// 0 is off and 1 on; a value outside 0..2 is taken as 0.
class CSettingsDlg final : public QDialog
{
    Q_OBJECT

public:
    explicit CSettingsDlg(QWidget* parent = nullptr);
    ~CSettingsDlg() override;
    Q_DISABLE_COPY_MOVE(CSettingsDlg)

    void accept() override;

    // The flags the dialog shows, and after OK what the user chose.
    CSettingsFlags m_flags;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();

    // Created in the template's order, which is the tab order.
    QCheckBox* m_boxRemoveSuccessful;
    QCheckBox* m_boxAutoStart;
    QPushButton* m_btnOK;
    QPushButton* m_btnCancel;
    QCheckBox* m_boxAutoAdjust;
    QCheckBox* m_boxAutoClose;
};
