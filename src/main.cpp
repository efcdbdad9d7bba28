#include "app/CCommandLine.h"
#include "app/CQbexApp.h"
#include "app/CQuitSignals.h"
#include "app/CUiLanguage.h"
#include "log/CLogger.h"
#include "strings/StringIds.h"
#include "term/CTerminalUi.h"
#include "ui/CWidgetUi.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

namespace {

// Hands an exception that escapes an event handler to the application object, whose
// start-up guard reports it, instead of letting it cross Qt's event loop. A widget
// application for the window, a core one (no display, no platform plugin) without.
template <typename Application> class CGuardedApplication final : public Application
{
public:
    using Application::Application;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return Application::notify(receiver, event);
        } catch (...) {
            if (theApp)
                theApp->OnUnhandledException(std::current_exception());
            return false;
        }
    }
};

constexpr int ExitUsage = 2; // a mistaken command line, as command-line tools have it

// As the system gives them: a file's name is bytes, and not every name is text.
QList<QByteArray> RawArguments(int argc, char* argv[])
{
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    return arguments;
}

void Print(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// --help, --version and a mistaken command line are answered on the terminal before
// anything needs a display, the queue or the settings. -1 when the program goes on.
int AnswerOnTerminal(int& argc, char* argv[], const CCommandLine::Options& options)
{
    if (!options.help && !options.version && options.errorText.isEmpty())
        return -1;
    // Gives the usage text the program's name and Qt's headings in the user's language.
    QCoreApplication terminal(argc, argv);
    const CUiLanguage language;
    const CCommandLine::Options translated = CCommandLine::Parse(terminal.arguments());
    if (!translated.errorText.isEmpty()) {
        Print(stderr, translated.errorText + QLatin1String("\n\n") + CCommandLine::HelpText());
        return ExitUsage;
    }
    Print(stdout, translated.help ? CCommandLine::HelpText() : CCommandLine::VersionText());
    return 0;
}

int RunWithWindow(int& argc, char* argv[])
{
    CGuardedApplication<QApplication> application(argc, argv);
    // The window's application id on Wayland, which finds the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kolv.qbex"));
    const CUiLanguage language;
    CWidgetUi ui;
    CQbexApp qbex(ui);
    CQuitSignals quitSignals([&qbex] { qbex.PostQuit(); });
    qbex.InitInstance();
    return qbex.ExitCode();
}

// --no-window: the same application on the terminal; the exit status says how the run
// came out.
int RunWithoutWindow(int& argc, char* argv[], const CCommandLine::Options& options)
{
    CGuardedApplication<QCoreApplication> application(argc, argv);
    const CUiLanguage language;
    CTerminalUi ui(CTerminalUi::ReportFor(options));
    CQbexApp qbex(ui);
    CQuitSignals quitSignals([&qbex, &quitSignals] {
        theLogger.Log(levelInfo, IDS_LOG_SIGNAL, quitSignals.LastSignal());
        qbex.PostQuit();
    });
    qbex.InitInstance();
    return ui.Finish(qbex, quitSignals.LastSignal());
}

} // namespace

int main(int argc, char* argv[])
{
    const CCommandLine::Options options = CCommandLine::ParseRaw(RawArguments(argc, argv));
    if (const int answered = AnswerOnTerminal(argc, argv, options); answered >= 0)
        return answered;
    CCommandLine::SetStartupOptions(options);
    // Chosen before any application object exists: a widget one needs a display.
    return options.noWindow ? RunWithoutWindow(argc, argv, options) : RunWithWindow(argc, argv);
}
