// What a run without a window left, as the window shows it afterwards over the same data
// folder: the file it uploaded, the one that failed with its reason, and the one a signal
// paused in the middle, at the byte where it stopped.
#include "common/CReferenceServer.h"
#include "ui/CMainWindowFixture.h"

#include <QProcess>
#include <QTest>
#include <QTreeView>

#include <csignal>

namespace {

constexpr int kEndMs = 60000;

QProcessEnvironment NoDisplay(const CTestHome& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("HOME"), home.Path());
    return env;
}

} // namespace

class TestWindowAfterScript : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowShowsWhatTheScriptDid();
};

void TestWindowAfterScript::windowShowsWhatTheScriptDid()
{
    CReferenceServer server;
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CMainWindowFixture f;
    const QString done = f.home.WriteFile(QStringLiteral("files/done.bin"), QByteArray(1000, 'd'));
    const QString gone = f.home.WriteFile(QStringLiteral("files/gone.bin"), QByteArray(10, 'g'));
    const QString paused = f.home.WriteFile(QStringLiteral("files/paused.bin"), QByteArray(2000000, 'p'));
    f.app->AddFiles({done, gone, paused});
    QVERIFY(f.app->Queue().SaveQueue());
    QVERIFY(QFile::remove(gone));

    QProcess script;
    script.setProcessEnvironment(NoDisplay(f.home));
    script.start(QStringLiteral(QBEX_BINARY),
                 {QStringLiteral("--no-window"), QStringLiteral("--json"), QStringLiteral("--limit-rate"),
                  QStringLiteral("200K"), QStringLiteral("--server"), server.BaseUrl()});
    QVERIFY(script.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += script.readAllStandardOutput()).contains("\"name\":\"paused.bin\",\"offset\""), kEndMs);
    QTest::qWait(1500);
    ::kill(pid_t(script.processId()), SIGTERM);
    QVERIFY(script.waitForFinished(kEndMs));
    QCOMPARE(script.exitCode(), 128 + SIGTERM);

    QVERIFY(f.app->Queue().LoadQueue());
    QTreeView* list = f.List();
    const QAbstractItemModel* model = list->model();
    QCOMPARE(model->rowCount(), 3);
    const auto text = [model](int row, int column) { return model->index(row, column).data().toString(); };
    QCOMPARE(text(0, 2), QStringLiteral("100%"));
    QCOMPARE(text(1, 2), QStringLiteral("0%"));
    QVERIFY2(!text(1, 4).isEmpty(), "the failed file says why");
    // The column names the file rather than its path, which has a column of its own.
    QCOMPARE(text(1, 4), QString(f.File(1)->m_strInfo).replace(f.File(1)->m_strPath, f.File(1)->m_strName));
    const int percent = text(2, 2).chopped(1).toInt();
    QVERIFY2(percent > 0 && percent < 100, qPrintable(text(2, 2)));
    QCOMPARE(f.File(0)->m_nState, qint32(stateComplete));
    // The queue file keeps no failed state: the next run tries the file again.
    QCOMPARE(f.File(1)->m_nState, qint32(stateNew));
    QCOMPARE(f.File(2)->m_nState, qint32(statePartial));
}

QTEST_MAIN(TestWindowAfterScript)
#include "tst_windowafterscript.moc"
