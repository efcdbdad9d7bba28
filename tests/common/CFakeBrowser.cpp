/*
 * Keeps each post in m_navigations and sends nothing back by itself. A test plays the server by
 * calling Complete, Succeed, Fail or NavigationError, which call the sink directly, so its handler
 * has run by the time they return. Succeed and Fail build a list of spans and end in the same
 * Complete, while Field and LastField read back what was posted.
 */
#include "common/CFakeBrowser.h"

void CFakeBrowser::Navigate(const QString& url, const CRequestBody& postData, const QByteArray& headers)
{
    m_navigations.append({url, postData.ToByteArray(), headers});
    ++m_unanswered;
}

void CFakeBrowser::Stop()
{
    ++m_stops;
    // Nothing is reported to the sink; the record of past posts stays.
    m_unanswered = 0;
}

void CFakeBrowser::Complete(const QList<CSpanElement>& spans)
{
    // The count stops at zero, so a test may also deliver a page that no post is waiting for.
    if (m_unanswered > 0)
        --m_unanswered;
    CLoadedPage page;
    page.m_strUrl = m_navigations.isEmpty() ? QStringLiteral("http://127.0.0.1/") : m_navigations.last().url;
    page.m_spans = spans;
    if (m_sink)
        m_sink->OnDocumentComplete(page);
}

void CFakeBrowser::Complete(std::initializer_list<std::pair<QString, QString>> spans)
{
    QList<CSpanElement> list;
    for (const auto& [id, text] : spans)
        list.append({id, text});
    Complete(list);
}

void CFakeBrowser::Succeed(const QString& command, std::initializer_list<std::pair<QString, QString>> extra)
{
    QList<CSpanElement> list{{QStringLiteral("command"), command}, {QStringLiteral("result"), QStringLiteral("success")}};
    for (const auto& [id, text] : extra)
        list.append({id, text});
    Complete(list);
}

void CFakeBrowser::Fail(const QString& command, const QString& message)
{
    Complete({{QStringLiteral("command"), command},
              {QStringLiteral("result"), QStringLiteral("error")},
              {QStringLiteral("message"), message}});
}

void CFakeBrowser::NavigationError(qint32 statusCode, const QString& reason)
{
    if (m_unanswered > 0)
        --m_unanswered;
    const QString url = m_navigations.isEmpty() ? QString() : m_navigations.last().url;
    if (m_sink)
        m_sink->OnNavigateError(url, statusCode, CText::Plain(reason));
}

QByteArray CFakeBrowser::Field(const QByteArray& body, const QByteArray& name)
{
    const QByteArray marker = "name=\"" + name + "\"";
    const qsizetype at = body.indexOf(marker);
    if (at < 0)
        return {};
    const qsizetype start = body.indexOf("\r\n\r\n", at);
    if (start < 0)
        return {};
    // The value ends at the line break before the next boundary line.
    const qsizetype end = body.indexOf("\r\n--", start + 4);
    // The 4 skips the blank line's "\r\n\r\n". With start at 60 and end at 70 the value is the 6
    // bytes from 64. Without a following boundary, the length -1 takes everything up to the end.
    return body.mid(start + 4, end < 0 ? -1 : end - start - 4);
}

QByteArray CFakeBrowser::LastField(const QByteArray& name) const
{
    return m_navigations.isEmpty() ? QByteArray() : Field(m_navigations.last().body, name);
}
