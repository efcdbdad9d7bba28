#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;

// One running instance per data folder. Two instances on one queue would each save
// their own version of it, and the one that closed last would win. The first start
// holds the queue file's lock for its whole run and listens on a local socket named
// from the data folder; a later start with the same folder hands its command line
// over through that socket and ends. A later start that asks to wait ("--wait" among its
// arguments) keeps the connection open until the running instance answers with the
// exit status of the run its command line joined.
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

    // The argument that asks to wait for the running instance's answer.
    static constexpr const char* WaitArgument = "--wait";

    Role Claim(const QStringList& arguments, QString& errorText);
    // After Claim handed over with WaitArgument: the running instance's answer, a number
    // 0..255. Empty when it ended without one, or when keepWaiting said to stop. Events
    // are handled meanwhile, so that a quit signal is heard.
    [[nodiscard]] std::optional<int> WaitForAnswer(const std::function<bool()>& keepWaiting);
    // Answers every later start waiting since its hand-over, and lets it go.
    void AnswerWaiting(int answer);
    [[nodiscard]] bool HasWaiting() const { return !m_waiting.isEmpty(); }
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
    void TakeHandOver(QLocalSocket* socket);

    QString m_strDataFolder;
    QString m_strQueueFile;
    QLocalServer m_server;
    bool m_bLocked = false;
    QList<QPointer<QLocalSocket>> m_waiting;        // later starts waiting for an answer
    std::unique_ptr<QLocalSocket> m_handedOverTo;    // this start's, while it waits
};
