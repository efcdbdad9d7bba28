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
    // Whether host is the stored address of a program that was never given a server.
    [[nodiscard]] static bool IsUnset(const QString& host);
    // Puts this host in the box, as if typed.
    void Show(const QString& host);
    // Checks the typed host and turns it into the base address the upload goes to. An
    // upload's host is remembered among the known hosts at once; a host only asked for its
    // availability once it answers (Remember), so that a mistyped name never joins them.
    // False, after message 521 and an example, when the text names no host at all.
    enum class Keep
    {
        now,
        whenItAnswers
    };
    bool Check(QString& host, Keep keep = Keep::now);
    // The host a check asked about answered: it joins the known hosts.
    void Remember(const QString& host);
    // The Manage Hostnames dialog; afterwards the box shows the entry the host before it
    // begins with, if any is left.
    void ManageHostnames();
    void SetEnabled(bool enabled);

private:
    void OnActivated(int index);
    void EditHostnames();
    void SaveHostnameList();
    void DescribeForScreenReaders();
    void AddKnownHost(const QString& host, const QString& entered);

    CQbexApp& m_app;
    QLabel* m_hostLabel = nullptr;
    QComboBox* m_hostBox = nullptr;
    QPushButton* m_checkButton = nullptr;
    std::unique_ptr<CHostSelector> m_hostSelector;
    QString m_host;
    // The last host asked for its availability, and the text it was typed as.
    QString m_checkedHost;
    QString m_checkedEntered;
};
