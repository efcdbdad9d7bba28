#include "queue/CFileDescriptor.h"

#include "queue/CArchive.h"

void CFileDescriptor::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // The stored figures, not the live ones: the file must not claim a block the
        // server has not confirmed, and a failed file is tried again after a restart.
        ar << StoredState() << m_nFileId;
        ar.WriteString(m_strName);
        ar.WriteString(m_strPath);
        ar << m_nSize << StoredUploaded();
        ar.WriteString(m_strInfo);
        ar << quint8(m_bSelected ? 1 : 0);
        return;
    }
    qint32 state = 0;
    qint32 fileId = 0;
    ar >> state >> fileId;
    QString name = ar.ReadString();
    QString path = ar.ReadString();
    quint64 size = 0;
    quint64 uploaded = 0;
    ar >> size >> uploaded;
    QString info = ar.ReadString();
    quint8 selected = 0;
    ar >> selected;
    // Only a body read to its end changes the descriptor.
    m_nState = state;
    m_nFileId = fileId;
    m_strName = std::move(name);
    m_strPath = std::move(path);
    m_nSize = size;
    m_nUploaded = uploaded;
    m_strInfo = std::move(info);
    m_bSelected = selected != 0;
}
