// The keyring as the program meets it: a secret kept through QtKeychain in a real Secret
// Service (GNOME Keyring on a private session bus) is there at the next start, and gone once
// removed; without a Secret Service the stand-in keeps nothing and says so. Every answer
// comes from the event loop, never from inside the call.
#include "common/CPrivateKeyring.h"
#include "system/CQuietSecretStore.h"
#include "system/CSystemServices.h"

#include <QtTest>

#include <memory>

namespace {

constexpr int AnswerMs = 30000; // the keyring may first have to start

struct CAnswer
{
    bool given = false;
    bool yes = false; // found, or done
    QByteArray secret;
    bool duringTheCall = false;
};

CAnswer Read(ISecretStore& store, const QString& key)
{
    CAnswer answer;
    bool calling = true;
    store.Read(key, [&](bool found, QByteArray secret) { answer = {true, found, secret, calling}; });
    calling = false;
    (void)QTest::qWaitFor([&] { return answer.given; }, AnswerMs); // answer.given tells
    return answer;
}

template <typename Call> CAnswer Change(Call call)
{
    CAnswer answer;
    bool calling = true;
    call([&](bool done) { answer = {true, done, {}, calling}; });
    calling = false;
    (void)QTest::qWaitFor([&] { return answer.given; }, AnswerMs); // answer.given tells
    return answer;
}

// With a zero byte and text beyond ASCII, as a user name, a zero and a password are kept.
constexpr char SecretBytes[] = "anna\0p\xC3\xA4ss w:rd";
const QByteArray Secret(SecretBytes, sizeof SecretBytes - 1);

} // namespace

class tst_SecretStore final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void keyringKeepsASecretUntilItIsRemoved();
    void keyringAnswersNotFoundForAnUnknownKey();
    void standInKeepsNothing();
    void noSessionBusMeansTheStandIn();

private:
    std::unique_ptr<CPrivateKeyring> m_keyring;
};

void tst_SecretStore::initTestCase()
{
    // Before anything asks the session bus: QtKeychain and Qt meet it once per process.
    m_keyring = std::make_unique<CPrivateKeyring>();
}

void tst_SecretStore::keyringKeepsASecretUntilItIsRemoved()
{
    if (!m_keyring->IsUp())
        QSKIP(qPrintable(QLatin1String("no Secret Service to test with: ") + m_keyring->ErrorText()));
    const QString key = QStringLiteral("server http://files.example:80");
    {
        CSystemServices services;
        QVERIFY(CSystemServices::SecretServiceOnSessionBus());
        QVERIFY(services.Secrets().KeepsSecrets());
        const CAnswer written = Change([&](auto done) { services.Secrets().Write(key, Secret, done); });
        QVERIFY(written.given && written.yes);
        QVERIFY(!written.duringTheCall);
    }
    CSystemServices nextStart;
    const CAnswer read = Read(nextStart.Secrets(), key);
    QVERIFY(read.given && read.yes);
    QCOMPARE(read.secret, Secret);
    QVERIFY(!read.duringTheCall);

    const CAnswer removed = Change([&](auto done) { nextStart.Secrets().Remove(key, done); });
    QVERIFY(removed.given && removed.yes);
    const CAnswer again = Read(nextStart.Secrets(), key);
    QVERIFY(again.given && !again.yes);
    QVERIFY(again.secret.isEmpty());
    // Removing what is not there is no failure: the entry is as gone as can be.
    const CAnswer twice = Change([&](auto done) { nextStart.Secrets().Remove(key, done); });
    QVERIFY(twice.given && twice.yes);
}

void tst_SecretStore::keyringAnswersNotFoundForAnUnknownKey()
{
    if (!m_keyring->IsUp())
        QSKIP(qPrintable(QLatin1String("no Secret Service to test with: ") + m_keyring->ErrorText()));
    CSystemServices services;
    const CAnswer read = Read(services.Secrets(), QStringLiteral("server http://never.example:80"));
    QVERIFY(read.given && !read.yes);
}

void tst_SecretStore::standInKeepsNothing()
{
    CQuietSecretStore store;
    QVERIFY(!store.KeepsSecrets());
    const QString key = QStringLiteral("server http://files.example:80");
    const CAnswer written = Change([&](auto done) { store.Write(key, Secret, done); });
    QVERIFY(written.given && !written.yes && !written.duringTheCall);
    const CAnswer read = Read(store, key);
    QVERIFY(read.given && !read.yes && !read.duringTheCall);
    QVERIFY(read.secret.isEmpty());
    const CAnswer removed = Change([&](auto done) { store.Remove(key, done); });
    QVERIFY(removed.given && removed.yes && !removed.duringTheCall);
}

// No session bus (a console, a service, a container): the program does not start one of
// its own, and keeps nothing.
void tst_SecretStore::noSessionBusMeansTheStandIn()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    const bool found = CSystemServices::SecretServiceOnSessionBus();
    CSystemServices services;
    const bool keeps = services.Secrets().KeepsSecrets();
    if (!address.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QVERIFY(!found);
    QVERIFY(!keeps);
}

QTEST_GUILESS_MAIN(tst_SecretStore)
#include "tst_secretstore.moc"
