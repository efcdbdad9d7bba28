#include "ui/CSettingsDlg.h"

CSettingsDlg::CSettingsDlg(QWidget* parent) : QDialog(parent)
{
}
