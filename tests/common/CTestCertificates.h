#pragma once

#include <QString>

// A certificate authority made for one test run with the openssl tool, and a server
// certificate it signed for 127.0.0.1 (as its IP address, not a name).
class CTestCertificates final
{
public:
    // Makes everything in folder; false (with the tool's words in Error()) when it failed.
    bool Create(const QString& folder);

    [[nodiscard]] QString CaFile() const { return m_strFolder + QStringLiteral("/ca.pem"); }
    // A folder holding only the authority, under its hash name as OpenSSL looks it up.
    [[nodiscard]] QString CaFolder() const { return m_strFolder + QStringLiteral("/ca-folder"); }
    [[nodiscard]] QString ServerCertificate() const { return m_strFolder + QStringLiteral("/server.pem"); }
    [[nodiscard]] QString ServerKey() const { return m_strFolder + QStringLiteral("/server.key"); }
    [[nodiscard]] const QString& Error() const { return m_strError; }

    // Whether openssl was found when the tests were configured.
    [[nodiscard]] static bool Available();

private:
    bool Run(const QStringList& arguments);

    QString m_strFolder;
    QString m_strError;
};
