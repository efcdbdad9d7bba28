#pragma once

#include "strings/StringTable.h"

#include <QFile>
#include <QString>

#include <functional>

enum LogLevel : int {
    levelDebug = 0, // never written
    levelInfo = 1,
    levelWarning = 2,
    levelError = 3,
    levelCrash = 4,
};

// The activity log "applog.txt": one line per event, written only while the
// setting "Enable logging" is on. The setting is read again for every line.
class CLogger final
{
public:
    CLogger() = default;
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // Opens the log in append mode when the switch is on; true also when logging is
    // off. A failure leaves the log closed for the whole run, silently. The switch is
    // asked again for every line ("Enable logging" may change while the program runs).
    bool Open(const QString& filePath, std::function<bool()> isEnabled);
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_file.isOpen(); }

    // The string-table text with this number as the message's format, in English
    // whatever the user's language, so that a log reads the same on every machine.
    template <typename... Args>
    void Log(int level, int messageId, Args&&... args)
    {
        if (WillWrite(level))
            WriteLine(level, QbexFormatIdEnglish(messageId, std::forward<Args>(args)...));
    }

    template <typename... Args>
    void LogText(int level, const QString& format, Args&&... args)
    {
        if (WillWrite(level))
            WriteLine(level, QbexFormat(format, {QVariant::fromValue(std::forward<Args>(args))...}));
    }

    // The dump of a request or an answer (anything with a Dump()) as one message, taken
    // literally. Nothing is built at levelDebug.
    template <typename Dumpable>
    void LogDump(int level, const Dumpable& dumpable)
    {
        if (WillWrite(level))
            WriteLine(level, dumpable.Dump());
    }

    // Whether a line of this level would reach the file now.
    [[nodiscard]] bool WillWrite(int level) const;

private:
    void WriteLine(int level, const QString& message);

    QFile m_file;
    std::function<bool()> m_isEnabled;
};

// The one log of the process.
extern CLogger theLogger;
