#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// Bytes that differ from file to file and from run to run of a seed, so that a block sent
// twice or at the wrong place shows in a byte-for-byte comparison.
inline QByteArray RandomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = char(generator.generate());
    return bytes;
}
