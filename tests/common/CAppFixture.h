#pragma once

#include "app/CQbexApp.h"
#include "common/CFakeBrowser.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "log/CLogger.h"

#include <QDir>

#include <functional>
#include <memory>

// The real application object over a fake browser, in a home of its own, with a user
// interface of the test's choice: the recording substitute by default, the real widgets
// or a test's own where a test needs them. Every test of the application builds on it.
template <class Ui> class CAppFixtureWith
{
public:
    CAppFixtureWith()
    {
        QDir().mkpath(home.DataFolder());
        auto fake = std::make_unique<CFakeBrowser>();
        browser = fake.get();
        app = std::make_unique<CQbexApp>(ui, std::move(fake), home.DataFolder());
    }
    virtual ~CAppFixtureWith()
    {
        app.reset();
        theLogger.Close(); // as the end of the process would
    }
    CAppFixtureWith(const CAppFixtureWith&) = delete;
    CAppFixtureWith& operator=(const CAppFixtureWith&) = delete;

    // With the recording substitute: runs body between start-up and shutdown, inside the
    // window's modal run, which ends after it (or, with waitForEnd, when something ends
    // it); InitInstance's result.
    bool Run(std::function<void()> body = {}, bool waitForEnd = false)
    {
        ui.m_onRun = std::move(body);
        ui.m_waitForEnd = waitForEnd;
        const bool result = app->InitInstance();
        theLogger.Close();
        return result;
    }
    // With the recording substitute: how often the window was asked to refresh.
    [[nodiscard]] int Refreshes() const { return ui.m_window ? ui.m_window->m_refreshCount : -1; }

    CTestHome home;
    Ui ui;
    CFakeBrowser* browser = nullptr;
    std::unique_ptr<CQbexApp> app;
};

using CAppFixture = CAppFixtureWith<CTestUi>;
