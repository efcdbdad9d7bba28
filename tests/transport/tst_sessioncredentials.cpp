// The session's credentials: kept by server origin and by proxy, each side apart; ones
// that were sent and still met a demand are forgotten and, given once more in answer to
// the same question, refused rather than sent again; and wiping a secret never touches a
// copy that another owner still reads.
#include "transport/CSessionCredentials.h"

#include <QtTest>

using Party = CSessionCredentials::Party;
Q_DECLARE_METATYPE(CSessionCredentials::Party)

namespace {

const QString kServer = QStringLiteral("http://intranet.example/upload/handle.php");
const QString kProxy = QStringLiteral("http://proxy.example:3128");

// "user|password" as credentials; the notation of the tables below.
CSessionCredentials::CCredentials Credentials(const QString& notation)
{
    return {notation.section(QLatin1Char('|'), 0, 0), notation.section(QLatin1Char('|'), 1), 1};
}

QString Notation(const CSessionCredentials::CCredentials* credentials)
{
    return credentials ? credentials->user + QLatin1Char('|') + credentials->password : QString();
}

QString KeyOf(Party party, const QString& address)
{
    return party == Party::Server ? CSessionCredentials::OriginOf(QUrl(address)) : address;
}

} // namespace

class TestSessionCredentials final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A request went out with the kept credentials (or none), met a demand, and the user
    // answered; then the next request goes out.
    void answerIsKeptUnlessItRepeatsTheRefused_data()
    {
        QTest::addColumn<Party>("party");
        QTest::addColumn<QString>("kept");   // sent with the request; "": none
        QTest::addColumn<QString>("answer"); // null: the user declined
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("sentNext"); // "": none

        for (const Party party : {Party::Server, Party::Proxy}) {
            const char* side = party == Party::Server ? "server" : "proxy";
            QTest::addRow("%s: first answer", side) << party << QString() << "u|right" << true << "u|right";
            QTest::addRow("%s: declined", side) << party << QString() << QString() << false << QString();
            QTest::addRow("%s: other password after a refused one", side) << party << "u|wrong"
                                                                          << "u|right" << true << "u|right";
            QTest::addRow("%s: other user after a refused one", side) << party << "u|word"
                                                                      << "v|word" << true << "v|word";
            QTest::addRow("%s: refused ones given again", side) << party << "u|wrong"
                                                                << "u|wrong" << false << QString();
            QTest::addRow("%s: declined after a refusal", side)
                << party << "u|wrong" << QString() << false << QString();
        }
    }

    void answerIsKeptUnlessItRepeatsTheRefused()
    {
        QFETCH(Party, party);
        QFETCH(QString, kept);
        QFETCH(QString, answer);
        QFETCH(bool, taken);
        QFETCH(QString, sentNext);

        const QString key = KeyOf(party, party == Party::Server ? kServer : kProxy);
        CSessionCredentials credentials;
        if (!kept.isEmpty())
            QVERIFY(credentials.TakeAnswer(party, key, true, Credentials(kept)));
        QCOMPARE(Notation(credentials.ForRequest(party, key)), kept);
        credentials.Demanded(party, key);
        QCOMPARE(credentials.ForRequest(party, key), nullptr);
        QCOMPARE(credentials.TakeAnswer(party, key, !answer.isNull(), Credentials(answer)), taken);
        QCOMPARE(Notation(credentials.ForRequest(party, key)), sentNext);
    }

    // Credentials that went with no request were not refused by the demand: the same ones
    // given in answer are sent.
    void demandForKeptButUnsentCredentialsRefusesNothing()
    {
        CSessionCredentials credentials;
        const QString key = KeyOf(Party::Server, kServer);
        QVERIFY(credentials.TakeAnswer(Party::Server, key, true, Credentials("u|word")));
        QCOMPARE(credentials.ForRequest(Party::Server, KeyOf(Party::Server, "http://other.example/")),
                 nullptr);
        credentials.Demanded(Party::Server, key);
        QCOMPARE(Notation(credentials.ForRequest(Party::Server, key)), QStringLiteral("u|word"));
        QVERIFY(credentials.TakeAnswer(Party::Server, key, true, Credentials("u|word")));
    }

    // A refusal holds for the question it came with; a navigation that ended meanwhile
    // takes it along.
    void refusalEndsWithTheNavigation()
    {
        CSessionCredentials credentials;
        const QString key = KeyOf(Party::Server, kServer);
        QVERIFY(credentials.TakeAnswer(Party::Server, key, true, Credentials("u|wrong")));
        QVERIFY(credentials.ForRequest(Party::Server, key));
        credentials.Demanded(Party::Server, key);
        credentials.ForgetRefused();
        QVERIFY(credentials.TakeAnswer(Party::Server, key, true, Credentials("u|wrong")));
    }

    // A demand of one side says nothing about the other side's credentials.
    void demandOfOneSideLeavesTheOtherSidesCredentials_data()
    {
        QTest::addColumn<Party>("demanding");

        QTest::newRow("server demands") << Party::Server;
        QTest::newRow("proxy demands") << Party::Proxy;
    }

    void demandOfOneSideLeavesTheOtherSidesCredentials()
    {
        QFETCH(Party, demanding);

        CSessionCredentials credentials;
        const QString server = KeyOf(Party::Server, kServer);
        QVERIFY(credentials.TakeAnswer(Party::Server, server, true, Credentials("s|server word")));
        QVERIFY(credentials.TakeAnswer(Party::Proxy, kProxy, true, Credentials("p|proxy word")));
        QVERIFY(credentials.ForRequest(Party::Server, server));
        QVERIFY(credentials.ForRequest(Party::Proxy, kProxy));
        credentials.Demanded(demanding, demanding == Party::Server ? server : kProxy);
        QCOMPARE(credentials.ForRequest(Party::Server, server) == nullptr, demanding == Party::Server);
        QCOMPARE(credentials.ForRequest(Party::Proxy, kProxy) == nullptr, demanding == Party::Proxy);
    }

    // Server credentials serve every address of their origin: scheme, host and port.
    void serverCredentialsServeTheirOrigin_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("sent");

        const QString base = QStringLiteral("http://intranet.example/upload/handle.php");
        QTest::newRow("same address") << base << base << true;
        QTest::newRow("other path and query") << base << "http://intranet.example/other?x=1" << true;
        QTest::newRow("port written out") << base << "http://intranet.example:80/" << true;
        QTest::newRow("host in capitals") << base << "http://INTRANET.example/" << true;
        QTest::newRow("https's own port") << "https://intranet.example/"
                                          << "https://intranet.example:443/x" << true;
        QTest::newRow("other port") << base << "http://intranet.example:8080/" << false;
        QTest::newRow("https instead of http") << base << "https://intranet.example/" << false;
        QTest::newRow("http on https's port") << "https://intranet.example/"
                                              << "http://intranet.example:443/" << false;
        QTest::newRow("other host") << base << "http://intranet2.example/" << false;
    }

    void serverCredentialsServeTheirOrigin()
    {
        QFETCH(QString, given);
        QFETCH(QString, asked);
        QFETCH(bool, sent);

        CSessionCredentials credentials;
        QVERIFY(credentials.TakeAnswer(Party::Server, CSessionCredentials::OriginOf(QUrl(given)), true,
                                       Credentials("u|word")));
        QCOMPARE(credentials.ForRequest(Party::Server, CSessionCredentials::OriginOf(QUrl(asked))) != nullptr,
                 sent);
        // The other side's store is another one.
        QCOMPARE(credentials.ForRequest(Party::Proxy, CSessionCredentials::OriginOf(QUrl(given))), nullptr);
    }

    void noProxyHasNoCredentials()
    {
        CSessionCredentials credentials;
        QVERIFY(credentials.TakeAnswer(Party::Proxy, kProxy, true, Credentials("p|word")));
        QCOMPARE(credentials.ForRequest(Party::Proxy, QString()), nullptr);
    }

    // Wiping overwrites a secret only where the wiper alone holds it: a copy shared with
    // another owner, or text over memory the string does not own, stays as it is.
    void wipeEmptiesTheSecretAndLeavesOtherOwnersAlone_data()
    {
        QTest::addColumn<QString>("how"); // "alone", "shared" or "raw"

        QTest::newRow("held alone") << QStringLiteral("alone");
        QTest::newRow("shared with another owner") << QStringLiteral("shared");
        QTest::newRow("over memory it does not own") << QStringLiteral("raw");
    }

    void wipeEmptiesTheSecretAndLeavesOtherOwnersAlone()
    {
        QFETCH(QString, how);

        static const QChar rawText[] = {u's', u'3', u'c', u'r', u'e', u't'};
        static const char rawBytes[] = "s3cret";
        const bool raw = how == QLatin1String("raw");
        // Made at run time, so that each is a block of its own and not a literal's.
        const QString otherText = raw ? QString() : QString::fromLatin1(rawBytes);
        const QByteArray otherBytes = raw ? QByteArray() : QByteArray(rawBytes);
        QString text = raw ? QString::fromRawData(rawText, 6) : otherText;
        QByteArray bytes = raw ? QByteArray::fromRawData(rawBytes, 6) : otherBytes;
        if (how == QLatin1String("alone")) {
            text.detach();
            bytes.detach();
        }

        CSessionCredentials::Wipe(text);
        CSessionCredentials::Wipe(bytes);
        QVERIFY(text.isEmpty());
        QVERIFY(bytes.isEmpty());
        QCOMPARE(QString(rawText, 6), QStringLiteral("s3cret"));
        QCOMPARE(QByteArray(rawBytes), QByteArray("s3cret"));
        if (!raw) {
            QCOMPARE(otherText, QStringLiteral("s3cret"));
            QCOMPARE(otherBytes, QByteArray("s3cret"));
        }
    }
};

QTEST_GUILESS_MAIN(TestSessionCredentials)
#include "tst_sessioncredentials.moc"
