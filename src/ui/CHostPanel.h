#pragma once

#include "ui/CHostSelector.h"

#include <QObject>
#include <QString>

#include <memory>

class CMnemonics;
class CQbexApp;
class CTemplateLayout;
class QComboBox;
class QLabel;
class QPushButton;

// The server's host name at the top of the main window: the prompt, the box of known
// hosts with its entry that opens the Manage Hostnames dialog, and the check button
// beside it. It checks and normalises what is typed, keeps the known hosts in the
// settings, and knows the host the window last read from the box.
class CHostPanel final : public QObject
{
    Q_OBJECT

public:
    // mnemonics: the window's Alt keys, the menu bar's taken already.
    CHostPanel(const CTemplateLayout& layout, CMnemonics& mnemonics, CQbexApp& app);
    ~CHostPanel() override;
    Q_DISABLE_COPY_MOVE(CHostPanel)

    [[nodiscard]] QComboBox* Box() const { return m_hostBox; }
    [[nodiscard]] QPushButton* CheckButton() const { return m_checkButton; }
    // The host as the window last read it from the box (at each refresh and check): it
    // is what the manage entry returns to and what is kept when the window goes.
    [[nodiscard]] const QString& Host() const { return m_host; }
    void ReadHost();
    // The known hosts from the settings, and this run's server or the last one in the box.
    void Fill();
    // Puts this host in the box, as if typed.
    void Show(const QString& host);
    // Checks the typed host and turns it into the base address the upload goes to; it is
    // remembered among the known hosts. False, after message 521, when it is no host at all.
    bool Check(QString& host);
    // The Manage Hostnames dialog; afterwards the box shows the entry the host before it
    // begins with, if any is left.
    void ManageHostnames();
    void SetEnabled(bool enabled);

private:
    void OnActivated(int index);
    void EditHostnames();
    void SaveHostnameList();
    void DescribeForScreenReaders();

    CQbexApp& m_app;
    QLabel* m_hostLabel = nullptr;
    QComboBox* m_hostBox = nullptr;
    QPushButton* m_checkButton = nullptr;
    std::unique_ptr<CHostSelector> m_hostSelector;
    QString m_host;
};
