#include "protocol/CLcgRandom.h"

int CLcgRandom::Next()
{
    // Unsigned 32-bit arithmetic wraps like the C library's; the value drawn uses only
    // bits 16 to 30, so the width of the C library's "unsigned long" does not matter.
    quint32 state = m_nState.load();
    quint32 next = 0;
    do
        next = state * 1103515245u + 12345u;
    while (!m_nState.compare_exchange_weak(state, next));
    return int((next / 65536u) % 32768u);
}

CLcgRandom& CLcgRandom::Process()
{
    static CLcgRandom generator;
    return generator;
}
