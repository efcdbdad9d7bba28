// A user name and password typed with a server's address are taken out of it, whatever
// the password holds, and an address without them is left exactly as typed.
#include "app/HostCredentials.h"

#include <QtTest>

class tst_HostCredentials final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void takesUserAndPasswordOutOfTheAddress_data();
    void takesUserAndPasswordOutOfTheAddress();
};

void tst_HostCredentials::takesUserAndPasswordOutOfTheAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("user"); // null: none
    QTest::addColumn<QString>("password");

    const QString none;
    QTest::newRow("user and password") << "http://anna:s3cret@files.example"
                                       << "http://files.example"
                                       << "anna"
                                       << "s3cret";
    QTest::newRow("https, port and path") << "https://anna:s3cret@files.example:8443/intranet/x"
                                          << "https://files.example:8443/intranet/x"
                                          << "anna"
                                          << "s3cret";
    QTest::newRow("without a scheme") << "anna:s3cret@files.example"
                                      << "files.example"
                                      << "anna"
                                      << "s3cret";
    QTest::newRow("without a scheme, with a port") << "anna:s3cret@files.example:8080"
                                                   << "files.example:8080"
                                                   << "anna"
                                                   << "s3cret";
    QTest::newRow("user only") << "http://anna@files.example"
                               << "http://files.example"
                               << "anna"
                               << "";
    QTest::newRow("empty password") << "http://anna:@files.example"
                                    << "http://files.example"
                                    << "anna"
                                    << "";
    QTest::newRow("@ in the password as typed") << "http://anna:p@ss@files.example"
                                                << "http://files.example"
                                                << "anna"
                                                << "p@ss";
    QTest::newRow("/ in the password as typed") << "http://anna:pa/ss@files.example/x"
                                                << "http://files.example/x"
                                                << "anna"
                                                << "pa/ss";
    QTest::newRow(": in the password") << "http://anna:a:b@files.example"
                                       << "http://files.example"
                                       << "anna"
                                       << "a:b";
    QTest::newRow("percent-encoded") << "http://qbex%20user:p%40ss%2Fw@files.example"
                                     << "http://files.example"
                                     << "qbex user"
                                     << "p@ss/w";
    QTest::newRow("not UTF-8 escapes stay") << "http://anna:100%@files.example"
                                            << "http://files.example"
                                            << "anna"
                                            << "100%";
    QTest::newRow("IPv4 address") << "http://anna:s3cret@127.0.0.1:8080"
                                  << "http://127.0.0.1:8080"
                                  << "anna"
                                  << "s3cret";

    QTest::newRow("none") << "http://files.example"
                          << "http://files.example" << none << none;
    QTest::newRow("none, with a port") << "files.example:8080"
                                       << "files.example:8080" << none << none;
    QTest::newRow("@ in the path only") << "http://files.example/a@b"
                                        << "http://files.example/a@b" << none << none;
    QTest::newRow("@ in the path after a port") << "http://files.example:8080/a@b"
                                                << "http://files.example:8080/a@b" << none << none;
    QTest::newRow("@ in the query") << "http://files.example?to=a@b"
                                    << "http://files.example?to=a@b" << none << none;
    QTest::newRow("empty") << ""
                           << "" << none << none;
    QTest::newRow("scheme only") << "http://"
                                 << "http://" << none << none;
}

void tst_HostCredentials::takesUserAndPasswordOutOfTheAddress()
{
    QFETCH(QString, typed);
    QFETCH(QString, address);
    QFETCH(QString, user);
    QFETCH(QString, password);

    QString text = typed;
    const CHostCredentials taken = TakeHostCredentials(text);
    QCOMPARE(text, address);
    QCOMPARE(taken.IsEmpty(), user.isNull());
    if (!user.isNull()) {
        QCOMPARE(taken.user, user);
        QCOMPARE(taken.password, password);
    }
}

QTEST_GUILESS_MAIN(tst_HostCredentials)
#include "tst_hostcredentials.moc"
