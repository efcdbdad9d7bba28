// A server behind HTTP Basic authentication, reached with the user name and password typed
// into its address (http://user:password@host): the upload works, and afterwards the
// password is in none of the places a user sees or the program writes. What is kept of it
// lives in the desktop's keyring (a private GNOME Keyring here), or the user is asked again
// at the next start; the question for credentials offers to keep them the same way.
#include "app/CQbexApp.h"
#include "common/CPrivateKeyring.h"
#include "common/CReferenceServer.h"
#include "common/CTestHome.h"
#include "common/CTestUi.h"
#include "config/CConfigData.h"
#include "queue/CUploadQueue.h"
#include "ui/CQbexDlg.h"
#include "ui/IDesktopNotifier.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString User = QStringLiteral("qbex");
const QString Password = QStringLiteral("s3cretWord71");
constexpr int RunMs = 60000; // a loaded machine; a run that hangs fails anyway

class CRecordingNotifier final : public IDesktopNotifier
{
public:
    explicit CRecordingNotifier(QStringList& notes) : m_notes(notes) {}
    void Notify(const QString& summary, const QString& body) override { m_notes << summary + u'\n' + body; }
    void ShowProgress(bool, double) override {}

private:
    QStringList& m_notes;
};

// The real window in the application's modal run, the recording substitute for the rest.
class CRealWindowUi final : public IAppUi
{
public:
    explicit CRealWindowUi(CTestUi& recorder) : m_recorder(recorder) {}

    [[nodiscard]] std::unique_ptr<IMainWindow> CreateMainWindow(CQbexApp& app) override
    {
        auto window = std::make_unique<CQbexDlg>(app);
        CQbexDlg* shown = window.get();
        QTimer::singleShot(0, shown, [this, shown] { m_onRunning(*shown); });
        return window;
    }
    MessageResult MessageBox(const QString& text, MessageIcon icon, MessageButtons buttons) override
    {
        return m_recorder.MessageBox(text, icon, buttons);
    }
    bool RunSettingsDialog(CSettingsFlags& flags) override { return m_recorder.RunSettingsDialog(flags); }
    void RunAboutDialog() override { m_recorder.RunAboutDialog(); }
    bool OpenUrl(const QString& url) override { return m_recorder.OpenUrl(url); }
    bool AskCredentials(CCredentialsPrompt& prompt) override { return m_recorder.AskCredentials(prompt); }
    void EndModalDialogs() override { m_recorder.EndModalDialogs(); }

    std::function<void(CQbexDlg&)> m_onRunning;

private:
    CTestUi& m_recorder;
};

CReferenceServer::Options BehindBasicAuthentication()
{
    CReferenceServer::Options options;
    options.iniSettings = {
        QStringLiteral("auto_prepend_file=" QBEX_SOURCE_DIR "/tests/server/basic_auth_required.php")};
    options.environment = {QStringLiteral("QBEX_TEST_BASIC_USER=") + User,
                           QStringLiteral("QBEX_TEST_BASIC_PASSWORD=") + Password};
    return options;
}

QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What the window shows a user now: its title, the host box and its entries, and every tooltip.
QString WhatTheWindowShows(const CQbexDlg& window, QMap<QString, QString>& places)
{
    const auto* hostBox = window.findChild<QComboBox*>(QStringLiteral("hostBox"));
    places[QStringLiteral("window title")] += window.windowTitle() + u'\n';
    QString host = hostBox->currentText() + u'\n';
    for (int i = 0; i < hostBox->count(); ++i)
        host += hostBox->itemText(i) + u'\n';
    places[QStringLiteral("host box")] += host;
    QString tips;
    for (const QWidget* widget : window.findChildren<QWidget*>())
        tips += widget->toolTip() + u'\n';
    places[QStringLiteral("tooltips")] += tips;
    return hostBox->currentText();
}

// "http://user:password@host:port"
QString WithCredentials(QString address)
{
    return address.insert(address.indexOf(QLatin1String("//")) + 2, User + u':' + Password + u'@');
}

// The user's answer to the question for credentials.
void Answer(CTestUi& ui, bool remember)
{
    ui.m_giveCredentials = true;
    ui.m_user = User;
    ui.m_password = Password;
    ui.m_remember = remember;
}

bool WaitUntilTheRunEnds(const CQbexApp& app, const std::function<bool()>& until)
{
    return QTest::qWaitFor([&] { return until() && !app.IsUploading(); }, RunMs);
}

} // namespace

class tst_PasswordInAddress final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void typedCredentialsUploadAndLeaveTheAddress();
    void passwordAppearsNowhere_data();
    void passwordAppearsNowhere();
    void typedPasswordIsKeptInTheKeyringOrAskedAgain();
    void settingsWithAPasswordLoseItAtTheNextStart();
    void rememberInTheQuestionKeepsThePassword_data();
    void rememberInTheQuestionKeepsThePassword();

private:
    // An upload of one new file in a new application object on home, as a next start of the
    // program makes it; false when the file did not arrive.
    static bool UploadOnce(const CReferenceServer& server, const CTestHome& home, CTestUi& ui,
                           const QString& name);
    void RunTheWindowScenario();

    std::unique_ptr<CPrivateKeyring> m_keyring;
    std::unique_ptr<CReferenceServer> m_server;
    std::unique_ptr<CTestHome> m_home; // of the window's run, for the next start
    QMap<QString, QString> m_places;   // where a password could be seen or kept, by name
    QString m_hostAfterCheck;
    int m_credentialQuestions = -1;
    bool m_firstUploadArrived = false;
};

void tst_PasswordInAddress::initTestCase()
{
    // Before anything asks the session bus: the program and QtKeychain meet it once.
    m_keyring = std::make_unique<CPrivateKeyring>();
    if (!m_keyring->IsUp())
        qInfo("No Secret Service for this test (%s): the stand-in keeps nothing.",
              qPrintable(m_keyring->ErrorText()));
    m_server = std::make_unique<CReferenceServer>(BehindBasicAuthentication());
    QVERIFY2(m_server->IsRunning(), qPrintable(m_server->ErrorText()));
    RunTheWindowScenario();
}

// Typed with the address: an upload that works, then one to a server that is gone, which
// ends in the navigation error's box that names the address.
void tst_PasswordInAddress::RunTheWindowScenario()
{
    m_home = std::make_unique<CTestHome>();
    QDir().mkpath(m_home->DataFolder());
    {
        CConfigData config;
        config.Load();
        config.m_bEnableLogging.SetNumber(1);
        config.Save();
    }
    const QString first = m_home->WriteFile(QStringLiteral("files/first.txt"), QByteArray(3000, 'f'));
    const QString second = m_home->WriteFile(QStringLiteral("files/second.txt"), QByteArray(3000, 's'));
    CReferenceServer gone;
    gone.Stop();

    CTestUi recorder;
    CRealWindowUi ui(recorder);
    QStringList notes;
    CQbexApp app(ui, nullptr, m_home->DataFolder());
    ui.m_onRunning = [&](CQbexDlg& window) {
        window.SetDesktopNotifier(std::make_unique<CRecordingNotifier>(notes));
        QWidget elsewhere; // the run's end is told on the desktop when the window is behind
        elsewhere.show();
        elsewhere.activateWindow();
        auto* start = window.findChild<QPushButton*>(QStringLiteral("startButton"));
        auto* hostBox = window.findChild<QComboBox*>(QStringLiteral("hostBox"));
        hostBox->setEditText(WithCredentials(m_server->BaseUrl()));
        app.AddFiles({first});
        QTest::mouseClick(start, Qt::LeftButton);
        m_firstUploadArrived = WaitUntilTheRunEnds(app, [&] { return !m_server->StoredFileIds().isEmpty(); });
        m_hostAfterCheck = WhatTheWindowShows(window, m_places);
        hostBox->setEditText(WithCredentials(gone.BaseUrl()));
        app.AddFiles({second});
        QTest::mouseClick(start, Qt::LeftButton);
        WaitUntilTheRunEnds(app, [&] { return !recorder.m_messages.isEmpty(); });
        WhatTheWindowShows(window, m_places);
        window.close();
    };
    app.InitInstance();
    m_credentialQuestions = int(recorder.m_credentialPrompts.size());
    for (const CTestUi::Message& message : recorder.m_messages)
        m_places[QStringLiteral("message boxes")] += message.text + u'\n';
    m_places[QStringLiteral("notifications")] = notes.join(u'\n');
    m_places[QStringLiteral("log file")] = ReadText(m_home->DataFolder() + QLatin1String("/applog.txt"));
    m_places[QStringLiteral("settings file")] = ReadText(m_home->ConfigFile());
    QSettings settings(m_home->ConfigFile(), QSettings::IniFormat);
    m_places[QStringLiteral("known servers")] =
        settings.value(QStringLiteral("Settings/List of hostnames")).toString();
}

void tst_PasswordInAddress::typedCredentialsUploadAndLeaveTheAddress()
{
    QVERIFY(m_firstUploadArrived);
    QCOMPARE(m_server->StoredFile(m_server->StoredFileIds().first()), QByteArray(3000, 'f'));
    QCOMPARE(m_credentialQuestions, 0); // the typed ones answered the server
    QCOMPARE(m_hostAfterCheck, m_server->BaseUrl());
}

void tst_PasswordInAddress::passwordAppearsNowhere_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("alsoThere"); // shows that the place was looked at; empty: may be empty

    const QString host = QStringLiteral("127.0.0.1");
    QTest::newRow("message boxes") << "message boxes" << host;
    QTest::newRow("log file") << "log file" << host;
    QTest::newRow("settings file") << "settings file" << host;
    QTest::newRow("known servers") << "known servers" << host;
    QTest::newRow("host box") << "host box" << host;
    QTest::newRow("window title") << "window title" << QString();
    QTest::newRow("tooltips") << "tooltips" << QString();
    QTest::newRow("notifications") << "notifications" << QStringLiteral("\n"); // one at least
}

void tst_PasswordInAddress::passwordAppearsNowhere()
{
    QFETCH(QString, place);
    QFETCH(QString, alsoThere);

    const QString text = m_places.value(place);
    QVERIFY2(!text.contains(Password), qPrintable(place + QLatin1String(": ") + text));
    QVERIFY2(text.contains(alsoThere), qPrintable(place + QLatin1String(": ") + text));
}

bool tst_PasswordInAddress::UploadOnce(const CReferenceServer& server, const CTestHome& home, CTestUi& ui,
                                       const QString& name)
{
    const QString path = home.WriteFile(QStringLiteral("files/") + name, name.toUtf8());
    const qsizetype before = server.StoredFileIds().size();
    CQbexApp app(ui, nullptr, home.DataFolder());
    app.AddFiles({path});
    app.StartUpload(server.BaseUrl());
    return WaitUntilTheRunEnds(app, [&] { return server.StoredFileIds().size() > before; });
}

// The next start of the window's run: the server's demand is met from the keyring without
// a question; with no keyring, the user is asked.
void tst_PasswordInAddress::typedPasswordIsKeptInTheKeyringOrAskedAgain()
{
    CTestUi ui;
    Answer(ui, false);
    QVERIFY(UploadOnce(*m_server, *m_home, ui, QStringLiteral("next-start.txt")));
    QCOMPARE(ui.m_credentialPrompts.size(), m_keyring->IsUp() ? 0 : 1);
}

// A settings file with a password in an address, as a user may have typed it into the file.
void tst_PasswordInAddress::settingsWithAPasswordLoseItAtTheNextStart()
{
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    const QString withPassword =
        QStringLiteral("http://") + User + u':' + Password + QLatin1String("@old.example");
    {
        CConfigData config;
        config.Load();
        config.m_serverHostname.SetText(withPassword);
        config.m_hostnameList.SetText(QStringLiteral("a.example;") + withPassword + u';');
        config.Save();
    }
    CTestUi ui;
    CQbexApp app(ui, nullptr, home.DataFolder());
    app.InitInstance();
    const QString settings = ReadText(home.ConfigFile());
    QVERIFY2(!settings.contains(Password), qPrintable(settings));
    QVERIFY2(settings.contains(QLatin1String("http://old.example")), qPrintable(settings));
}

void tst_PasswordInAddress::rememberInTheQuestionKeepsThePassword_data()
{
    QTest::addColumn<bool>("remember");
    QTest::newRow("remembered") << true;
    QTest::newRow("not remembered") << false;
}

void tst_PasswordInAddress::rememberInTheQuestionKeepsThePassword()
{
    QFETCH(bool, remember);

    // A server of its own: the keyring keeps entries by the server's address.
    const CReferenceServer server(BehindBasicAuthentication());
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    CTestHome home;
    QDir().mkpath(home.DataFolder());
    CTestUi first;
    Answer(first, remember);
    QVERIFY(UploadOnce(server, home, first, QStringLiteral("asked.txt")));
    QCOMPARE(first.m_credentialPrompts.size(), 1);
    QCOMPARE(first.m_credentialPrompts.first().canRemember, m_keyring->IsUp());

    CTestUi next;
    Answer(next, remember);
    QVERIFY(UploadOnce(server, home, next, QStringLiteral("next.txt")));
    const bool kept = remember && m_keyring->IsUp();
    QCOMPARE(next.m_credentialPrompts.size(), kept ? 0 : 1);
    if (!kept)
        QCOMPARE(next.m_credentialPrompts.first().user, QString()); // nothing of the last run is left
    // Whatever the choice, nothing of the password reached a file of the program's.
    QVERIFY(!ReadText(home.ConfigFile()).contains(Password));
}

QTEST_MAIN(tst_PasswordInAddress)
#include "tst_passwordinaddress.moc"
