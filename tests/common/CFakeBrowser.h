#pragma once

#include "transport/IWebBrowser.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <initializer_list>
#include <utility>

// A browser that records what it is asked to post and answers only when the test
// says so, so that events arrive at exactly the moment a test chooses.
class CFakeBrowser final : public IWebBrowser
{
public:
    struct Navigation
    {
        QString url;
        QByteArray body;
        QByteArray headers;
    };

    void SetEventSink(IWebBrowserEvents* sink) override { m_sink = sink; }
    void Navigate(const QString& url, const CRequestBody& postData, const QByteArray& headers) override;
    void Stop() override;
    void SetSendRateLimit(quint64 bytesPerSecond) override { m_sendRateLimits << bytesPerSecond; }
    [[nodiscard]] CBodyProgress BodyProgress() const override { return m_bodyProgress; }

    // Delivers a loaded page with these spans (id, text) for the oldest unanswered post.
    void Complete(std::initializer_list<std::pair<QString, QString>> spans);
    void Complete(const QList<CSpanElement>& spans);
    // A page echoing command with result "success" plus extra fields.
    void Succeed(const QString& command, std::initializer_list<std::pair<QString, QString>> extra = {});
    void Fail(const QString& command, const QString& message);
    void NavigationError(qint32 statusCode, const QString& reason = QString());

    // The value of a form field in a posted body (empty when absent).
    [[nodiscard]] static QByteArray Field(const QByteArray& body, const QByteArray& name);
    [[nodiscard]] QByteArray LastField(const QByteArray& name) const;
    [[nodiscard]] QString LastCommand() const { return QString::fromLatin1(LastField("command")); }

    QList<Navigation> m_navigations;
    int m_unanswered = 0; // posts still waiting for an event
    int m_stops = 0;
    QList<quint64> m_sendRateLimits; // every limit set, in order
    CBodyProgress m_bodyProgress;     // what BodyProgress says
    IWebBrowserEvents* m_sink = nullptr;
};
