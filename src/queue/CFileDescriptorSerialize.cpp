#include "queue/CFileDescriptor.h"

void CFileDescriptor::Serialize(CArchive&)
{
}
