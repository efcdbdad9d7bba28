#pragma once

// The exit status of a run without a window (qbex --no-window), as its usage text, the
// manual page and the README document it. The window's own statuses are 0 and 1 and stay
// so. A later start that waits for the running instance is answered with one of these.
enum ExitStatus : int {
    exitComplete = 0,      // every file was uploaded
    exitFilesFailed = 1,   // some files failed, the others were uploaded
    exitUsage = 2,         // the command line was mistaken
    exitServer = 3,        // the server could not be reached or refused the run
    exitStorage = 4,       // the queue or the settings could not be read or written
    exitSignalBase = 128,  // + the signal's number: ended by a signal, the upload paused
};
