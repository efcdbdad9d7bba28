/*
 * Follows a request through three steps: ForRequest notes whether credentials went with it,
 * Demanded uses that note to move them from the store to m_refused, and TakeAnswer compares the
 * user's new ones with them. The calls must come in this order, with the same party and key.
 */
#include "transport/CSessionCredentials.h"

#include <QChar>

#include <utility>

CSessionCredentials::~CSessionCredentials()
{
    // Pointers, because a list of the hashes themselves would hold copies and the members would
    // keep their text.
    for (QHash<QString, CCredentials>* store : {&m_server, &m_proxy}) {
        for (CCredentials& credentials : *store)
            Wipe(credentials);
    }
    Wipe(m_refused);
}

const CSessionCredentials::CCredentials* CSessionCredentials::ForRequest(Party party, const QString& key)
{
    const QHash<QString, CCredentials>& store = Store(party);
    const auto found = key.isEmpty() ? store.cend() : store.constFind(key);
    const bool sent = found != store.cend();
    (party == Party::Proxy ? m_proxySent : m_serverSent) = sent;
    // The pointer leads into the hash, so it must not be used after Demanded or TakeAnswer has
    // changed the store.
    return sent ? &*found : nullptr;
}

void CSessionCredentials::Demanded(Party party, const QString& key)
{
    // Credentials that were sent and still met this answer are wrong: forget them, and
    // do not send them again even when the user gives them once more.
    m_hasRefused = party == Party::Proxy ? m_proxySent : m_serverSent;
    if (m_hasRefused)
        m_refused = Store(party).take(key);
}

bool CSessionCredentials::TakeAnswer(Party party, const QString& key, bool answered, CCredentials&& given)
{
    // Compared before ForgetRefused empties m_refused. The methods do not count: the same user and
    // password are a repetition even if the server now offers other schemes.
    const bool again = m_hasRefused && given.user == m_refused.user && given.password == m_refused.password;
    ForgetRefused();
    if (!answered || again) {
        Wipe(given);
        return false;
    }
    Store(party).insert(key, std::move(given));
    return true;
}

void CSessionCredentials::ForgetRefused()
{
    Wipe(m_refused);
    m_hasRefused = false;
}

QString CSessionCredentials::OriginOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

void CSessionCredentials::Wipe(QString& text)
{
    // Filling a shared text would first detach it and overwrite only the new copy, leaving the
    // shared characters as they were.
    if (text.isDetached())
        text.fill(QChar(u'\0'));
    text.clear();
}

void CSessionCredentials::Wipe(QByteArray& bytes)
{
    if (bytes.isDetached())
        bytes.fill('\0');
    bytes.clear();
}

void CSessionCredentials::Wipe(CCredentials& credentials)
{
    Wipe(credentials.user);
    Wipe(credentials.password);
}

QHash<QString, CSessionCredentials::CCredentials>& CSessionCredentials::Store(Party party)
{
    return party == Party::Proxy ? m_proxy : m_server;
}
