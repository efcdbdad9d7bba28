/*
 * Turns entries of a dialog template into Qt widgets: each builder creates a child of the client
 * area, sets it up and hands its box in dialog units to Place, which converts the box to pixels.
 * The units are taken from the client's font once, in the constructor, so a font set on the client
 * later does not change them.
 */
#include "ui/CTemplateLayout.h"

#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "ui/QbexIcons.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

constexpr QSize SmallIcon(16, 16);

// The template's boxes were measured for a narrower face than most desktops use: a
// caption that would be cut is drawn a little smaller instead.
void FitCaption(QLabel& label)
{
    QFont font = label.font();
    const qreal original = font.pointSizeF();
    // A font sized in pixels has no point size and reports -1, so it is left alone.
    if (original <= 0)
        return;
    // The limit is checked before each quarter-point step, so the last step may pass it: 10 pt
    // stops at 8.0, but 9 pt can reach 7.0, because 7.25 is still above 7.2.
    while (QFontMetrics(font).horizontalAdvance(label.text()) > label.width() &&
           font.pointSizeF() > original * 0.8)
        font.setPointSizeF(font.pointSizeF() - 0.25);
    label.setFont(font);
}

} // namespace

CTemplateLayout::CTemplateLayout(QWidget& client, int templateId)
    : m_client(client), m_templateId(templateId), m_units(client.font())
{
}

void CTemplateLayout::Place(QWidget& widget, const QRect& dlu) const
{
    widget.setGeometry(m_units.Rect(dlu));
}

QString CTemplateLayout::TemplateString(int textId) const
{
    return QbexString(TemplateText(m_templateId, textId));
}

QPushButton* CTemplateLayout::Button(const char* name, int textId, const char* icon, const QRect& dlu) const
{
    auto* button = new QPushButton(TemplateString(textId), &m_client);
    button->setObjectName(QLatin1String(name));
    button->setIcon(QbexIcon(QLatin1String(icon)));
    button->setIconSize(SmallIcon);
    Place(*button, dlu);
    return button;
}

QLabel* CTemplateLayout::Caption(int textId, const QRect& dlu, bool centred) const
{
    auto* label = new QLabel(TemplateString(textId), &m_client);
    label->setAlignment(Qt::AlignLeft | (centred ? Qt::AlignVCenter : Qt::AlignTop));
    Place(*label, dlu);
    // Must follow Place, because FitCaption measures the text against the width that Place has
    // just set.
    FitCaption(*label);
    return label;
}

QLabel* CTemplateLayout::Text(const char* name, const QRect& dlu) const
{
    auto* text = new QLabel(&m_client);
    text->setObjectName(QLatin1String(name));
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(*text, dlu);
    return text;
}

QProgressBar* CTemplateLayout::ProgressBar(const char* name, const QRect& dlu) const
{
    auto* bar = new QProgressBar(&m_client);
    bar->setObjectName(QLatin1String(name));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false); // the line above the bar says it
    Place(*bar, dlu);
    return bar;
}
