#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

// The credentials the user gave, for this session only: by origin for servers and by
// address for proxies. It is the one place that holds the passwords, so that one can
// check here that each is wiped when it goes, and that credentials a server or proxy has
// refused are neither kept nor sent again, even when the user gives the same ones once
// more.
class CSessionCredentials final
{
public:
    enum class Party
    {
        Server, // answered 401, kept by the origin of the address
        Proxy,  // answered 407, kept by the proxy's address
    };
    struct CCredentials
    {
        QString user;
        QString password;
        long methods = 0; // the schemes the server offered that we accept
    };

    CSessionCredentials() = default;
    ~CSessionCredentials();
    CSessionCredentials(const CSessionCredentials&) = delete;
    CSessionCredentials& operator=(const CSessionCredentials&) = delete;

    // The credentials to send with the next request to key, or null; remembered as sent
    // with it, so that a demand that comes back anyway marks them as refused. An empty
    // key (no proxy) has none.
    [[nodiscard]] const CCredentials* ForRequest(Party party, const QString& key);
    // The request to key met a demand for credentials and the user is about to be asked:
    // the ones sent with it, if any, were wrong. They are forgotten and held as refused
    // until the answer.
    void Demanded(Party party, const QString& key);
    // The user's answer to that question; given is taken in either way. Keeps it and
    // returns true, unless the user declined (answered false) or repeated the refused
    // credentials. The refused ones are wiped in any case.
    [[nodiscard]] bool TakeAnswer(Party party, const QString& key, bool answered, CCredentials&& given);
    // The navigation ended while the user was asked: nothing is refused any longer.
    void ForgetRefused();
    // Since the last demand: the credentials sent with the request met it, so they are wrong.
    [[nodiscard]] bool HasRefused() const { return m_hasRefused; }

    // "scheme://host:port", the key of a server's credentials.
    [[nodiscard]] static QString OriginOf(const QUrl& url);
    // Overwrite a secret where this object alone holds it, then empty it. A copy shared
    // with another owner is left as it is, since it is still that owner's text.
    static void Wipe(QString& text);
    static void Wipe(QByteArray& bytes);
    static void Wipe(CCredentials& credentials);

private:
    [[nodiscard]] QHash<QString, CCredentials>& Store(Party party);

    QHash<QString, CCredentials> m_server;
    QHash<QString, CCredentials> m_proxy;
    bool m_serverSent = false; // with the last request
    bool m_proxySent = false;
    CCredentials m_refused;
    bool m_hasRefused = false;
};
