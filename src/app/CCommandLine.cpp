#include "app/CCommandLine.h"

#include "app/CRateLimit.h"
#include "app/HostAddress.h"
#include "queue/PlatformFile.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <QCommandLineParser>
#include <QUrl>

#include <utility>

#ifndef QBEX_VERSION
#define QBEX_VERSION "0"
#endif

namespace {

constexpr int AboutTemplate = 100;
constexpr int AboutVersionText = 13;

const QString UploadOption = QStringLiteral("upload");
const QString ServerOption = QStringLiteral("server");
const QString RetryOption = QStringLiteral("retry");
// A week: longer than any run is left alone, short enough for the wait's arithmetic.
constexpr int MaximumRetryMinutes = 7 * 24 * 60;
const QString LimitRateOption = QStringLiteral("limit-rate");
const QString ParallelOption = QStringLiteral("parallel");
constexpr int MaximumParallel = 8;
const QString NoWindowOption = QStringLiteral("no-window");
const QString QuietOption = QStringLiteral("quiet");
const QString JsonOption = QStringLiteral("json");
const QString WaitOption = QStringLiteral("wait");

QString Dashed(const QString& name)
{
    return QStringLiteral("--") + name;
}

// Options that QApplication takes out of the command line itself once it exists. They
// are accepted here, so that "qbex -platform offscreen" is no mistake, and left to Qt.
void AddQtOptions(QCommandLineParser& parser)
{
    for (const char* name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
          "qwindowtitle", "session", "style", "stylesheet", "display", "geometry", "qmljsdebugger"}) {
        QCommandLineOption option(QLatin1String(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option{QLatin1String(name)};
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

void SetUp(QCommandLineParser& parser)
{
    // Qt's own options are single-dash words ("-platform"); ours read as well with two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QbexString(IDS_CMD_DESCRIPTION));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(UploadOption, QbexString(IDS_CMD_UPLOAD)));
    parser.addOption(
        QCommandLineOption(ServerOption, QbexString(IDS_CMD_SERVER), QbexString(IDS_CMD_SERVER_VALUE)));
    parser.addOption(
        QCommandLineOption(RetryOption, QbexString(IDS_CMD_RETRY), QbexString(IDS_CMD_RETRY_VALUE)));
    parser.addOption(QCommandLineOption(LimitRateOption, QbexString(IDS_CMD_LIMIT_RATE),
                                        QbexString(IDS_CMD_LIMIT_RATE_VALUE)));
    parser.addOption(
        QCommandLineOption(ParallelOption, QbexString(IDS_CMD_PARALLEL), QbexString(IDS_CMD_PARALLEL_VALUE)));
    parser.addOption(QCommandLineOption(NoWindowOption, QbexString(IDS_CMD_NO_WINDOW)));
    parser.addOption(QCommandLineOption({QStringLiteral("q"), QuietOption}, QbexString(IDS_CMD_QUIET)));
    parser.addOption(QCommandLineOption(JsonOption, QbexString(IDS_CMD_JSON)));
    parser.addOption(QCommandLineOption(WaitOption, QbexString(IDS_CMD_WAIT)));
    parser.addPositionalArgument(QbexString(IDS_CMD_FILES_NAME), QbexString(IDS_CMD_FILES),
                                 QbexString(IDS_CMD_FILES_SYNTAX));
    AddQtOptions(parser);
}

// A file manager may hand over file:// addresses in place of paths. Either is taken as
// bytes, so that a name that is not text stays itself (PlatformFile::PathText).
QString AbsolutePath(const QString& argument, const QByteArray& bytes, const QByteArray& current)
{
    const QUrl url(argument);
    QByteArray path = url.isLocalFile() && argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)
                          ? PlatformFile::LocalFilePath(url)
                          : bytes;
    if (!path.startsWith('/'))
        path = current + '/' + path;
    return PlatformFile::PathText(PlatformFile::CleanPath(path));
}

// The files among the arguments, each from the bytes it was given as. The parser hands
// back the positional arguments in order, so each is the next argument of its text.
QStringList FileArguments(const QStringList& positional, const QStringList& texts,
                          const QList<QByteArray>& bytes, const QByteArray& current)
{
    QStringList files;
    qsizetype next = 1; // after the program
    for (const QString& argument : positional) {
        while (next < texts.size() && texts.at(next) != argument)
            ++next;
        const QByteArray given = next < bytes.size() ? bytes.at(next++) : PlatformFile::EncodeName(argument);
        if (!argument.isEmpty())
            files << AbsolutePath(argument, given, current);
    }
    return files;
}

QString ErrorText(const QCommandLineParser& parser)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    const QString name = unknown.constFirst();
    return QbexFormatId(IDS_CMD_UNKNOWN_OPTION,
                        (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
}

// The options of a run without a window need one, and --quiet and --json exclude each other.
QString TerminalOptionsError(const CCommandLine::Options& options)
{
    if (!options.noWindow) {
        for (const auto& [given, name] : {std::pair{options.quiet, QuietOption}, std::pair{options.json, JsonOption},
                                          std::pair{options.wait, WaitOption}}) {
            if (given)
                return QbexFormatId(IDS_CMD_NEEDS_NO_WINDOW, Dashed(name));
        }
    }
    return options.quiet && options.json ? QbexString(IDS_CMD_QUIET_AND_JSON) : QString();
}

void ReadRunOptions(const QCommandLineParser& parser, CCommandLine::Options& options)
{
    options.noWindow = parser.isSet(NoWindowOption);
    options.quiet = parser.isSet(QuietOption);
    options.json = parser.isSet(JsonOption);
    options.wait = parser.isSet(WaitOption);
    if (parser.isSet(LimitRateOption)) {
        const QString rate = parser.value(LimitRateOption);
        options.limitRate = CRateLimit::Parse(rate);
        if (!options.limitRate || rate.trimmed().isEmpty())
            options.errorText = QbexFormatId(IDS_CMD_INVALID_RATE, rate);
    }
    if (options.errorText.isEmpty())
        options.errorText = TerminalOptionsError(options);
}

QList<QByteArray> Encoded(const QStringList& arguments)
{
    QList<QByteArray> bytes;
    for (const QString& argument : arguments)
        bytes << PlatformFile::EncodeName(argument);
    return bytes;
}

// "--retry 30": whole minutes from 0 to a week; -1 when the option is not given, -2 when
// its value is no such number.
int RetryMinutes(const QCommandLineParser& parser)
{
    if (!parser.isSet(RetryOption))
        return -1;
    bool ok = false;
    const int minutes = parser.value(RetryOption).trimmed().toInt(&ok);
    return ok && minutes >= 0 && minutes <= MaximumRetryMinutes ? minutes : -2;
}

// "--parallel 4": files at once, 1 to 8; 0 when the option is not given, -1 when its
// value is no such number.
int ParallelTransfers(const QCommandLineParser& parser)
{
    if (!parser.isSet(ParallelOption))
        return 0;
    bool ok = false;
    const int count = parser.value(ParallelOption).trimmed().toInt(&ok);
    return ok && count >= 1 && count <= MaximumParallel ? count : -1;
}

// texts are the arguments as text, bytes the same as the system has them.
CCommandLine::Options ParseArguments(const QStringList& texts, const QList<QByteArray>& bytes,
                                     const QByteArray& currentFolder)
{
    QCommandLineParser parser;
    SetUp(parser);
    CCommandLine::Options options;
    if (!parser.parse(texts)) {
        options.unknownOption = !parser.unknownOptionNames().isEmpty();
        options.errorText = ErrorText(parser);
        return options;
    }
    options.help = parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"));
    options.version = parser.isSet(QStringLiteral("version"));
    options.upload = parser.isSet(UploadOption);
    options.server = parser.value(ServerOption).trimmed();
    if (parser.isSet(ServerOption) && options.server.isEmpty())
        options.errorText = QbexString(IDS_CMD_EMPTY_SERVER);
    else if (!options.server.isEmpty() && !NormaliseHostAddress(options.server))
        options.errorText = QbexString(IDS_INVALID_HOSTNAME); // as the host box would say
    options.retryMinutes = RetryMinutes(parser);
    if (options.retryMinutes == -2) {
        options.retryMinutes = -1;
        options.errorText = QbexString(IDS_CMD_RETRY_INVALID);
    }
    options.parallel = ParallelTransfers(parser);
    if (options.parallel < 0) {
        options.parallel = 0;
        if (options.errorText.isEmpty())
            options.errorText = QbexString(IDS_CMD_PARALLEL_INVALID);
    }
    if (options.errorText.isEmpty())
        ReadRunOptions(parser, options);
    options.files = FileArguments(parser.positionalArguments(), texts, bytes, currentFolder);
    return options;
}

CCommandLine::Options& Startup()
{
    static CCommandLine::Options options;
    return options;
}

} // namespace

CCommandLine::Options CCommandLine::Parse(const QStringList& arguments, const QString& currentFolder)
{
    return ParseArguments(arguments, Encoded(arguments), PlatformFile::EncodeName(currentFolder));
}

CCommandLine::Options CCommandLine::Parse(const QStringList& arguments)
{
    return ParseArguments(arguments, Encoded(arguments), PlatformFile::CurrentFolder());
}

CCommandLine::Options CCommandLine::ParseRaw(const QList<QByteArray>& arguments,
                                             const QByteArray& currentFolder)
{
    QStringList texts;
    for (const QByteArray& argument : arguments)
        texts << PlatformFile::DecodeName(argument);
    return ParseArguments(texts, arguments, currentFolder);
}

CCommandLine::Options CCommandLine::ParseRaw(const QList<QByteArray>& arguments)
{
    return ParseRaw(arguments, PlatformFile::CurrentFolder());
}

QStringList CCommandLine::HandOverArguments(const Options& options)
{
    QStringList arguments{QStringLiteral("qbex")};
    // A start without a window asks for the queue to be uploaded, wherever that happens.
    if (options.upload || options.noWindow)
        arguments << Dashed(UploadOption);
    if (!options.server.isEmpty())
        arguments << Dashed(ServerOption) << options.server;
    if (options.retryMinutes >= 0)
        arguments << Dashed(RetryOption) << QString::number(options.retryMinutes);
    if (options.limitRate)
        arguments << Dashed(LimitRateOption) << QString::number(*options.limitRate);
    if (options.parallel > 0)
        arguments << Dashed(ParallelOption) << QString::number(options.parallel);
    if (options.noWindow)
        arguments << Dashed(NoWindowOption);
    if (options.wait)
        arguments << Dashed(WaitOption);
    if (!options.files.isEmpty())
        arguments << QStringLiteral("--") << options.files;
    return arguments;
}

QString CCommandLine::HelpText()
{
    QCommandLineParser parser;
    SetUp(parser);
    return parser.helpText() + QLatin1Char('\n') + QbexString(IDS_CMD_EXIT_STATUS);
}

// The About box's version line, so that both say the same: "Version 1.1.11 Release
// Candidate 1" gives "qbex 1.1.11 Release Candidate 1".
QString CCommandLine::VersionText()
{
    const QString line = QbexStringEnglish(TemplateText(AboutTemplate, AboutVersionText));
    const QString version = line.section(QLatin1Char(' '), 1);
    return QLatin1String("qbex ") + (version.isEmpty() ? QStringLiteral(QBEX_VERSION) : version) +
           QLatin1Char('\n');
}

void CCommandLine::SetStartupOptions(const Options& options)
{
    Startup() = options;
}

const CCommandLine::Options& CCommandLine::StartupOptions()
{
    return Startup();
}
