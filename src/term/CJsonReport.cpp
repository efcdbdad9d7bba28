/*
 * Reports an upload run as a stream of JSON objects, one to a line, for another program to read.
 * Each method collects the fields of its event, with FileFields supplying those that describe a
 * file, and Emit adds the event's name, writes the line and flushes it. Progress alone depends on
 * earlier calls, as it limits how often it writes. Nothing here opens or closes the stream.
 */
#include "term/CJsonReport.h"

#include "queue/CFileDescriptor.h"
#include "term/CProgressLine.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <utility>

namespace {

// Counts from its first call, so readings start near 0 and only their differences mean anything.
// Changes of the wall clock do not affect it on platforms with a monotonic clock.
qint64 MonotonicMilliseconds()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// JSON numbers are doubles: exact up to 2^53 bytes, far beyond any file.
QJsonValue Number(quint64 value)
{
    // The cast picks one constructor: QJsonValue has none for quint64, and the call would be
    // ambiguous.
    return QJsonValue(qint64(value));
}

} // namespace

CJsonReport::CJsonReport(FILE* out, Clock clock)
    : m_out(out), m_clock(clock ? std::move(clock) : Clock(&MonotonicMilliseconds))
{
}

void CJsonReport::RunStarted(const CRunFigures& figures, const QString& server)
{
    // The bytes are those still to be sent: a total of 1000 with 400 already uploaded is reported
    // as 600.
    Emit("run_started", {{QStringLiteral("server"), server},
                         {QStringLiteral("files"), figures.m_nRunFiles},
                         {QStringLiteral("bytes"), Number(figures.m_nTotalSize - figures.m_nTotalUploaded)}});
}

void CJsonReport::FileStarted(const CFileDescriptor& file)
{
    QJsonObject fields = FileFields(file);
    fields.insert(QStringLiteral("offset"), Number(file.m_nUploaded));
    Emit("file_started", fields);
}

void CJsonReport::Progress(const CRunFigures& figures)
{
    const qint64 now = m_clock();
    // A negative m_nLastProgress lets a report through whatever the clock says, which matters
    // since the clock itself starts near 0. A call that comes too early is dropped, not postponed;
    // the next one carries the figures of its own moment. The interval runs on across files, so a
    // short file may have no progress event.
    if (!figures.m_pCurrentFile || (m_nLastProgress >= 0 && now - m_nLastProgress < ProgressIntervalMs))
        return;
    m_nLastProgress = now;
    QJsonObject fields = FileFields(*figures.m_pCurrentFile);
    fields.insert(QStringLiteral("file_bytes"), Number(figures.CurrentFileSent()));
    fields.insert(QStringLiteral("run_bytes"), Number(figures.RunSent()));
    fields.insert(QStringLiteral("rate"), Number(figures.Rate()));
    // Without a rate there is no estimate and 0 is written, so a reader must look at the rate as
    // well before taking 0 for nearly done.
    fields.insert(QStringLiteral("seconds_left"),
                  Number(figures.Rate() == 0 ? 0 : figures.RemainingSeconds()));
    fields.insert(QStringLiteral("file_number"), CProgressLine::FileNumber(figures));
    fields.insert(QStringLiteral("files"), figures.m_nRunFiles);
    Emit("progress", fields);
}

void CJsonReport::FileUploaded(const CFileDescriptor& file)
{
    Emit("file_finished", FileFields(file));
}

void CJsonReport::FileFailed(const CFileDescriptor& file, const QString& reason)
{
    QJsonObject fields = FileFields(file);
    fields.insert(QStringLiteral("reason"), reason);
    Emit("file_failed", fields);
}

void CJsonReport::Message(const QString& text, MessageIcon icon)
{
    // Every icon other than error is reported as info.
    Emit("message", {{QStringLiteral("level"),
                      icon == MessageIcon::error ? QStringLiteral("error") : QStringLiteral("info")},
                     {QStringLiteral("text"), text}});
}

void CJsonReport::RunEnded(const CRunSummary& summary)
{
    QJsonArray failures;
    for (const CFileFailure& failure : summary.m_failures) {
        failures.append(QJsonObject{{QStringLiteral("name"), failure.m_strName},
                                    {QStringLiteral("path"), failure.m_strPath},
                                    {QStringLiteral("reason"), failure.m_strReason}});
    }
    // The time is divided as a double, so 1500 milliseconds become 1.5 seconds.
    QJsonObject fields{{QStringLiteral("status"), summary.m_nExitStatus},
                       {QStringLiteral("uploaded"), summary.m_nUploaded},
                       {QStringLiteral("failed"), summary.m_nFailed},
                       {QStringLiteral("bytes"), Number(summary.m_nBytes)},
                       {QStringLiteral("seconds"), double(summary.m_nElapsedMilliseconds) / 1000.0},
                       {QStringLiteral("rate"), Number(summary.AverageRate())},
                       {QStringLiteral("failures"), failures}};
    // The stop reason and the signal are left out when there is none, so a reader must test
    // whether the keys exist.
    if (!summary.m_strStopReason.isEmpty())
        fields.insert(QStringLiteral("stop_reason"), summary.m_strStopReason);
    if (summary.m_nSignal != 0)
        fields.insert(QStringLiteral("signal"), summary.m_nSignal);
    Emit("run_ended", fields);
}

QJsonObject CJsonReport::FileFields(const CFileDescriptor& file)
{
    return {{QStringLiteral("name"), file.m_strName},
            {QStringLiteral("path"), file.m_strPath},
            {QStringLiteral("size"), Number(file.m_nSize)}};
}

void CJsonReport::Emit(const char* event, QJsonObject fields)
{
    // Replaces a field of the same name, should there be one. QJsonObject sorts its keys, so the
    // event is not necessarily first in the line.
    fields.insert(QStringLiteral("event"), QLatin1String(event));
    // Compact output has no line breaks of its own, and those inside texts are escaped, so the
    // newline added here always ends exactly one event.
    const QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), m_out);
    // A pipe or file is usually buffered in blocks; without the flush a reader would get events
    // late and in bunches.
    std::fflush(m_out);
}
