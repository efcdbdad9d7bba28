#pragma once

#include "transport/IWebBrowser.h"

#include <QStringList>

// The spans as alternating id and text, for comparisons that show what differs.
inline QStringList FlatSpans(const QList<CSpanElement>& spans)
{
    QStringList flat;
    for (const CSpanElement& span : spans)
        flat << span.m_strId << span.m_strText;
    return flat;
}
