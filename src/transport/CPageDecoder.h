#pragma once

#include <QByteArray>

// Turns the bytes of a loaded page into UTF-8, choosing the page's encoding as a
// browser does: a byte-order mark first, then the charset of the Content-Type header,
// then the page's own <meta> declaration within its first 1024 bytes. A page that
// declares nothing is read as UTF-8 when it is valid UTF-8 and as Windows-1252
// otherwise. ISO-8859-1 and US-ASCII are read as Windows-1252, as browsers do; other
// encodings are read when Qt knows them by name.
class CPageDecoder final
{
public:
    [[nodiscard]] static QByteArray ToUtf8(const QByteArray& body, const QByteArray& contentTypeHeader);
};
