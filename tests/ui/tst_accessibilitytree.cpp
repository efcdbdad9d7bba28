// The real program on a virtual X display, read back through the desktop's accessibility
// bus (AT-SPI) as a screen reader reads it: every control has a name without mnemonic
// marks, and every button says what it does. Runs where Xvfb, the AT-SPI bus and
// python3-pyatspi are installed; elsewhere it is skipped.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <memory>
#include <vector>

// Runs the program on a display and message buses started for the test, and searches what a Python
// script reports of its controls. initTestCase starts the processes in order, because later ones
// need the display number and bus address that earlier ones print. The script runs once, and its
// output stays in m_tree as lines that the control tests only read; the window test asks xprop on
// the same display instead. A missing tool skips the run, and cleanupTestCase stops whatever was
// started.
class tst_AccessibilityTree final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void screenReadersFindEveryControlByName_data();
    void screenReadersFindEveryControlByName();
    void everyButtonSaysWhatItDoes();
    void mainWindowIsAnOrdinaryTopLevelWindow();

private:
    [[nodiscard]] bool StartDesktop();
    [[nodiscard]] QProcessEnvironment Desktop() const;

    std::vector<std::unique_ptr<QProcess>> m_processes; // ended in reverse order
    // Both addresses are empty until StartDesktop has read them from the output of Xvfb and
    // dbus-daemon.
    QString m_display;
    QString m_bus;
    QStringList m_tree; // role TAB name TAB description
};

namespace {

const QString Python = QStringLiteral("/usr/bin/python3");
const QString BusLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");

// Gives the first requirement not found, as text for the skip message, or an empty string when all
// are there.
QString MissingTool()
{
    for (const char* tool : {"Xvfb", "dbus-daemon"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QLatin1String(tool);
    }
    if (!QFileInfo::exists(BusLauncher))
        return BusLauncher;
    // An interpreter that cannot be started gives a negative result, so a missing python3 is
    // caught here as well as a failed import.
    if (QProcess::execute(Python, {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) != 0)
        return QStringLiteral("python3-pyatspi");
    return QString();
}

} // namespace

// Replaces any display and session bus of the calling desktop. Call it only once m_display and
// m_bus are set; otherwise the child gets empty addresses.
QProcessEnvironment tst_AccessibilityTree::Desktop() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus);
    return environment;
}

// A display, a session bus and the accessibility bus of their own, for this test only.
bool tst_AccessibilityTree::StartDesktop()
{
    // Each process enters the list before it starts, so cleanupTestCase ends it even when a later
    // wait fails. The reference holds only until the next emplace_back, which may move the
    // elements.
    auto& x = m_processes.emplace_back(std::make_unique<QProcess>());
    // With -displayfd 1 the server picks a free display number and writes it to standard output
    // once it is found, so no fixed number can clash with a running display.
    x->start(QStringLiteral("Xvfb"),
             {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
              QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
              QStringLiteral("tcp")});
    if (!x->waitForReadyRead(10000))
        return false;
    // The output "5" with its newline becomes ":5".
    m_display = QLatin1Char(':') + QString::fromLatin1(x->readLine()).trimmed();
    auto& bus = m_processes.emplace_back(std::make_unique<QProcess>());
    // --nofork keeps the daemon as the direct child, so that killing this QProcess ends the bus
    // itself.
    bus->start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!bus->waitForReadyRead(10000))
        return false;
    m_bus = QString::fromLatin1(bus->readLine()).trimmed();
    auto& launcher = m_processes.emplace_back(std::make_unique<QProcess>());
    launcher->setProcessEnvironment(Desktop());
    launcher->start(BusLauncher, {QStringLiteral("--launch-immediately")});
    // Nothing is read from the launcher: true means that its process started, not that it has
    // answered.
    return launcher->waitForStarted(10000);
}

void tst_AccessibilityTree::initTestCase()
{
    const QString missing = MissingTool();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs %1").arg(missing)));
    QVERIFY(StartDesktop());
    QProcessEnvironment environment = Desktop();
    // Overrides a platform such as offscreen set by the caller, so that the window really appears
    // on the virtual display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Without this Qt may leave its accessibility bridge off, as no screen reader is running here.
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    QDir().mkpath(environment.value(QStringLiteral("XDG_CONFIG_HOME"), QDir::tempPath()));
    auto& program = m_processes.emplace_back(std::make_unique<QProcess>());
    program->setProcessEnvironment(environment);
    program->start(QStringLiteral(QBEX_EXECUTABLE), {});
    QVERIFY(program->waitForStarted(10000));

    QProcess reader;
    reader.setProcessEnvironment(Desktop());
    // The reader ends within this function, so it stays out of m_processes.
    reader.start(Python, {QStringLiteral(QBEX_ACCESSIBILITY_SCRIPT), QStringLiteral("qbex")});
    QVERIFY(reader.waitForFinished(60000));
    QCOMPARE(reader.exitCode(), 0);
    // Skipping empty parts drops the piece after the last newline, so an empty output gives an
    // empty list and fails the next check.
    m_tree = QString::fromUtf8(reader.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!m_tree.isEmpty());
}

// Last started, first ended: the program goes before the buses and the display it uses. The wait
// lets each process end before its QProcess is destroyed. An empty list is fine.
void tst_AccessibilityTree::cleanupTestCase()
{
    while (!m_processes.empty()) {
        m_processes.back()->kill();
        m_processes.back()->waitForFinished(5000);
        m_processes.pop_back();
    }
}

void tst_AccessibilityTree::screenReadersFindEveryControlByName_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("name");
    for (const char* button : {"Check Availability", "Add Files", "Up", "Down", "Clear Selected",
                               "Clear Successful", "Clear All", "Upload"})
        QTest::newRow(button) << "push button" << button;
    QTest::newRow("host box") << "combo box"
                              << "Server address";
    QTest::newRow("file bar") << "progress bar"
                              << "Current file";
    QTest::newRow("total bar") << "progress bar"
                               << "Total progress";
    // The name carries the totals, so this row holds only while the program starts with nothing
    // queued.
    QTest::newRow("the queue") << "tree"
                               << "File queue: 0 files, 0 B total.";
    QTest::newRow("rate") << "label"
                          << "Transfer rate: 0 B/s";
    // The program's main window, not a dialog above another one.
    QTest::newRow("window") << "frame"
                            << "Tavrenholt File Upload Utility";
}

void tst_AccessibilityTree::screenReadersFindEveryControlByName()
{
    QFETCH(QString, role);
    QFETCH(QString, name);
    // The closing tab makes the name match whole: "Up" looks for "push button", tab, "Up", tab,
    // which the line for "Upload" does not start with.
    const QString node = role + QLatin1Char('\t') + name + QLatin1Char('\t');
    const bool found = std::any_of(m_tree.cbegin(), m_tree.cend(),
                                   [&](const QString& line) { return line.startsWith(node); });
    QVERIFY2(found, qPrintable(m_tree.join(QLatin1Char('\n'))));
}

// A reader says a button's description after its name: the tooltip, what it does.
void tst_AccessibilityTree::everyButtonSaysWhatItDoes()
{
    int buttons = 0;
    for (const QString& line : std::as_const(m_tree)) {
        const QStringList node = line.split(QLatin1Char('\t'));
        // value() gives an empty string for a missing field, so a short line is passed over here,
        // or fails the checks below, without an index out of range.
        if (node.value(0) != QLatin1String("push button"))
            continue;
        ++buttons;
        QVERIFY2(!node.value(1).isEmpty() && !node.value(1).contains(QLatin1Char('&')), qPrintable(line));
        QVERIFY2(!node.value(2).isEmpty(), qPrintable(line));
    }
    // Also keeps the loop from passing when no button was found. The number matches the button
    // rows of the data function; a new button changes both.
    QCOMPARE(buttons, 8);
}

// A window of its own in the task bar: a normal window, kept above no other (a dialog
// with a hidden parent would be transient for it).
void tst_AccessibilityTree::mainWindowIsAnOrdinaryTopLevelWindow()
{
    // Only this function uses xprop, so its absence skips this check alone.
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        QSKIP("needs xprop");
    QProcess xprop;
    // The window is looked up by its exact title, the same text as in the "window" row.
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-display"), m_display, QStringLiteral("-name"),
                                          QStringLiteral("Tavrenholt File Upload Utility")});
    QVERIFY(xprop.waitForFinished(10000));
    const QString properties = QString::fromLatin1(xprop.readAllStandardOutput());
    QVERIFY2(properties.contains(QStringLiteral("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL")),
             qPrintable(properties));
    // Missing text proves something only because the check above has already found the window's
    // properties.
    QVERIFY2(!properties.contains(QStringLiteral("WM_TRANSIENT_FOR")), qPrintable(properties));
}

// The test process needs no display of its own; the program under test has one in its own process.
QTEST_GUILESS_MAIN(tst_AccessibilityTree)
#include "tst_accessibilitytree.moc"
