#pragma once

#include "ui/CDialogUnits.h"

#include <QRect>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// Builds a window's controls on its client area from the dialog template: each control
// at its template place, in dialog units of the window's font, with the template's text
// for it. The controls are children of the client area, which owns them.
class CTemplateLayout final
{
public:
    CTemplateLayout(QWidget& client, int templateId);

    [[nodiscard]] QWidget& Client() const { return m_client; }
    [[nodiscard]] const CDialogUnits& Units() const { return m_units; }
    void Place(QWidget& widget, const QRect& dlu) const;

    [[nodiscard]] QPushButton* Button(const char* name, int textId, const char* icon, const QRect& dlu) const;
    // A fixed caption, centred in its box from top to bottom or set at its top.
    [[nodiscard]] QLabel* Caption(int textId, const QRect& dlu, bool centred) const;
    // A text the window writes at run time.
    [[nodiscard]] QLabel* Text(const char* name, const QRect& dlu) const;
    [[nodiscard]] QProgressBar* ProgressBar(const char* name, const QRect& dlu) const;
    [[nodiscard]] QString TemplateString(int textId) const;

private:
    QWidget& m_client;
    const int m_templateId;
    const CDialogUnits m_units;
};
