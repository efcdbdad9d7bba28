#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>

class QProcess;

// The reference PHP server of server/, run by PHP's built-in web server on a free port of
// 127.0.0.1 for as long as the object lives, with a storage folder of its own (or a shared
// one). The constructor waits until the server accepts connections; IsRunning() says whether
// it came up and ErrorText() why not.
class CReferenceServer final
{
public:
    struct Options
    {
        // Extra php.ini settings as "name=value", applied after the defaults (which allow
        // blocks of 200 MiB), e.g. "upload_max_filesize=1K".
        QStringList iniSettings;
        // Storage folder to use instead of a fresh one, e.g. another server's StorageDir().
        QString storageDir;
        // Extra environment variables of the server as "NAME=value", e.g. "QBEX_MAX_FILE_SIZE=1000".
        QStringList environment;
    };

    static constexpr const char* ScriptPath = "/intranet/documents/zem_handle.php";
    static constexpr const char* HelpPath = "/onlinehelp/qbex_help.php";

    CReferenceServer();
    explicit CReferenceServer(Options options);
    ~CReferenceServer();
    Q_DISABLE_COPY_MOVE(CReferenceServer)

    [[nodiscard]] bool IsRunning() const;
    [[nodiscard]] QString ErrorText() const { return m_strError; }
    // "http://127.0.0.1:PORT", without a slash at the end.
    [[nodiscard]] QString BaseUrl() const;
    [[nodiscard]] QString ScriptUrl() const { return BaseUrl() + QLatin1String(ScriptPath); }
    [[nodiscard]] QString StorageDir() const { return m_strStorage; }
    // What the server holds of a file, empty when it holds nothing.
    [[nodiscard]] QByteArray StoredFile(int fileid) const;
    // The file name the client announced, empty for an unknown id.
    [[nodiscard]] QString StoredName(int fileid) const;
    [[nodiscard]] bool HasFile(int fileid) const;
    // Ids of every announced file, ascending.
    [[nodiscard]] QList<int> StoredFileIds() const;
    // What the server has written to its standard output and error so far.
    [[nodiscard]] QString LogText() const;

    // Ends the server (also done by the destructor), e.g. to show an unreachable server.
    void Stop();

    // The PHP program the server runs on.
    [[nodiscard]] static QString PhpProgram();

private:
    // Ends the server and its workers: kill, or asks them to end.
    void SignalGroup(bool kill);
    bool Start();
    bool StartOnPort(quint16 port);
    bool WaitUntilListening(quint16 port);
    [[nodiscard]] QStringList Arguments(quint16 port) const;
    [[nodiscard]] QString LogPath() const;
    [[nodiscard]] static quint16 FreePort();

    QTemporaryDir m_tempDir;
    Options m_options;
    QString m_strStorage;
    std::unique_ptr<QProcess> m_pProcess;
    quint16 m_nPort = 0;
    QString m_strError;
};
