// The floor of Qt's HTTP client for the large-file scenario: sends the blocks that qbex
// sent (as the server's request log recorded them) with QNetworkAccessManager and
// QHttpMultiPart, the plainest Qt client there is, with nothing else: no window, no
// queue, no answer parsing beyond a success check. Nagle's algorithm is switched off on
// its connections the same way qbex does it, so that only the client's own costs differ.
//
//   qbex_qt_post_blocks URL FILE REQUEST_LOG
//
// Announces FILE with SET_FILE_INIT, then posts one SET_FILE_SEND per logged block, one
// at a time. Exits with 0 when every answer was a success.
#include "TcpLowDelay.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace {

QHttpPart TextPart(const QByteArray& name, const QByteArray& value)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + name + '"');
    part.setBody(value);
    return part;
}

// Posts the fields (and a byte field "body" when given) and returns the answer page,
// or nothing when the request failed.
std::optional<QByteArray> Post(QNetworkAccessManager& manager, const QUrl& url,
                               const std::vector<std::pair<QByteArray, QByteArray>>& fields,
                               const QByteArray* body)
{
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& [name, value] : fields)
        form->append(TextPart(name, value));
    if (body) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"body\"; filename=\"1l\"");
        part.setRawHeader("Content-Type", "application/octet-stream");
        part.setBody(*body);
        form->append(part);
    }
    QNetworkReply* reply = manager.post(QNetworkRequest(url), form);
    form->setParent(reply);
    EnableTcpLowDelayForProcess();
    QObject::connect(reply, &QNetworkReply::requestSent, [] { EnableTcpLowDelayForProcess(); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        std::fprintf(stderr, "qt_post_blocks: %s\n", qPrintable(reply->errorString()));
        return std::nullopt;
    }
    const QByteArray page = reply->readAll();
    if (!page.contains(">success<")) {
        std::fprintf(stderr, "qt_post_blocks: no success in the answer:\n%s\n", page.constData());
        return std::nullopt;
    }
    return page;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: qbex_qt_post_blocks URL FILE REQUEST_LOG\n");
        return 2;
    }
    const QUrl url(args.at(1));
    QFile file(args.at(2));
    QFile log(args.at(3));
    if (!file.open(QIODevice::ReadOnly) || !log.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "qt_post_blocks: cannot open the file or the request log\n");
        return 1;
    }
    QNetworkAccessManager manager;
    const auto init = Post(manager, url,
                           {{"command", "SET_FILE_INIT"},
                            {"filename", QFileInfo(file).fileName().toUtf8()},
                            {"filesize", QByteArray::number(file.size())}},
                           nullptr);
    if (!init)
        return 1;
    static const QRegularExpression fileidSpan(QStringLiteral("<span id=\"fileid\">(\\d+)</span>"));
    const QByteArray fileid = fileidSpan.match(QString::fromUtf8(*init)).captured(1).toLatin1();
    int blocks = 0;
    while (!log.atEnd()) {
        const QList<QByteArray> words = log.readLine().simplified().split(' ');
        if (words.size() != 4 || words.at(0) != "SET_FILE_SEND")
            continue;
        const qint64 start = words.at(2).toLongLong();
        const qint64 length = words.at(3).toLongLong();
        if (!file.seek(start))
            return 1;
        const QByteArray block = file.read(length);
        if (block.size() != length)
            return 1;
        if (!Post(manager, url,
                  {{"command", "SET_FILE_SEND"},
                   {"fileid", fileid},
                   {"startbyte", words.at(2)},
                   {"bodylen", words.at(3)}},
                  &block))
            return 1;
        ++blocks;
    }
    std::fprintf(stderr, "qt_post_blocks: %d blocks sent\n", blocks);
    return 0;
}
