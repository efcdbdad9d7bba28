#pragma once

class QWidget;

// The windows that run an event loop of their own above the main window: popups (a
// menu, the open list of a box) and modal windows (message boxes, dialogs, the file
// dialog). While one of them is open, the loop of the window below it cannot end, so a
// quit request closes them all, from the top down.
class CNestedWindows final
{
public:
    // Closes every popup, then every modal window above keep (all of them without one).
    // A window that refuses to close, or keeps coming back, is tried once, and the walk
    // never takes more steps than there were windows: it always ends.
    static void CloseAbove(const QWidget* keep = nullptr);
};
