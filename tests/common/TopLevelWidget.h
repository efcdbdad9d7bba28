#pragma once

#include <QApplication>
#include <QWidget>

// The shown top-level widget of type T, or none. The main window runs a loop of its own
// rather than a modal one, so it is not the application's active modal widget.
template <typename T> [[nodiscard]] T* FindTopLevel()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets)
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}
