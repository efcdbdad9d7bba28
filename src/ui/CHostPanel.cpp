#include "ui/CHostPanel.h"

#include "app/CQbexApp.h"
#include "app/HostCredentials.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CHostnamesDlg.h"
#include "ui/CMnemonics.h"
#include "ui/CTemplateLayout.h"
#include "ui/MainWindowTemplate.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

using namespace MainWindowTemplate;

namespace {

constexpr int HostListHeight = 100; // dialog units, the open list included

// The stored address before any server was chosen: it names no host.
const QString UnsetHost = QStringLiteral("http://");

} // namespace

CHostPanel::CHostPanel(const CTemplateLayout& layout, CMnemonics& mnemonics, CQbexApp& app) : m_app(app)
{
    QWidget& client = layout.Client();
    m_hostLabel = layout.Caption(textHostPrompt, {5, 0, 105, 14}, true);
    m_hostBox = new QComboBox(&client);
    m_hostBox->setObjectName(QStringLiteral("hostBox"));
    m_hostBox->setEditable(true);
    m_hostBox->setInsertPolicy(QComboBox::NoInsert); // entries join only after a check
    m_hostBox->setCompleter(nullptr);                // typing changes nothing but the text
    m_hostBox->lineEdit()->setPlaceholderText(QbexString(IDS_HOST_PLACEHOLDER));
    layout.Place(*m_hostBox, {114, 0, 251, 14});
    const int listHeight = layout.Units().Y(HostListHeight - 14);
    m_hostBox->setMaxVisibleItems(std::max(1, listHeight / (client.fontMetrics().height() + 4)));
    m_hostSelector = std::make_unique<CHostSelector>(*m_hostBox);
    m_hostLabel->setText(mnemonics.Add(m_hostLabel->text()));
    m_hostLabel->setBuddy(m_hostBox);
    m_checkButton = layout.Button("checkAvailabilityButton", textCheckAvailability, "check-availability",
                                  {370, 0, 75, 14});
    DescribeForScreenReaders();
    connect(m_hostBox, qOverload<int>(&QComboBox::activated), this, &CHostPanel::OnActivated);
}

CHostPanel::~CHostPanel() = default;

// Its label shows only "http://", which says little when read aloud. Screen readers on
// Linux name an editable box by the label that is its buddy, elsewhere by its own name.
void CHostPanel::DescribeForScreenReaders()
{
    m_hostLabel->setAccessibleName(QbexString(IDS_ACCESSIBLE_HOST_NAME));
    m_hostBox->setAccessibleName(QbexString(IDS_ACCESSIBLE_HOST_NAME));
    m_hostBox->setAccessibleDescription(QbexString(IDS_ACCESSIBLE_HOST));
}

// What is kept of the box's text leaves out a password typed into it (not yet checked).
void CHostPanel::ReadHost()
{
    m_host = m_hostBox->currentText();
    (void)TakeHostCredentials(m_host);
}

void CHostPanel::SetEnabled(bool enabled)
{
    m_hostBox->setEnabled(enabled);
    m_checkButton->setEnabled(enabled);
}

void CHostPanel::Fill()
{
    m_hostSelector->Fill(m_app.Config().m_hostnameList.GetText());
    m_host = m_app.ServerForThisRun().isEmpty() ? m_app.Config().m_serverHostname.GetText()
                                                : m_app.ServerForThisRun();
    m_hostBox->setCurrentIndex(m_hostSelector->FindExact(m_host));
    // At the first start the box is empty, so that its example shows.
    const QString shown = IsUnset(m_host) && m_hostSelector->HostEntries().isEmpty() ? QString() : m_host;
    if (m_hostBox->currentText() != shown)
        m_hostBox->setEditText(shown);
}

bool CHostPanel::IsUnset(const QString& host)
{
    return host == UnsetHost;
}

void CHostPanel::Show(const QString& host)
{
    m_hostBox->setEditText(host);
    m_host = host;
}

bool CHostPanel::Check(QString& host, Keep keep)
{
    QString entered = m_hostBox->currentText();
    // A user name and password typed with the address go to the application; the box,
    // the known hosts and the settings get the address without them.
    m_app.TakeCredentials(entered);
    if (entered != m_hostBox->currentText())
        m_hostBox->setEditText(entered);
    host = entered;
    m_host = entered;
    if (!CHostSelector::Normalise(host)) {
        m_app.MessageBox(QbexString(IDS_INVALID_HOSTNAME) + QLatin1String("\n\n") +
                             QbexString(IDS_HOST_EXAMPLES),
                         MessageIcon::error);
        return false;
    }
    m_host = host;
    // Only a text that differs is written, so the caret of a text being typed stays.
    if (host != entered)
        m_hostBox->setEditText(host);
    if (keep == Keep::now) {
        AddKnownHost(host, entered);
    } else {
        m_checkedHost = host;
        m_checkedEntered = entered;
    }
    return true;
}

void CHostPanel::Remember(const QString& host)
{
    if (host.isEmpty() || host != m_checkedHost)
        return;
    const QString box = m_hostBox->currentText();
    AddKnownHost(host, m_checkedEntered);
    // The user may have typed on while the server was asked.
    if (m_hostBox->currentText() != box)
        m_hostBox->setEditText(box);
    m_checkedHost.clear();
}

void CHostPanel::AddKnownHost(const QString& host, const QString& entered)
{
    if (m_hostSelector->FindExact(host) < 0) {
        const int added = m_hostSelector->AddHost(host);
        if (m_hostBox->currentText() == host)
            m_hostBox->setCurrentIndex(added);
        // The raw form gives way to the normalised one; the entry just added is never
        // taken for it, even where the two differ only in letter case.
        const int raw = entered == host ? -1 : m_hostSelector->FindExact(entered, added);
        if (raw >= 0)
            m_hostSelector->RemoveEntry(raw);
    }
    SaveHostnameList();
}

void CHostPanel::SaveHostnameList()
{
    m_app.Config().m_hostnameList.SetText(m_hostSelector->StoredList());
}

void CHostPanel::EditHostnames()
{
    CHostnamesDlg dialog(m_hostBox->window());
    dialog.m_hostnames = m_hostSelector->HostEntries();
    // A quit request closes the dialog; nothing it holds is taken over then.
    if (dialog.exec() != QDialog::Accepted || m_app.IsQuitRequested())
        return;
    for (QString& host : dialog.m_hostnames)
        m_app.TakeCredentials(host);
    m_hostSelector->ReplaceHosts(dialog.m_hostnames);
    SaveHostnameList();
}

void CHostPanel::ManageHostnames()
{
    const QString previous = m_host;
    EditHostnames();
    if (m_app.IsQuitRequested())
        return;
    const int found = m_hostSelector->FindPrefix(previous);
    m_hostBox->setCurrentIndex(found);
    // Selecting shows the entry's text even where the index did not change; no entry
    // leaves the box empty.
    m_hostBox->setEditText(found >= 0 ? m_hostBox->itemText(found) : QString());
}

void CHostPanel::OnActivated(int index)
{
    if (m_hostSelector->IsManageEntry(index))
        ManageHostnames();
}
