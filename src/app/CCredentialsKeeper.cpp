/*
 * Answers a browser's demands for a user name and password. The callback from Source leads to
 * Answer, which picks one of three ways: credentials left by Give, the keyring, or the prompt. The
 * typed credentials, the last user names and the record of kept entries are all keyed by the
 * string EntryOf builds, so a question finds only what was stored for the same proxy or server
 * key. A question marked as refused skips the keyring.
 */
#include "app/CCredentialsKeeper.h"

#include "app/HostAddress.h"
#include "app/IAppUi.h"
#include "system/CSystemServices.h"

#include <QPointer>
#include <QUrl>

#include <utility>

using CCredentials = CSessionCredentials::CCredentials;

CCredentialsKeeper::CCredentialsKeeper(CSystemServices& services, Prompt prompt)
    : m_services(services), m_prompt(std::move(prompt))
{
}

CCredentialsKeeper::~CCredentialsKeeper()
{
    // Credentials that no question ever took are still held here.
    for (CCredentials& credentials : m_typed)
        CSessionCredentials::Wipe(credentials);
}

void CCredentialsKeeper::Give(const QString& serverAddress, CHostCredentials&& credentials)
{
    QString base = serverAddress;
    if (credentials.IsEmpty() || !NormaliseHostAddress(base)) {
        CSessionCredentials::Wipe(credentials.password);
        return;
    }
    // The key has to equal the one Answer builds from a server's question, hence the origin alone,
    // without any path.
    const QString entry = EntryOf(false, CSessionCredentials::OriginOf(QUrl(base)));
    m_users.insert(entry, credentials.user);
    // Has to come before the moves below, which take the user name and password out of
    // credentials.
    if (m_services.Secrets().KeepsSecrets())
        Keep(entry, credentials.user, credentials.password);
    // A second Give for the same server replaces the first, whose credentials are wiped before
    // being overwritten.
    CCredentials& typed = m_typed[entry];
    CSessionCredentials::Wipe(typed);
    typed.user = std::move(credentials.user);
    typed.password = std::move(credentials.password);
}

CCurlBrowser::CredentialsSource CCredentialsKeeper::Source()
{
    // The browser may call this after the keeper is gone; it then still gets an answer, a refusal.
    const QPointer<CCredentialsKeeper> alive(this);
    return
        [alive](const CCurlBrowser::CCredentialsQuestion& question, CCurlBrowser::CredentialsAnswer answer) {
            if (alive)
                alive->Answer(question, answer);
            else
                answer(false, {});
        };
}

void CCredentialsKeeper::Answer(const CCurlBrowser::CCredentialsQuestion& question,
                                const CCurlBrowser::CredentialsAnswer& answer)
{
    const QString entry = EntryOf(question.proxy, question.key);
    if (const auto typed = m_typed.find(entry); typed != m_typed.end()) {
        // Typed credentials serve once. If the server rejects them, the next question finds none
        // here and, being marked refused, goes to the user.
        CCredentials given = std::move(*typed);
        m_typed.erase(typed);
        answer(true, std::move(given));
    } else if (!question.refused) {
        AnswerFromKeyring(question, answer);
    } else {
        // What was sent is wrong, whether it came from the keyring or not: only the user knows better.
        AskUser(question, answer);
    }
}

void CCredentialsKeeper::AnswerFromKeyring(const CCurlBrowser::CCredentialsQuestion& question,
                                           const CCurlBrowser::CredentialsAnswer& answer)
{
    const QString entry = EntryOf(question.proxy, question.key);
    const QPointer<CCredentialsKeeper> alive(this);
    m_services.Secrets().Read(entry, [alive, entry, question, answer](bool found, QByteArray secret) {
        if (!alive)
            return; // the program is closing, and its browser with it
        if (!found) {
            // Not from inside the keyring's report: the question is a modal dialog.
            QMetaObject::invokeMethod(
                alive, [alive, question, answer] { alive->AskUser(question, answer); }, Qt::QueuedConnection);
            return;
        }
        CCredentials kept = Decode(secret);
        CSessionCredentials::Wipe(secret);
        // Lets a later AskUser preset the remember choice and know that there is an entry to
        // forget.
        alive->m_kept.insert(entry);
        alive->m_users.insert(entry, kept.user);
        answer(true, std::move(kept));
    });
}

void CCredentialsKeeper::AskUser(const CCurlBrowser::CCredentialsQuestion& question,
                                 const CCurlBrowser::CredentialsAnswer& answer)
{
    const QString entry = EntryOf(question.proxy, question.key);
    CCredentialsPrompt prompt;
    prompt.host = question.host;
    prompt.realm = question.realm;
    prompt.user = m_users.value(entry);
    prompt.canRemember = m_services.Secrets().KeepsSecrets();
    prompt.remember = prompt.canRemember && m_kept.contains(entry);
    // A refused prompt leaves the keyring entry and the remembered user name as they were.
    if (!m_prompt(prompt)) {
        CSessionCredentials::Wipe(prompt.password);
        answer(false, {});
        return;
    }
    m_users.insert(entry, prompt.user);
    if (prompt.canRemember && prompt.remember)
        Keep(entry, prompt.user, prompt.password);
    else if (m_kept.contains(entry))
        Forget(entry); // the user no longer wants them kept, or they were wrong
    answer(true, {std::move(prompt.user), std::move(prompt.password)});
}

void CCredentialsKeeper::Keep(const QString& entry, const QString& user, const QString& password)
{
    QByteArray secret = Encode(user, password);
    m_services.Secrets().Write(entry, secret);
    CSessionCredentials::Wipe(secret);
    m_kept.insert(entry);
}

void CCredentialsKeeper::Forget(const QString& entry)
{
    m_services.Secrets().Remove(entry);
    m_kept.remove(entry);
}

// The prefix keeps a proxy and a server with the same key in separate entries.
QString CCredentialsKeeper::EntryOf(bool proxy, const QString& key)
{
    return (proxy ? QStringLiteral("proxy ") : QStringLiteral("server ")) + key;
}

// The user name, a zero byte, the password, in UTF-8: a user name holds no zero.
QByteArray CCredentialsKeeper::Encode(const QString& user, const QString& password)
{
    QByteArray userBytes = user.toUtf8();
    QByteArray passwordBytes = password.toUtf8();
    QByteArray secret;
    // Room for everything at once: "ann" and "pw" take 3 + 1 + 2 = 6 bytes. Growing during the
    // appends could leave an unwiped copy in freed memory.
    secret.reserve(userBytes.size() + 1 + passwordBytes.size());
    secret.append(userBytes).append('\0').append(passwordBytes);
    CSessionCredentials::Wipe(userBytes);
    CSessionCredentials::Wipe(passwordBytes);
    return secret;
}

// Splits at the first zero, so any later one stays in the password. Without a zero the whole
// secret is the password and the user name is empty.
CCredentials CCredentialsKeeper::Decode(const QByteArray& secret)
{
    const qsizetype zero = secret.indexOf('\0');
    if (zero < 0)
        return {QString(), QString::fromUtf8(secret)};
    return {QString::fromUtf8(secret.left(zero)), QString::fromUtf8(secret.mid(zero + 1))};
}
