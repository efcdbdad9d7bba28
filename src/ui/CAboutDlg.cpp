#include "ui/CAboutDlg.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
}
