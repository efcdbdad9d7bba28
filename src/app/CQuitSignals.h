#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit on the GUI thread: the
// handler only writes a byte to a pipe, the event loop does the rest.
class CQuitSignals final : public QObject
{
    Q_OBJECT

public:
    explicit CQuitSignals(std::function<void()> onQuit, QObject* parent = nullptr);
    ~CQuitSignals() override;
    Q_DISABLE_COPY_MOVE(CQuitSignals)

    // The number of the last signal that asked to quit, 0 before any did.
    [[nodiscard]] int LastSignal() const { return m_nLastSignal; }

private:
    void OnSignal();

    std::function<void()> m_onQuit;
    QSocketNotifier* m_notifier = nullptr;
    int m_nLastSignal = 0;
};
