#include "ui/CNestedWindows.h"

#include <QApplication>
#include <QList>
#include <QWidget>

namespace {

// Closes the windows that topmost() names in turn, until it names none, keep, or one
// that was tried already.
void CloseEach(QWidget* (*topmost)(), const QWidget* keep)
{
    const qsizetype windows = QApplication::topLevelWidgets().size();
    QList<const QWidget*> tried;
    while (tried.size() < windows) {
        QWidget* window = topmost();
        if (!window || window == keep || tried.contains(window))
            return;
        tried.append(window);
        window->close();
    }
}

} // namespace

void CNestedWindows::CloseAbove(const QWidget* keep)
{
    CloseEach(&QApplication::activePopupWidget, nullptr);
    CloseEach(&QApplication::activeModalWidget, keep);
}
