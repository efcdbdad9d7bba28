/*
 * Builds a small certificate chain by calling the openssl tool once per step in a given folder.
 * Create runs the steps in a fixed order, as each reads files that earlier ones wrote: curve,
 * authority, server request, signed certificate, hashed folder. Run stops the chain at the first
 * failed call and keeps its output as the error text.
 */
#include "common/CTestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>

bool CTestCertificates::Available()
{
    const QByteArray openssl(QBEX_OPENSSL);
    return !openssl.isEmpty() && !openssl.endsWith("NOTFOUND");
}

bool CTestCertificates::Run(const QStringList& arguments)
{
    QProcess tool;
    tool.setWorkingDirectory(m_strFolder);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(QBEX_OPENSSL), arguments);
    // A tool that cannot be started also ends up here, as does one that runs longer than 60
    // seconds.
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        m_strError = QStringLiteral("openssl %1: %2")
                         .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(tool.readAll()));
        return false;
    }
    return true;
}

bool CTestCertificates::Create(const QString& folder)
{
    // Comes first: CaFolder and the working directory in Run are both derived from it.
    m_strFolder = folder;
    if (!QDir().mkpath(CaFolder()))
        return false;
    QFile extensions(folder + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName = IP:127.0.0.1\n"
                     "basicConstraints = critical, CA:FALSE\n"
                     "keyUsage = critical, digitalSignature, keyEncipherment\n"
                     "extendedKeyUsage = serverAuth\n");
    // Writes out what is buffered; openssl is another process and reads the file from disk.
    extensions.close();
    const QString ec = QStringLiteral("ec:") + folder + QStringLiteral("/curve.pem");
    // Both key requests below take their curve from this file.
    if (!Run({"ecparam", "-name", "prime256v1", "-out", "curve.pem"}))
        return false;
    if (!Run({"req", "-x509", "-newkey", ec, "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
              "-subj", "/CN=qbex test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"}))
        return false;
    if (!Run({"req", "-newkey", ec, "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
              "/CN=127.0.0.1"}))
        return false;
    if (!Run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
              "-out", "server.pem", "-days", "2", "-extfile", "server.ext"}))
        return false;
    // The copy fails if ca.pem is already in the folder, so Create needs a fresh one. Rehash must
    // follow, as it names only the certificates it finds there.
    return QFile::copy(CaFile(), CaFolder() + QStringLiteral("/ca.pem")) && Run({"rehash", CaFolder()});
}
