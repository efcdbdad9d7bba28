/*
 * Replaces a block's memory only when it is shared or too small, and advises on new memory before
 * the block is resized.
 */
#include "protocol/LargeBuffer.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>

namespace {

void AdviseHugePages([[maybe_unused]] char* data, [[maybe_unused]] qsizetype capacity)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t hugePage = 2 * 1024 * 1024;
    // Rounds the start up and the end down, so a buffer from 1 MiB to 7 MiB is advised from 2 to
    // 6.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(capacity)) & ~(hugePage - 1);
    if (end > begin) // only advice; the buffer works the same without it
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

} // namespace

void PrepareLargeBuffer(QByteArray& block, qsizetype size)
{
    if (!block.isDetached() || block.capacity() < size) {
        block = QByteArray();
        block.reserve(2 * size);
        AdviseHugePages(block.data(), block.capacity());
    }
    block.resize(size);
}
