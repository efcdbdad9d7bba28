#pragma once

#include "term/IRunReport.h"

#include <QJsonObject>

#include <cstdio>
#include <functional>

// The run as events for another program: one JSON object a line, each with an "event"
// member (run_started, file_started, progress, file_finished, file_failed, message,
// run_ended) and the figures of that moment in bytes, seconds and bytes a second.
// Progress comes at most twice a second; everything else as it happens.
class CJsonReport final : public IRunReport
{
public:
    // Milliseconds on a clock that never goes back; replaceable for tests.
    using Clock = std::function<qint64()>;

    explicit CJsonReport(FILE* out = stdout, Clock clock = {});

    // The least time between two progress events.
    static constexpr qint64 ProgressIntervalMs = 500;

    void RunStarted(const CRunFigures& figures, const QString& server) override;
    void FileStarted(const CFileDescriptor& file) override;
    void Progress(const CRunFigures& figures) override;
    void FileUploaded(const CFileDescriptor& file) override;
    void FileFailed(const CFileDescriptor& file, const QString& reason) override;
    void Message(const QString& text, MessageIcon icon) override;
    void RunEnded(const CRunSummary& summary) override;

private:
    void Emit(const char* event, QJsonObject fields);
    [[nodiscard]] static QJsonObject FileFields(const CFileDescriptor& file);

    FILE* m_out;
    Clock m_clock;
    qint64 m_nLastProgress = -1; // on m_clock; -1 before the first
};
