#pragma once

// The main window's dialog template and menu: their resource numbers and the numbers of
// their texts in the string table.
namespace MainWindowTemplate {

constexpr int Id = 102;
constexpr int MenuId = 130;

// Labels without a control id: their texts follow the template's text numbers.
enum LabelText : int
{
    textHostPrompt = 1,
    textCurrentFile,
    textTotalProgress,
    textRate,
    textRemaining,
};

// Texts of the template's controls, by control id.
enum ControlText : int
{
    textAddFiles = 1006,
    textClearSelected = 1007,
    textClearAll = 1008,
    textClearSuccessful = 1009,
    textCheckAvailability = 1023,
    textStart = 1024,
    textUp = 1030,
    textDown = 1031,
};

// Menu texts: popup captions count from 1, items by command number.
enum MenuText : int
{
    textSettings = 32772,
    textOnlineHelp = 32776,
    textManageHostnames = 32777,
    textAbout = 57664,
    textExit = 57665,
    textFileMenu = 1,
    textHelpMenu = 2,
};

} // namespace MainWindowTemplate
