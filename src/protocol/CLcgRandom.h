#pragma once

#include <QtGlobal>

#include <atomic>

// The classic C library rand(): a linear congruential generator of values 0 to
// 32767. The process-wide instance is never seeded, so every process draws the
// same sequence; one value is taken per request.
class CLcgRandom final
{
public:
    static constexpr int MaxValue = 32767;

    explicit CLcgRandom(quint32 seed = 1) : m_nState(seed) {}
    CLcgRandom(const CLcgRandom&) = delete;
    CLcgRandom& operator=(const CLcgRandom&) = delete;

    // The next value, 0 to 32767.
    int Next();
    // The state the next value is drawn from; lets a caller predict that value.
    [[nodiscard]] quint32 State() const { return m_nState.load(); }

    // The generator shared by the whole process, starting from seed 1.
    static CLcgRandom& Process();

private:
    std::atomic<quint32> m_nState;
};
