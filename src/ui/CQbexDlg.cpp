#include "ui/CQbexDlg.h"

#include "app/CQbexApp.h"
#include "app/StringIds.h"
#include "app/StringTable.h"

#include <QApplication>

CQbexDlg::CQbexDlg(CQbexApp& app, QWidget* parent) : QDialog(parent), m_app(app)
{
    setWindowTitle(QbexString(TemplateText(102, 0)));
}

CQbexDlg::~CQbexDlg() = default;

void CQbexDlg::RefreshWindow()
{
}

int CQbexDlg::RunModal()
{
    return exec();
}

void CQbexDlg::EndModal()
{
    // Like the quit message, this also ends nested message boxes and dialogs.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal == this)
            break;
        modal->close();
    }
    done(QDialog::Rejected);
}
