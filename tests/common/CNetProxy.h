#pragma once

#include <QProcess>
#include <QString>
#include <QtGlobal>

// A faulty network between the program and a server on 127.0.0.1, for the life of the
// object: tests/common/netproxy.py in front of targetPort. Commands change the link while
// connections run (see the script: "delay 50", "rate 1000000", "cut", "cut 30000",
// "stall", "flow", "down", "up", "stats").
class CNetProxy final
{
public:
    CNetProxy() = default;
    ~CNetProxy();
    Q_DISABLE_COPY_MOVE(CNetProxy)

    // Starts the proxy in front of 127.0.0.1:targetPort; false when it did not come up.
    bool Start(quint16 targetPort, int delayMs = 0, qint64 bytesPerSecond = 0);
    [[nodiscard]] quint16 Port() const { return m_nPort; }
    // http://127.0.0.1:PORT, the base address a client is given instead of the server's.
    [[nodiscard]] QString BaseUrl() const;
    // Sends one command and returns the proxy's answer ("ok ..."), or empty when none came.
    QString Command(const QString& command);
    // Connections accepted so far and the bytes carried each way.
    struct CStats
    {
        int connections = 0;
        qint64 up = 0;
        qint64 down = 0;
    };
    [[nodiscard]] CStats Stats();

private:
    QProcess m_process;
    quint16 m_nPort = 0;
};
