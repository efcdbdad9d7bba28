// What a desktop sees of the program: the menu entry, the AppStream description and the
// manual page pass their validators, the menu entry offers the program for any file, and
// `cmake --install` puts each of them, the icon in every size, where a desktop looks.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The menu entry, the metainfo file and the icons are all named after this id, and their contents
// refer to it, so the files and this string have to change together.
const QString AppId = QStringLiteral("org.kolv.qbex");

QString Resource(const QString& name)
{
    return QStringLiteral(QBEX_SOURCE_DIR "/resources/") + name;
}

// The value of a key in the [Desktop Entry] group, as written.
QString DesktopValue(const QString& key)
{
    // Takes the first line that starts with the key and an equals sign, so asking for Exec does
    // not find TryExec=. An unreadable file and a missing key both give a null string, which makes
    // the caller's check fail.
    QFile file(Resource(AppId + QLatin1String(".desktop")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    return QString();
}

// Width and height from a PNG file's header.
QSize PngSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // 24 bytes reach just far enough: 8 of signature, 4 of chunk length, the type IHDR at 12, then
    // width at 16 and height at 20. Anything else gives an invalid QSize of -1 by -1, which
    // matches no icon size.
    const QByteArray head = file.read(24);
    if (head.size() < 24 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return {};
    // The numbers are big-endian: the bytes 0, 0, 1, 0 give 1 << 8 = 256. The casts keep a byte
    // above 127 from turning negative where char is signed.
    const auto number = [&](int at) {
        return int(quint8(head[at]) << 24 | quint8(head[at + 1]) << 16 | quint8(head[at + 2]) << 8 |
                   quint8(head[at + 3]));
    };
    return {number(16), number(20)};
}

} // namespace

class tst_DesktopFiles final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validatorAccepts_data();
    void validatorAccepts();
    void menuEntryOffersProgramForAnyFile();
    void installPutsEverythingInPlace();
};

void tst_DesktopFiles::validatorAccepts_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("silent"); // whether any output is a warning

    QTest::newRow("menu entry") << "desktop-file-validate" << QStringList{Resource(AppId + ".desktop")}
                                << true;
    // appstreamcli is judged by its exit code alone, as silent is false here; --no-net keeps it
    // off the network.
    QTest::newRow("AppStream description")
        << "appstreamcli"
        << QStringList{"validate", "--no-net", "--pedantic", Resource(AppId + ".metainfo.xml")} << false;
    // -z drops the formatted page and -ww turns on all warnings, so whatever groff still prints is
    // a complaint.
    QTest::newRow("manual page, groff")
        << "groff" << QStringList{"-man", "-Tutf8", "-ww", "-z", Resource("qbex.1")} << true;
    QTest::newRow("manual page, mandoc") << "mandoc" << QStringList{"-Tlint", Resource("qbex.1")} << true;
}

void tst_DesktopFiles::validatorAccepts()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(bool, silent);

    const QString program = QStandardPaths::findExecutable(tool);
    QVERIFY2(!program.isEmpty(), qPrintable(tool + QLatin1String(" is missing: run scripts/deps.sh")));
    QProcess process;
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(60000));
    const QString output =
        QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    // exitCode() has a meaning only after a normal exit, so exitStatus() is checked first; a tool
    // that crashed fails here too.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, qPrintable(output));
    if (silent)
        QVERIFY2(output.isEmpty(), qPrintable(output));
}

void tst_DesktopFiles::menuEntryOffersProgramForAnyFile()
{
    // Files chosen in a file manager arrive as paths, all in one start.
    QCOMPARE(DesktopValue(QStringLiteral("Exec")), QStringLiteral("qbex %F"));
    QCOMPARE(DesktopValue(QStringLiteral("TryExec")), QStringLiteral("qbex"));
    // Every file's type derives from application/octet-stream.
    QVERIFY(DesktopValue(QStringLiteral("MimeType"))
                .split(u';')
                .contains(QStringLiteral("application/octet-stream")));
    QCOMPARE(DesktopValue(QStringLiteral("Icon")), AppId);

    QFile metainfo(Resource(AppId + QLatin1String(".metainfo.xml")));
    QVERIFY(metainfo.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(metainfo.readAll());
    QVERIFY(xml.contains(QLatin1String("<id>") + AppId + QLatin1String("</id>")));
    QVERIFY(
        xml.contains(QLatin1String("<launchable type=\"desktop-id\">") + AppId + QLatin1String(".desktop<")));
    QVERIFY(xml.contains(QLatin1String("<binary>qbex</binary>")));
}

void tst_DesktopFiles::installPutsEverythingInPlace()
{
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    // Runs the install step of an existing build tree. --install builds nothing, so the program
    // must have been built before this test runs.
    install.start(QStringLiteral(QBEX_CMAKE), {QStringLiteral("--install"), QStringLiteral(QBEX_BINARY_DIR),
                                               QStringLiteral("--prefix"), prefix.path()});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());

    const QDir root(prefix.path());
    QStringList installed;
    for (QDirIterator it(prefix.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        installed << root.relativeFilePath(it.next());
    installed.sort();
    QStringList expected{QStringLiteral("bin/qbex"),
                         QStringLiteral("share/applications/org.kolv.qbex.desktop"),
                         QStringLiteral("share/icons/hicolor/scalable/apps/org.kolv.qbex.svg"),
                         QStringLiteral("share/man/man1/qbex.1.gz"),
                         QStringLiteral("share/metainfo/org.kolv.qbex.metainfo.xml"),
                         QStringLiteral("share/bash-completion/completions/qbex"),
                         QStringLiteral("share/zsh/site-functions/_qbex"),
                         // The help the program opens when no server is at hand.
                         QStringLiteral("share/qbex/qbex_help.html")};
    const int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
    // arg() replaces both %1 at once, so 16 gives 16x16.
    for (const int size : sizes)
        expected << QStringLiteral("share/icons/hicolor/%1x%1/apps/org.kolv.qbex.png").arg(size);
    expected.sort();
    // The lists must match exactly: a file that is installed but not named above fails the test
    // just like a missing one. Both are sorted because the iterator returns files in no fixed
    // order.
    QCOMPARE(installed, expected);

    for (const int size : sizes) {
        const QString png =
            root.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/org.kolv.qbex.png").arg(size));
        // The folder name is a promise to the icon theme, so the image itself must have that size.
        QCOMPARE(PngSize(png), QSize(size, size));
    }
    QFile man(root.filePath(QStringLiteral("share/man/man1/qbex.1.gz")));
    QVERIFY(man.open(QIODevice::ReadOnly));
    QVERIFY(man.read(2) == "\x1f\x8b"); // gzip
}

// The PNG sizes are read by hand above, so no GUI application object is needed.
QTEST_GUILESS_MAIN(tst_DesktopFiles)
#include "tst_desktopfiles.moc"
