#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The bandwidth limit as users write it, in curl's --limit-rate syntax: a whole number of
// bytes a second, optionally followed by K, M or G (1024-based, either case), "0" or
// nothing for no limit. One reading for the command line, the settings file and the
// window's fields, so that "2M" means the same wherever it is typed.
class CRateLimit final
{
public:
    // Below this libcurl's pauses between pieces of a request grow so long that a slow
    // but healthy upload would look stalled; such a limit is refused rather than obeyed.
    static constexpr quint64 Minimum = 1024;

    // Bytes a second, 0 for no limit; empty when the text is not a rate (or is below
    // Minimum without being 0).
    [[nodiscard]] static std::optional<quint64> Parse(const QString& text);
    // The shortest text Parse reads back as the same value: "500K", "2M", "1500"; empty
    // for no limit.
    [[nodiscard]] static QString Text(quint64 bytesPerSecond);
};
