#pragma once

#include "app/IMainWindow.h"

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>

class CFileDescriptor;
class CQbexApp;
class CTerminalUi;

// What stands in for the main window in a run without a window: it uploads the queue to
// the server of the command line (or of the settings) as the start button would, tells
// the report what happens, and ends its "modal run" when the queue's run ends or a quit
// is asked. Failed entries are tried again: a scripted run means everything unfinished.
class CTerminalRun final : public QObject, public IMainWindow
{
    Q_OBJECT

public:
    CTerminalRun(CQbexApp& app, CTerminalUi& ui);
    ~CTerminalRun() override;
    Q_DISABLE_COPY_MOVE(CTerminalRun)

    // How often the progress line or event is offered to the report.
    static constexpr int ProgressIntervalMs = 250;

    int RunModal() override;
    void EndModal() override;
    void Activate() override {}
    // A later start's --server: the server of a run it asks for when none is on.
    void ShowServer(const QString& host) override { m_strHost = host; }
    void UploadNow() override;

private:
    [[nodiscard]] bool ChooseServer();
    void ConnectProgress();
    void Start();
    void OnUploadingChanged(bool uploading);
    void OfferProgress();

    CQbexApp& m_app;
    CTerminalUi& m_ui;
    QString m_strHost;
    QEventLoop m_loop;
    QTimer m_progressTimer;
    bool m_bEnded = false;
};
