#pragma once

#include <QString>

#include <exception>

// Base of the failures that carry a text for the user: file errors and archive errors.
class CException : public std::exception
{
public:
    ~CException() override = default;
    [[nodiscard]] virtual QString GetErrorMessage() const = 0;
    // The same text in English, whatever the user's language: for the log.
    [[nodiscard]] virtual QString GetLogMessage() const = 0;
    [[nodiscard]] const char* what() const noexcept override { return "qbex error"; }
};

// A failure of the operating system while opening, reading, writing or seeking a file.
class CFileException final : public CException
{
public:
    enum Cause {
        none = 0,
        generic = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
        // Not a system error: the file's size or modification time moved while its
        // blocks were being read, so what was sent mixes two versions.
        changedWhileSending = 15,
    };

    CFileException(int cause, int osError, QString fileName);

    // The cause that a system error code (errno) stands for.
    [[nodiscard]] static int OsErrorToCause(int osError);
    [[noreturn]] static void ThrowOsError(int osError, const QString& fileName);

    // The text of the cause, with %1 replaced by the file's full path.
    [[nodiscard]] QString GetErrorMessage() const override;
    [[nodiscard]] QString GetLogMessage() const override;
    // The text of a cause without raising anything.
    [[nodiscard]] static QString MessageFor(int cause, const QString& fileName);

    int m_cause;
    int m_lOsError;
    QString m_strFileName;
};

// A queue file whose content does not follow the layout, or a misuse of an archive.
class CArchiveException final : public CException
{
public:
    enum Cause {
        none = 0,
        genericException = 1,
        readOnly = 2,
        endOfFile = 3,
        writeOnly = 4,
        badIndex = 5,
        badClass = 6,
        badSchema = 7,
    };

    CArchiveException(int cause, QString fileName);
    [[nodiscard]] QString GetErrorMessage() const override;
    [[nodiscard]] QString GetLogMessage() const override;

    int m_cause;
    QString m_strFileName;
};
