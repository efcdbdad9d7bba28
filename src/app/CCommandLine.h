#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// The program's command line: qbex [--upload] [--server URL] [--retry MINUTES]
// [--limit-rate RATE] [--parallel N] [--no-window [--quiet | --json] [--wait]] [files or folders...].
// Parsed from the raw arguments before any application object exists, so that --help,
// --version and a mistyped option are answered on the terminal without a display, and
// without touching the queue or the settings.
class CCommandLine final
{
public:
    struct Options
    {
        bool help = false;
        bool version = false;
        // Absolute paths, in the order given; a path whose name cannot be carried as
        // text as its file URL (PlatformFile::PathText), for the adder to report.
        QStringList files;
        bool upload = false; // start uploading once started, for this run only
        QString server;      // the server for this run; empty: the one in the settings
        // How long this process's runs keep trying after a failure, in minutes (0: they
        // stop at the first); -1: as the settings say.
        int retryMinutes = -1;
        // The send rate limit for this run, in bytes a second (0: none); unset: the one
        // in the settings.
        std::optional<quint64> limitRate;
        // How many files move at once in this run (1..8); 0: as the settings say.
        int parallel = 0;
        bool noWindow = false; // run the queue on the terminal, without a display
        bool quiet = false;    // without a window: errors only
        bool json = false;     // without a window: one JSON object a line per event
        bool wait = false;     // without a window: wait for the running instance's run
        QString errorText;     // empty when the command line is sound
        bool unknownOption = false;
    };

    // arguments[0] is the program; relative paths are taken from currentFolder.
    [[nodiscard]] static Options Parse(const QStringList& arguments, const QString& currentFolder);
    [[nodiscard]] static Options Parse(const QStringList& arguments);
    // The same from the bytes the program was started with (argv): a file's name is
    // taken as those bytes, so that one that is not valid UTF-8 is not read as another.
    [[nodiscard]] static Options ParseRaw(const QList<QByteArray>& arguments,
                                          const QByteArray& currentFolder);
    [[nodiscard]] static Options ParseRaw(const QList<QByteArray>& arguments);
    // What a later start hands to the running instance: the same options, with every
    // path already absolute (the running instance has another current folder). The
    // socket carries text; a name that cannot be carried goes as its file URL, which
    // Parse takes back byte for byte.
    [[nodiscard]] static QStringList HandOverArguments(const Options& options);

    // The usage text in the user's language, with the exit status of a run without a
    // window. Qt takes the program's name from the application object, so one must exist.
    [[nodiscard]] static QString HelpText();
    [[nodiscard]] static QString VersionText();

    // The command line this run was started with, kept by main() for the application to
    // take its files, --upload and --server from.
    static void SetStartupOptions(const Options& options);
    [[nodiscard]] static const Options& StartupOptions();
};
