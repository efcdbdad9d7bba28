#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// One of the small servers of tests/common/http_test_server.py on a free port of
// 127.0.0.1, for the life of the object: a keep-alive origin server (also over TLS) or a
// forward proxy. Everything that reached it is in its log, one line per accepted
// connection ("connection") and per request ("POST /echo", "CONNECT 127.0.0.1:443").
class CPythonTestServer final
{
public:
    CPythonTestServer() = default;
    ~CPythonTestServer();
    Q_DISABLE_COPY_MOVE(CPythonTestServer)

    // Starts `http_test_server.py mode LOG arguments...` with its log in folder; false
    // when it did not come up.
    bool Start(const QString& mode, const QString& folder, const QStringList& arguments = {});
    [[nodiscard]] quint16 Port() const { return m_nPort; }
    // scheme://127.0.0.1:PORT followed by path.
    [[nodiscard]] QString Url(const QString& path, const QString& scheme = QStringLiteral("http")) const;
    [[nodiscard]] QStringList LogLines() const;
    // Log lines that start with prefix.
    [[nodiscard]] int Count(const QString& prefix) const;

    // Whether python3 was found when the tests were configured.
    [[nodiscard]] static bool Available();

private:
    QProcess m_process;
    QString m_strLog;
    quint16 m_nPort = 0;
};
