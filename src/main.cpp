#include "app/CQbexApp.h"
#include "app/CQuitSignals.h"
#include "ui/CWidgetUi.h"

#include <QApplication>

namespace {

// Hands an exception that escapes an event handler to the application object, whose
// start-up guard reports it, instead of letting it cross Qt's event loop.
class CGuardedApplication final : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (theApp)
                theApp->OnUnhandledException(std::current_exception());
            return false;
        }
    }
};

} // namespace

int main(int argc, char* argv[])
{
    CGuardedApplication application(argc, argv);
    CWidgetUi ui;
    CQbexApp qbex(ui);
    CQuitSignals quitSignals([&qbex] { qbex.PostQuit(); });
    qbex.InitInstance();
    return qbex.ExitCode();
}
