#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// A notification with more to say than a line: a failure stands out (urgency, icon), and
// where the desktop offers them, buttons call the program back.
struct CNotification
{
    QString summary;
    QString body;
    bool failure = false;
    // Pairs of an action's key and its button's label, as the desktop lists them.
    QStringList actions;
};

// What the window tells the desktop outside its own frame: a notification, and the
// progress on the program's entry in the task bar or dock. The desktop's services
// answer on D-Bus; tests put a recorder in their place.
class IDesktopNotifier
{
public:
    virtual ~IDesktopNotifier() = default;
    // A passing notification with a one-line summary and a body.
    virtual void Notify(const QString& summary, const QString& body) = 0;
    // A notification that may stand out and offer actions; where the desktop cannot,
    // a plain one.
    virtual void NotifyWithActions(const CNotification& note) { Notify(note.summary, note.body); }
    // Called with an action's key when the user picks it in a notification ("default"
    // for the notification itself); never where the desktop has no actions.
    virtual void SetActionHandler(std::function<void(const QString& key)> handler)
    {
        static_cast<void>(handler);
    }
    // The progress bar of the program's entry: fraction from 0 to 1, shown or hidden.
    virtual void ShowProgress(bool visible, double fraction) = 0;
};
