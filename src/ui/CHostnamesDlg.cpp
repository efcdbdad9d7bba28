#include "ui/CHostnamesDlg.h"

CHostnamesDlg::CHostnamesDlg(QWidget* parent) : QDialog(parent)
{
}
