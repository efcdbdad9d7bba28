#pragma once

#include <QString>

#include <csignal>
#include <sys/resource.h>

// Faults of the file system a user meets: a disk that fills up, a file that may not
// grow. Each lasts as long as its object.

// Writes beyond this many bytes fail with EFBIG (the signal is ignored) until this goes.
class CFileSizeLimit final
{
public:
    explicit CFileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_old;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~CFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldSignal)(int) = nullptr;
};

// A tmpfs of a few kilobytes over a folder, for as long as this object lives.
class CSmallFileSystem final
{
public:
    // Mounting needs root; IsMounted() says whether it worked.
    CSmallFileSystem(const QString& folder, int bytes);
    ~CSmallFileSystem();
    // Fills what is left with a file of its own, so that the next write fails.
    bool Fill() const;
    CSmallFileSystem(const CSmallFileSystem&) = delete;
    CSmallFileSystem& operator=(const CSmallFileSystem&) = delete;

    [[nodiscard]] bool IsMounted() const { return m_bMounted; }

private:
    QString m_strFolder;
    bool m_bMounted = false;
};
