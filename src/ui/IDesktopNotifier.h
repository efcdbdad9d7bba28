#pragma once

#include <QString>

// What the window tells the desktop outside its own frame: a notification, and the
// progress on the program's entry in the task bar or dock. The desktop's services
// answer on D-Bus; tests put a recorder in their place.
class IDesktopNotifier
{
public:
    virtual ~IDesktopNotifier() = default;
    // A passing notification with a one-line summary and a body.
    virtual void Notify(const QString& summary, const QString& body) = 0;
    // The progress bar of the program's entry: fraction from 0 to 1, shown or hidden.
    virtual void ShowProgress(bool visible, double fraction) = 0;
};
