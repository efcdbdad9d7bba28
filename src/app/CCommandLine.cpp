#include "app/CCommandLine.h"

#include "app/HostAddress.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

#include <QCommandLineParser>
#include <QDir>
#include <QUrl>

#ifndef QBEX_VERSION
#define QBEX_VERSION "0"
#endif

namespace {

const QString UploadOption = QStringLiteral("upload");
const QString ServerOption = QStringLiteral("server");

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
    parser.addPositionalArgument(QbexString(IDS_CMD_FILES_NAME), QbexString(IDS_CMD_FILES),
                                 QbexString(IDS_CMD_FILES_SYNTAX));
    AddQtOptions(parser);
}

// A file manager may hand over file:// addresses in place of paths.
QString AbsolutePath(const QString& argument, const QDir& current)
{
    const QUrl url(argument);
    const QString path = url.isLocalFile() && argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)
                             ? url.toLocalFile()
                             : argument;
    return QDir::cleanPath(current.absoluteFilePath(path));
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

CCommandLine::Options& Startup()
{
    static CCommandLine::Options options;
    return options;
}

} // namespace

CCommandLine::Options CCommandLine::Parse(const QStringList& arguments, const QString& currentFolder)
{
    QCommandLineParser parser;
    SetUp(parser);
    Options options;
    if (!parser.parse(arguments)) {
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
    const QDir current(currentFolder);
    for (const QString& argument : parser.positionalArguments()) {
        if (!argument.isEmpty())
            options.files << AbsolutePath(argument, current);
    }
    return options;
}

CCommandLine::Options CCommandLine::Parse(const QStringList& arguments)
{
    return Parse(arguments, QDir::currentPath());
}

QStringList CCommandLine::HandOverArguments(const Options& options)
{
    QStringList arguments{QStringLiteral("qbex")};
    if (options.upload)
        arguments << QStringLiteral("--") + UploadOption;
    if (!options.server.isEmpty())
        arguments << QStringLiteral("--") + ServerOption << options.server;
    if (!options.files.isEmpty())
        arguments << QStringLiteral("--") << options.files;
    return arguments;
}

QString CCommandLine::HelpText()
{
    QCommandLineParser parser;
    SetUp(parser);
    return parser.helpText();
}

QString CCommandLine::VersionText()
{
    return QStringLiteral("qbex " QBEX_VERSION "\n");
}

void CCommandLine::SetStartupOptions(const Options& options)
{
    Startup() = options;
}

const CCommandLine::Options& CCommandLine::StartupOptions()
{
    return Startup();
}
