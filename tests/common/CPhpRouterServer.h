#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// PHP's built-in web server (php -n -S) on a free port of 127.0.0.1, running a router
// script that the test supplies, for the life of the object. It answers one request at
// a time.
class CPhpRouterServer final
{
public:
    CPhpRouterServer() = default;
    ~CPhpRouterServer();
    Q_DISABLE_COPY_MOVE(CPhpRouterServer)

    // Writes router as router.php into folder (also the server's working folder) and
    // starts the server with the given php.ini settings ("name=value"); false when it
    // did not come up.
    bool Start(const QString& folder, const QByteArray& router, const QStringList& iniSettings = {});
    // "http://127.0.0.1:PORT" followed by path.
    [[nodiscard]] QString Url(const QString& path) const;
    [[nodiscard]] quint16 Port() const { return m_nPort; }

    // A port of 127.0.0.1 that was free a moment ago.
    [[nodiscard]] static quint16 FreePort();

private:
    bool WaitUntilListening();

    QProcess m_process;
    quint16 m_nPort = 0;
};
