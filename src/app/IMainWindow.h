#pragma once

#include <QString>

// What the application object needs of its main window.
class IMainWindow
{
public:
    virtual ~IMainWindow() = default;
    // Shows the window and runs it modally until it is closed or EndModal is called.
    virtual int RunModal() = 0;
    // Ends the modal run as the quit message does.
    virtual void EndModal() = 0;
    // Brings the window to the front, as when the program is started a second time.
    virtual void Activate() = 0;
    // Puts this server in the host box, as if typed (from the command line).
    virtual void ShowServer(const QString& host) = 0;
    // Starts an upload to the host in the box, as the start button does; nothing when a
    // run is on already.
    virtual void UploadNow() = 0;
};
