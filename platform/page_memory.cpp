#include "platform/page_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void* AllocateLargePages(std::size_t bytes) {
    // Mapped with a large page of slack, then trimmed on both sides to the aligned middle.
    const std::size_t mapped = bytes + kLargePageBytes;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    const std::size_t head = aligned - start;
    const std::size_t tail = mapped - head - bytes;
    if (head > 0) munmap(raw, head);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    auto* block = reinterpret_cast<void*>(aligned);
    // Only advice: without large pages (switched off, or none free) the block works the same.
    (void)madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void FreeLargePages(void* block, std::size_t bytes) {
    if (block != nullptr) munmap(block, bytes);
}

}  // namespace platform
