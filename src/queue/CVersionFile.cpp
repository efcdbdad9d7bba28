#include "queue/CVersionFile.h"

#include <QHash>
#include <QList>
#include <QUrl>

namespace {

const QByteArray kHeader = QByteArrayLiteral("qbex file versions 1\n");
// The words that say whose digest the recorded one was checked against.
const QByteArray kProvedByServer = QByteArrayLiteral("server");
const QByteArray kRecordedOnly = QByteArrayLiteral("own");

// What one line records for one entry.
struct CRecord
{
    CFileVersion version;
    std::optional<CFileDigest> digest;
};

// Path and server id together: a record written for an earlier announcement of the same
// path never applies to a later one.
QString Key(const QString& path, qint32 fileId)
{
    return QString::number(fileId) + QLatin1Char('\t') + path;
}

// The four fields after the path: algorithm, count, digest and whose check it passed.
// Lines written before digests were kept end at the path.
bool ParseDigest(const QList<QByteArray>& fields, std::optional<CFileDigest>& digest)
{
    if (fields.size() == 6)
        return true;
    if (fields.size() != 10 || fields[6].isEmpty() || fields[8].isEmpty())
        return false;
    bool ok = false;
    CFileDigest parsed;
    parsed.m_strAlgorithm = QString::fromLatin1(fields[6]);
    parsed.m_nCount = fields[7].toULongLong(&ok);
    parsed.m_hex = fields[8];
    parsed.m_bServerVerified = fields[9] == kProvedByServer;
    if (!ok || (!parsed.m_bServerVerified && fields[9] != kRecordedOnly))
        return false;
    digest = parsed;
    return true;
}

bool ParseRecord(const QByteArray& line, QString& key, CRecord& record)
{
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() < 6)
        return false;
    bool ok[5] = {};
    const qint32 fileId = fields[0].toInt(&ok[0]);
    record.version.m_nSize = fields[1].toULongLong(&ok[1]);
    record.version.m_nModifiedNs = fields[2].toLongLong(&ok[2]);
    record.version.m_nDevice = fields[3].toULongLong(&ok[3]);
    record.version.m_nInode = fields[4].toULongLong(&ok[4]);
    if (!(ok[0] && ok[1] && ok[2] && ok[3] && ok[4]) || fileId == 0 || fields[5].isEmpty() ||
        !ParseDigest(fields, record.digest))
        return false;
    key = Key(QString::fromUtf8(QByteArray::fromPercentEncoding(fields[5])), fileId);
    return true;
}

QByteArray DigestFields(const std::optional<CFileDigest>& digest)
{
    if (!digest || digest->m_hex.isEmpty() || digest->m_strAlgorithm.isEmpty())
        return QByteArray();
    return '\t' + digest->m_strAlgorithm.toLatin1() + '\t' + QByteArray::number(digest->m_nCount) + '\t' +
           digest->m_hex + '\t' + (digest->m_bServerVerified ? kProvedByServer : kRecordedOnly);
}

// Entries the server holds part of, and complete ones that the server proved identical,
// so that the proof is still shown after a restart.
bool IsKept(const CFileDescriptor& file)
{
    if (file.m_nFileId == 0 || !file.m_knownVersion)
        return false;
    return file.m_nState != stateComplete || file.IsVerified();
}

} // namespace

QString CVersionFile::PathFor(const QString& queuePath)
{
    static const QString dat = QStringLiteral(".dat");
    const QString stem = queuePath.endsWith(dat) ? queuePath.chopped(dat.size()) : queuePath;
    return stem + QLatin1String(".versions");
}

QByteArray CVersionFile::Encode(const Queue& queue)
{
    QByteArray data = kHeader;
    for (const auto& file : queue) {
        if (!IsKept(*file))
            continue;
        const CFileVersion& v = *file->m_knownVersion;
        data += QByteArray::number(file->m_nFileId) + '\t' + QByteArray::number(v.m_nSize) + '\t' +
                QByteArray::number(v.m_nModifiedNs) + '\t' + QByteArray::number(v.m_nDevice) + '\t' +
                QByteArray::number(v.m_nInode) + '\t' + QUrl::toPercentEncoding(file->m_strPath) +
                DigestFields(file->m_confirmedDigest) + '\n';
    }
    return data;
}

void CVersionFile::Apply(const QByteArray& data, const Queue& queue)
{
    if (!data.startsWith(kHeader))
        return;
    QHash<QString, CRecord> records;
    for (const QByteArray& line : data.mid(kHeader.size()).split('\n')) {
        QString key;
        CRecord record;
        if (ParseRecord(line, key, record))
            records.insert(key, record);
    }
    if (records.isEmpty())
        return;
    for (const auto& file : queue) {
        if (file->m_nFileId == 0)
            continue;
        const auto found = records.constFind(Key(file->m_strPath, file->m_nFileId));
        if (found == records.constEnd())
            continue;
        file->m_knownVersion = found->version;
        file->m_confirmedDigest = found->digest;
    }
}
