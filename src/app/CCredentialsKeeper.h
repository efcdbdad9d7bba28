#pragma once

#include "app/HostCredentials.h"
#include "transport/CCurlBrowser.h"
#include "transport/CSessionCredentials.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class CSystemServices;
struct CCredentialsPrompt;

// Where the browser's credentials come from, in this order: those typed with a server's
// address in this run, those kept in the desktop's keyring, the user's answer to the
// prompt. A password goes from here to the browser and, where the user wants it kept, to
// the keyring; never to the settings, the log or a message. Without a keyring nothing is
// kept, and the user is asked again at the next start.
class CCredentialsKeeper final : public QObject
{
    Q_OBJECT

public:
    // Asks the user (a modal dialog); false when the user refuses.
    using Prompt = std::function<bool(CCredentialsPrompt& prompt)>;

    CCredentialsKeeper(CSystemServices& services, Prompt prompt);
    ~CCredentialsKeeper() override;
    Q_DISABLE_COPY_MOVE(CCredentialsKeeper)

    // Credentials typed with the address of a server (without them now): they answer its
    // next demand for credentials, and the keyring keeps them.
    void Give(const QString& serverAddress, CHostCredentials&& credentials);

    // What the browser asks; the answer may come later.
    [[nodiscard]] CCurlBrowser::CredentialsSource Source();
    void Answer(const CCurlBrowser::CCredentialsQuestion& question,
                const CCurlBrowser::CredentialsAnswer& answer);

    // The keyring's entry of a server's or a proxy's credentials, e.g. "server http://files.example:80".
    [[nodiscard]] static QString EntryOf(bool proxy, const QString& key);
    // How an entry holds a user name and a password.
    [[nodiscard]] static QByteArray Encode(const QString& user, const QString& password);
    [[nodiscard]] static CSessionCredentials::CCredentials Decode(const QByteArray& secret);

private:
    void AnswerFromKeyring(const CCurlBrowser::CCredentialsQuestion& question,
                           const CCurlBrowser::CredentialsAnswer& answer);
    void AskUser(const CCurlBrowser::CCredentialsQuestion& question,
                 const CCurlBrowser::CredentialsAnswer& answer);
    void Keep(const QString& entry, const QString& user, const QString& password);
    void Forget(const QString& entry);

    CSystemServices& m_services;
    Prompt m_prompt;
    QHash<QString, CSessionCredentials::CCredentials> m_typed; // by entry, until they are asked for
    QHash<QString, QString> m_users;                           // by entry: the user name used last
    QSet<QString> m_kept;                                      // entries the keyring holds
};
