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

private:
    void OnSignal();

    std::function<void()> m_onQuit;
    QSocketNotifier* m_notifier = nullptr;
};
