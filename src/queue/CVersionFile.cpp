#include "queue/CVersionFile.h"

#include <QHash>
#include <QList>
#include <QUrl>

namespace {

const QByteArray kHeader = QByteArrayLiteral("qbex file versions 1\n");

// Path and server id together: a record written for an earlier announcement of the same
// path never applies to a later one.
QString Key(const QString& path, qint32 fileId)
{
    return QString::number(fileId) + QLatin1Char('\t') + path;
}

bool ParseRecord(const QByteArray& line, QString& key, CFileVersion& version)
{
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() != 6)
        return false;
    bool ok[5] = {};
    const qint32 fileId = fields[0].toInt(&ok[0]);
    version.m_nSize = fields[1].toULongLong(&ok[1]);
    version.m_nModifiedNs = fields[2].toLongLong(&ok[2]);
    version.m_nDevice = fields[3].toULongLong(&ok[3]);
    version.m_nInode = fields[4].toULongLong(&ok[4]);
    if (!(ok[0] && ok[1] && ok[2] && ok[3] && ok[4]) || fileId == 0 || fields[5].isEmpty())
        return false;
    key = Key(QString::fromUtf8(QByteArray::fromPercentEncoding(fields[5])), fileId);
    return true;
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
        if (file->m_nFileId == 0 || !file->m_knownVersion || file->m_nState == stateComplete)
            continue;
        const CFileVersion& v = *file->m_knownVersion;
        data += QByteArray::number(file->m_nFileId) + '\t' + QByteArray::number(v.m_nSize) + '\t'
                + QByteArray::number(v.m_nModifiedNs) + '\t' + QByteArray::number(v.m_nDevice) + '\t'
                + QByteArray::number(v.m_nInode) + '\t' + QUrl::toPercentEncoding(file->m_strPath) + '\n';
    }
    return data;
}

void CVersionFile::Apply(const QByteArray& data, const Queue& queue)
{
    if (!data.startsWith(kHeader))
        return;
    QHash<QString, CFileVersion> versions;
    for (const QByteArray& line : data.mid(kHeader.size()).split('\n')) {
        QString key;
        CFileVersion version;
        if (ParseRecord(line, key, version))
            versions.insert(key, version);
    }
    if (versions.isEmpty())
        return;
    for (const auto& file : queue) {
        if (file->m_nFileId == 0)
            continue;
        const auto found = versions.constFind(Key(file->m_strPath, file->m_nFileId));
        if (found != versions.constEnd())
            file->m_knownVersion = found.value();
    }
}
