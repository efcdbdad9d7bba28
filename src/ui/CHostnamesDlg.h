#pragma once

#include <QDialog>
#include <QStringList>

// The Manage Hostnames dialog (placeholder): m_hostnames in, and out after OK.
class CHostnamesDlg final : public QDialog
{
    Q_OBJECT

public:
    explicit CHostnamesDlg(QWidget* parent = nullptr);

    QStringList m_hostnames;
};
