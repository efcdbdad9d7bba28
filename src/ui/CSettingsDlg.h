#pragma once

#include "app/IAppUi.h"

#include <QDialog>

class CDialogUnits;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The Settings dialog: four flags, shown when the dialog opens and read back on OK only.
// 0 is off and 1 on; a value outside 0..2 is taken as 0. Beside the buttons, the
// bandwidth limit as text; OK waits until it is a rate (or empty). Below the design's
// template, a part of its own for runs left alone: stop or keep trying when the
// connection fails, for how many minutes, and whether the computer stays awake while
// uploading. Beside the block size's box, how many files are sent at once.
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
    void PlaceLimitField(const CDialogUnits& units);
    void PlaceUnattendedPart(CDialogUnits& units);
    void ShowUnattended();
    void ReadUnattended();
    void PlaceFilesAtOnce(const CDialogUnits& units);

    // Created in the template's order, which is the tab order.
    QCheckBox* m_boxRemoveSuccessful;
    QCheckBox* m_boxAutoStart;
    QPushButton* m_btnOK;
    QPushButton* m_btnCancel;
    QCheckBox* m_boxAutoAdjust;
    QCheckBox* m_boxAutoClose;
    QLabel* m_labelLimit;
    QLineEdit* m_editLimit;
    // Runs left alone, after the template's controls and the limit in tab order.
    QLabel* m_onFailureLabel;
    QRadioButton* m_radioStop;
    QRadioButton* m_radioKeepTrying;
    QSpinBox* m_spinMinutes;
    QLabel* m_minutesLabel;
    QCheckBox* m_boxKeepAwake;
    // Beside the block size's box: how many files move at once. Out of the tab order, so
    // that Tab walks the controls as it always did; its label's Alt key reaches it.
    QLabel* m_filesAtOnceLabel;
    QSpinBox* m_spinFilesAtOnce;
};
