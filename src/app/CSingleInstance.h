#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

// One running instance per data folder. Two instances on one queue would each save
// their own version of it, and the one that closed last would win. The first start
// holds the queue file's lock for its whole run and listens on a local socket named
// from the data folder; a later start with the same folder hands its command line
// over through that socket and ends.
class CSingleInstance final : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        first,      // this process runs the queue
        handedOver, // another instance took the command line; this one ends
        refused,    // neither: the reason is in the error text
    };

    // How long a later start waits for the running instance to take its command line.
    static constexpr int HandOverTimeoutMs = 10000;

    CSingleInstance(QString dataFolder, QString queueFile, QObject* parent = nullptr);
    ~CSingleInstance() override;
    Q_DISABLE_COPY_MOVE(CSingleInstance)

    Role Claim(const QStringList& arguments, QString& errorText);
    // The local socket's full path: in the user's private runtime folder, named by a
    // hash of the data folder's canonical path.
    [[nodiscard]] static QString ServerName(const QString& dataFolder);

Q_SIGNALS:
    // A later start handed over its command line (without the program's name).
    void commandLineReceived(const QStringList& arguments);

private:
    void Listen();
    void OnNewConnection();
    bool HandOver(const QStringList& arguments);

    QString m_strDataFolder;
    QString m_strQueueFile;
    QLocalServer m_server;
    bool m_bLocked = false;
};
