#pragma once

#include "app/IMainWindow.h"

#include <QDialog>

class CQbexApp;

// The main window (placeholder until the real one lands).
class CQbexDlg final : public QDialog, public IMainWindow
{
    Q_OBJECT

public:
    explicit CQbexDlg(CQbexApp& app, QWidget* parent = nullptr);
    ~CQbexDlg() override;
    Q_DISABLE_COPY_MOVE(CQbexDlg)

    void RefreshWindow() override;
    int RunModal() override;
    void EndModal() override;

private:
    CQbexApp& m_app;
};
