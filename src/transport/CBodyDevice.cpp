/*
 * Serves an encoded request body from the device's current position until it ends or is released.
 */
#include "transport/CBodyDevice.h"

CBodyDevice::CBodyDevice(CRequestBody body, QObject* parent)
    : QIODevice(parent), m_body(std::move(body)), m_size(m_body.Size())
{
    // Unbuffered: QIODevice would otherwise copy every read once more.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void CBodyDevice::Release()
{
    // m_size is kept, so size() still gives the same answer once the body is gone.
    m_body = CRequestBody();
    m_released = true;
}

qint64 CBodyDevice::readData(char* data, qint64 maxSize)
{
    if (m_released)
        return -1;
    const qint64 offset = pos();
    if (offset >= m_size)
        return -1;
    return m_body.Read(offset, data, maxSize);
}

qint64 CBodyDevice::writeData(const char*, qint64)
{
    return -1;
}
