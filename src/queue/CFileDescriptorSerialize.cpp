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
    // A body that ends early leaves this descriptor half filled; the reader drops it.
    ar >> m_nState >> m_nFileId;
    m_strName = ar.ReadString();
    m_strPath = ar.ReadString();
    ar >> m_nSize >> m_nUploaded;
    m_strInfo = ar.ReadString();
    quint8 selected = 0;
    ar >> selected;
    m_bSelected = selected != 0;
}
