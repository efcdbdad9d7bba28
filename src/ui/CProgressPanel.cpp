#include "ui/CProgressPanel.h"

#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/CElidedLabel.h"
#include "ui/CMnemonics.h"
#include "ui/CProgressDisplay.h"
#include "ui/CTemplateLayout.h"
#include "ui/MainWindowTemplate.h"

#include <QLabel>
#include <QProgressBar>

using namespace MainWindowTemplate;

namespace {

// What a screen reader calls a control that a label names: the label's text without its
// mnemonic mark and colon.
QString NameFromLabel(const QLabel& label)
{
    QString name = CMnemonics::Plain(label.text()).trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name;
}

// A progress line names a file first and its figures last: a long name loses its middle.
QLabel* ProgressLine(const CTemplateLayout& layout, const char* name, const QRect& dlu)
{
    auto* line = new CElidedLabel(&layout.Client());
    line->setObjectName(QLatin1String(name));
    line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout.Place(*line, dlu);
    return line;
}

void SetAccessibleNameIfNew(QWidget& widget, const QString& name)
{
    if (widget.accessibleName() != name)
        widget.setAccessibleName(name);
}

// A progress bar paints itself at once when its value changes; here it is painted with the
// rest of the window's changes, once.
void SetBarValue(QProgressBar& bar, int value)
{
    if (bar.value() == value)
        return;
    bar.setUpdatesEnabled(false);
    bar.setValue(value);
    bar.setUpdatesEnabled(true); // and asks for its repaint
}

} // namespace

// The labels name their values for screen readers (buddies); their controls take no
// focus, so they get no mnemonic that would lead nowhere.
CProgressPanel::CProgressPanel(const CTemplateLayout& layout)
{
    m_rateLabel = layout.Caption(textRate, {5, 155, 53, 14}, true);
    m_rate = layout.Text("rateText", {59, 158, 60, 8});
    m_rateLabel->setBuddy(m_rate);
    m_remainingLabel = layout.Caption(textRemaining, {139, 158, 80, 8}, true);
    m_remaining = layout.Text("remainingTimeText", {221, 158, 35, 8});
    m_remainingLabel->setBuddy(m_remaining);
    QLabel* fileLabel = layout.Caption(textCurrentFile, {5, 171, 53, 14}, true);
    m_fileProgressText = ProgressLine(layout, "fileProgressText", {60, 171, 320, 8});
    m_fileProgressBar = layout.ProgressBar("fileProgressBar", {60, 179, 325, 6});
    fileLabel->setBuddy(m_fileProgressBar);
    m_fileProgressBar->setAccessibleName(NameFromLabel(*fileLabel));
    QLabel* totalLabel = layout.Caption(textTotalProgress, {5, 187, 53, 14}, true);
    m_totalProgressText = ProgressLine(layout, "totalProgressText", {60, 187, 320, 8});
    m_totalProgressBar = layout.ProgressBar("totalProgressBar", {60, 195, 325, 6});
    totalLabel->setBuddy(m_totalProgressBar);
    m_totalProgressBar->setAccessibleName(NameFromLabel(*totalLabel));
    DescribeForScreenReaders();
}

// The values that change (the rate, the time left) are named where they change.
void CProgressPanel::DescribeForScreenReaders()
{
    m_fileProgressBar->setAccessibleDescription(QbexString(IDS_ACCESSIBLE_FILE_BAR));
    m_totalProgressBar->setAccessibleDescription(QbexString(IDS_ACCESSIBLE_TOTAL_BAR));
    m_rate->setAccessibleDescription(QbexString(IDS_ACCESSIBLE_RATE));
    m_remaining->setAccessibleDescription(QbexString(IDS_ACCESSIBLE_REMAINING));
}

void CProgressPanel::Show(const CProgressDisplay& progress)
{
    m_fileProgressText->setText(progress.m_strFileProgress);
    m_fileProgressText->setToolTip(progress.m_strFileToolTip);
    SetBarValue(*m_fileProgressBar, progress.m_nFilePosition);
    m_totalProgressText->setText(progress.m_strTotalProgress);
    SetBarValue(*m_totalProgressBar, progress.m_nTotalPosition);
    m_rate->setText(progress.m_strRate);
    m_remaining->setText(progress.m_strRemaining);
    SetAccessibleNameIfNew(*m_rate, NameFromLabel(*m_rateLabel) + QLatin1String(": ") + progress.m_strRate);
    SetAccessibleNameIfNew(*m_remaining,
                           NameFromLabel(*m_remainingLabel) + QLatin1String(": ") + progress.m_strRemaining);
}
