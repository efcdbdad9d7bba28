#pragma once

#include <QRect>
#include <QSize>

class QDialog;
class QFont;
class QWidget;

// The layout of a dialog template in pixels. Template positions and sizes are dialog
// units of the dialog's font: a horizontal unit is a quarter of the average width of the
// Latin letters, a vertical unit an eighth of the character height. The units keep their
// fractions, and each coordinate is rounded on its own, so a control's size in pixels
// depends on its size in units only, wherever it stands.
class CDialogUnits final
{
public:
    explicit CDialogUnits(const QFont& font);

    [[nodiscard]] int X(int units) const;
    [[nodiscard]] int Y(int units) const;
    [[nodiscard]] QRect Rect(int x, int y, int width, int height) const;
    [[nodiscard]] QRect Rect(const QRect& units) const;
    [[nodiscard]] QSize Size(int width, int height) const { return {X(width), Y(height)}; }

    // Puts a control at its template place. A text control is widened when its text
    // needs more room in this font than the template's font did.
    void Place(QWidget* control, int x, int y, int width, int height);
    // Fixes the dialog at its template size, or wider when a widened control needs it,
    // with a margin (in units) after that control.
    void FixSize(QDialog* dialog, int width, int height, int margin) const;

private:
    double m_unitWidth;
    double m_unitHeight;
    int m_widenedRight = 0; // the right edge of the widest widened control, in pixels
};
